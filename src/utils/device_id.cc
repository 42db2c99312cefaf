/*
 * Makes and keeps the identifier sent with telemetry: "inst-" and 16 hex digits of a SipHash-1-3
 * of the host name, the clock's sub-second nanoseconds and the process id. It is stored in
 * orvello/device_id under the config directory and, once there, read back and reused.
 * DeviceIdValue::get computes it at most once per process through a function-local static, whose
 * initialisation C++ runs once even under concurrent first calls.
 */
#include "utils/device_id.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "utils/own_file.h"
#include "utils/paths.h"
#include "utils/siphash.h"
#include "utils/subprocess.h"
#include "utils/unicode.h"

namespace orvello::utils {
namespace {

// An identifier is 21 characters; a file far larger than that is not one.
constexpr std::size_t kMaxDeviceIdFileBytes = 4096;

std::string base_directory() {
  // XDG_CONFIG_HOME counts only when absolute; otherwise ~/.config, and without a home the
  // temporary directory.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  if (std::optional<std::string> home = paths::home_dir()) return paths::join(*home, ".config");
  return paths::temp_dir();
}

std::string host_name() {
  Result<std::string> out = run_and_capture("hostname", {});
  // A failed or non-UTF-8 hostname gives an empty host, and the identifier is still made from the
  // other two parts.
  if (!out.ok() || !is_valid_utf8(out.value())) return "";
  return std::string(trim_white_space(out.value()));
}

// Little-endian: 0x01020304 is appended as bytes 04 03 02 01.
void append_le32(std::string& bytes, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string device_id_path() { return paths::join(paths::join(base_directory(), "orvello"), "device_id"); }

std::string make_device_id(std::string_view host, std::uint32_t subsec_nanos, std::uint32_t pid) {
  std::string message(host);
  // 0xFF never occurs in valid UTF-8, so it keeps any UTF-8 host name apart from the number bytes
  // that follow.
  message += '\xFF';
  append_le32(message, subsec_nanos);
  append_le32(message, pid);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash13(0, 0, message)));
  return std::string("inst-") + hex;
}

std::string load_or_create_device_id() {
  const std::string path = device_id_path();
  // Without a home folder the file lives in the shared temporary directory.
  if (Result<std::string> text = read_own_file(AT_FDCWD, path, kMaxDeviceIdFileBytes);
      text.ok() && is_valid_utf8(text.value())) {
    const std::string_view trimmed = trim_white_space(text.value());
    // An empty or whitespace-only file is replaced as a missing one would be.
    if (!trimmed.empty()) return std::string(trimmed);
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  std::uint32_t nanos = 0;
  // A clock set before the epoch gives zero nanoseconds.
  if (since_epoch.count() >= 0) {
    nanos = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch % std::chrono::seconds(1)).count());
  }
  const std::string id = make_device_id(host_name(), nanos, static_cast<std::uint32_t>(getpid()));

  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // The file is emptied before the write instead of opened with O_TRUNC, and written only when
  // that succeeds; any failure here is ignored and the new identifier is still returned.
  if (Result<int> out = open_own_file(AT_FDCWD, path, O_WRONLY | O_CREAT, 0666); out.ok()) {
    if (::ftruncate(out.value(), 0) == 0) (void)!::write(out.value(), id.data(), id.size());
    ::close(out.value());
  }
  return id;
}

const std::string& DeviceIdValue::get() const {
  static const std::string value = load_or_create_device_id();
  return value;
}

}  // namespace orvello::utils
