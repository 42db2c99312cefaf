#include "lib/server_log.h"

#include <cstdlib>

#include "utils/unicode.h"

namespace orvello {

bool is_server_log_file_name(std::string_view name) {
  const std::string text = utils::utf8_lossy(name);
  return std::string_view(text).starts_with("pimsey-") && std::string_view(text).ends_with(".log");
}

bool is_server_log_file(const std::filesystem::directory_entry& entry) {
  return is_server_log_file_name(entry.path().filename().native());
}

std::optional<std::filesystem::path> server_log_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !utils::is_valid_utf8(home)) return std::nullopt;
  return std::filesystem::path(home) / ".pimsey" / "logger";
}

std::optional<std::filesystem::path> newest_server_log(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::optional<std::filesystem::path> best;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!is_server_log_file(*it)) continue;
    // filename() makes a new path, so its name is kept by value, not by reference.
    const std::filesystem::path name = it->path().filename();
    if (!best || name.native() > best->filename().native()) best = it->path();
  }
  return best;
}

}  // namespace orvello
