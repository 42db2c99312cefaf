/*
 * Finds the temporary and home directories from the environment, with fallbacks, and joins path
 * pieces with exactly one slash at the seam.
 */
#include "utils/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace orvello::paths {

std::string temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  // Trailing slashes are dropped but a lone "/" stays, so "/var/tmp/x//" gives "/var/tmp/x".
  std::string dir = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::optional<std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home);
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    return std::string(pw->pw_dir);
  }
  return std::nullopt;
}

std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  // One leading slash of b is dropped, so "/a/" and "/b" give "/a/b".
  if (a.back() == '/') return a + (b.starts_with('/') ? b.substr(1) : b);
  return a + (b.starts_with('/') ? b : "/" + b);
}

}  // namespace orvello::paths
