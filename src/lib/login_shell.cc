/*
 * Picks the login shell and its flags for a command line, then runs "which orvello" through that
 * shell and caches the answer in one process-wide slot. user_shell_and_args feeds is_installed.
 * The cache is read and written only through installed_cache and set_installed_cache, which each
 * hold the slot's mutex briefly, so the probe itself runs unlocked.
 */
#include "lib/login_shell.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "utils/subprocess.h"
#include "utils/unicode.h"

namespace orvello {
namespace {

struct InstalledCache {
  std::mutex mutex;
  std::optional<bool> value;
};

// A function-local static, built on the first call in a thread-safe way, so every caller shares
// one slot.
InstalledCache& IS_INSTALLED_CACHE() {
  static InstalledCache cache;
  return cache;
}

// The last component of a path, ignoring trailing "/" and "." components; empty when there is none
// (the root, "..", or an empty path).
std::string_view file_name(std::string_view path) {
  // Strips trailing slashes and "/." suffixes until neither remains, so "/usr/bin/zsh/." becomes
  // "/usr/bin/zsh" and yields "zsh". The size check keeps a lone "/" intact, and that path then
  // yields an empty name.
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.ends_with("/.")) {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == ".." || name == "/") return {};
  return name;
}

}  // namespace

ShellCommand user_shell_and_args(const std::string& command_line) {
  const char* env = std::getenv("SHELL");
  ShellCommand cmd;
  // An empty $SHELL is valid text, so it is kept as an empty program rather than replaced by the
  // default.
  cmd.program = (env != nullptr && utils::is_valid_utf8(env)) ? std::string(env) : std::string("/bin/zsh");
  const std::string_view name = file_name(cmd.program);
  // The match is exact and case-sensitive, so "/bin/ZSH" and "/bin/zsh5" get the generic flags.
  if (name == "fish") {
    cmd.args = {"-c"};
  } else if (name == "zsh") {
    cmd.args = {"-i", "-l", "-c"};
  } else {
    cmd.args = {"-l", "-c"};
  }
  cmd.args.push_back(command_line);
  return cmd;
}

std::optional<bool> installed_cache() {
  InstalledCache& cache = IS_INSTALLED_CACHE();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return cache.value;
}

void set_installed_cache(std::optional<bool> value) {
  InstalledCache& cache = IS_INSTALLED_CACHE();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.value = value;
}

bool is_installed() {
  if (std::optional<bool> cached = installed_cache()) return *cached;
  const ShellCommand shell = user_shell_and_args("which orvello");
  bool installed = false;
  Result<utils::Child> child =
      utils::spawn_child(shell.program, shell.args, utils::ChildOutput::Null, utils::ChildOutput::Null);
  if (child.ok()) {
    Result<int> code = utils::wait_child(child.value().pid);
    installed = code.ok() && code.value() == 0;
  }
  set_installed_cache(installed);
  return installed;
}

}  // namespace orvello
