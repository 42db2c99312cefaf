// The install-command parser on arbitrary text: a pasted line and a command line split at NUL bytes.
// Whatever it finds is not empty, a script URL keeps its scheme, and a value found after a key is a part
// of the line that holds no white space.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/install_params.h"
#include "utils/unicode.h"

namespace {

void check_word(const std::optional<std::string>& value, std::string_view line) {
  if (!value) return;
  if (value->empty()) std::abort();
  if (line.find(*value) == std::string_view::npos) std::abort();
  if (!orvello::utils::is_valid_utf8(line)) return;
  for (std::size_t pos = 0; pos < value->size();) {
    if (orvello::utils::is_unicode_white_space(orvello::utils::next_char(*value, pos))) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  const orvello::ParsedInstallLine parsed = orvello::parse_install_command_line(line);
  if (parsed.script_url) {
    const std::string_view url = *parsed.script_url;
    const std::string_view scheme = url.starts_with("https://") ? "https://" : "http://";
    if (!url.starts_with(scheme) || url.size() == scheme.size()) std::abort();
    check_word(std::string(url.substr(scheme.size())), line);
  }
  check_word(parsed.brand_name, line);
  check_word(parsed.command_name, line);
  check_word(orvello::value_after_key(line, "--brand-name="), line);

  std::vector<std::string> args{"orvello-launcher"};
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == '\0') {
      args.emplace_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  // No home, so no brand file: the record is the last value of each flag among the arguments that are text.
  orvello::InstallParams want;
  for (const std::string& arg : args) {
    if (!orvello::utils::is_valid_utf8(arg)) continue;
    const std::string_view a = arg;
    if (a.starts_with("--brand-name=")) want.brand_name = std::string(a.substr(13));
    if (a.starts_with("--command-name=")) want.command_name = std::string(a.substr(15));
    if (a.starts_with("--script-url=")) want.script_url = std::string(a.substr(13));
  }
  const std::optional<orvello::InstallParams> params = orvello::install_params_from(args, std::nullopt);
  const bool any = want.brand_name || want.command_name || want.script_url;
  if (params.has_value() != any) std::abort();
  if (params && *params != want) std::abort();
  return 0;
}
