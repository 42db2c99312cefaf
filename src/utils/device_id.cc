#include "utils/device_id.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "utils/paths.h"
#include "utils/siphash.h"
#include "utils/subprocess.h"
#include "utils/unicode.h"

namespace orvello::utils {
namespace {

std::string base_directory() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  if (std::optional<std::string> home = paths::home_dir()) return paths::join(*home, ".config");
  return paths::temp_dir();
}

std::string host_name() {
  Result<std::string> out = run_and_capture("hostname", {});
  if (!out.ok() || !is_valid_utf8(out.value())) return "";
  return std::string(trim_white_space(out.value()));
}

void append_le32(std::string& bytes, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string device_id_path() { return paths::join(paths::join(base_directory(), "orvello"), "device_id"); }

std::string make_device_id(std::string_view host, std::uint32_t subsec_nanos, std::uint32_t pid) {
  std::string message(host);
  message += '\xFF';
  append_le32(message, subsec_nanos);
  append_le32(message, pid);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash13(0, 0, message)));
  return std::string("inst-") + hex;
}

std::string load_or_create_device_id() {
  const std::string path = device_id_path();
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.bad() && is_valid_utf8(text)) {
        const std::string_view trimmed = trim_white_space(text);
        if (!trimmed.empty()) return std::string(trimmed);
      }
    }
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  std::uint32_t nanos = 0;
  if (since_epoch.count() >= 0) {
    nanos = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch % std::chrono::seconds(1)).count());
  }
  const std::string id = make_device_id(host_name(), nanos, static_cast<std::uint32_t>(getpid()));

  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out << id;
  return id;
}

const std::string& DeviceIdValue::get() const {
  static const std::string value = load_or_create_device_id();
  return value;
}

}  // namespace orvello::utils
