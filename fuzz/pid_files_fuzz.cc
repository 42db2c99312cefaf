// The pid-file name and content parsers and the agent's command-line rule on arbitrary bytes, against a
// plain reading of their rules: a port is "+"? digits up to 65535, a process id is valid UTF-8 whose
// trimmed text is "+"? digits from 1 to 2147483647, and a command line is the agent's when, of its
// NUL-ended arguments, the first is named orvello or pimsey and the second is "server", or the first after
// it without a leading '-' is so named and the next is "server".
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/pid_files.h"
#include "utils/unicode.h"

namespace {

std::optional<std::uint64_t> reference_number(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

std::optional<std::string_view> reference_named(const std::string& arg) {
  const std::size_t slash = arg.rfind('/');
  const std::string name = slash == std::string::npos ? arg : arg.substr(slash + 1);
  if (name == "orvello") return "orvello";
  if (name == "pimsey") return "pimsey";
  return std::nullopt;
}

std::optional<std::string_view> reference_program(std::string_view text) {
  const bool cut = text.size() > orvello::kMaxCommandLineBytes;
  text = text.substr(0, orvello::kMaxCommandLineBytes);
  std::vector<std::string> args;
  std::string current;
  for (char c : text) {
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty() && !cut) args.push_back(current);
  if (args.size() >= 2 && reference_named(args[0]) && args[1] == "server") return reference_named(args[0]);
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with('-')) continue;
    if (i + 1 < args.size() && args[i + 1] == "server") return reference_named(args[i]);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::optional<std::uint16_t> port = orvello::parse_server_port(text);
  const std::optional<std::uint64_t> want_port = reference_number(text, 65535);
  if (port.has_value() != want_port.has_value()) std::abort();
  if (port && *port != *want_port) std::abort();

  const std::optional<pid_t> pid = orvello::parse_server_pid(text);
  std::optional<std::uint64_t> want_pid;
  if (orvello::utils::is_valid_utf8(text)) {
    want_pid = reference_number(orvello::utils::trim_white_space(text), 2147483647);
    if (want_pid == 0u) want_pid.reset();
  }
  if (pid.has_value() != want_pid.has_value()) std::abort();
  if (pid && static_cast<std::uint64_t>(*pid) != *want_pid) std::abort();

  const std::string name = std::string(orvello::kPidFilePrefix) + std::string(text) + std::string(orvello::kPidFileSuffix);
  const std::optional<std::string_view> middle = orvello::pid_file_middle(name);
  if (!middle || *middle != text) std::abort();
  if (const std::optional<std::string_view> m = orvello::pid_file_middle(text)) {
    if (!text.starts_with(orvello::kPidFilePrefix) || !text.ends_with(orvello::kPidFileSuffix)) std::abort();
    if (m->size() + orvello::kPidFilePrefix.size() + orvello::kPidFileSuffix.size() != text.size()) std::abort();
  }

  if (orvello::server_program(text) != reference_program(text)) std::abort();
  return 0;
}
