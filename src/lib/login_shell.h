// The user's login shell, through which the agent's own commands run (the installed check, the server
// start, the gem tool), and the cached answer to "is the agent's command installed".
//
// The shell is $SHELL, or "/bin/zsh" when it is unset or not text. Its arguments follow its file name:
// "fish" gets "-c"; "zsh" gets "-i", "-l", "-c"; anything else "-l", "-c"; the command line comes last,
// whole, as one argument.
//
// IS_INSTALLED_CACHE is absent until the first check, and afterwards holds the last answer written by the
// check, an installation (true), an uninstallation (false) or a retry (absent again).
//
// Threading: any thread. IS_INSTALLED_CACHE has its own mutex, held only to copy the value in or out, never
// while the shell runs; two checks that both find it empty both run, and the last result stays.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvello {

struct ShellCommand {
  std::string program;
  std::vector<std::string> args;  // end with the command line
};

ShellCommand user_shell_and_args(const std::string& command_line);

// The cached answer when there is one; otherwise runs "which orvello" through the login shell (output to
// the null device, no time-out) and caches whether it exited with code 0. A shell that cannot be started
// counts, and is cached, as not installed.
bool is_installed();

// What IS_INSTALLED_CACHE holds, without a check.
std::optional<bool> installed_cache();
inline std::optional<bool> cached_install_state() { return installed_cache(); }

void set_installed_cache(std::optional<bool> value);

}  // namespace orvello
