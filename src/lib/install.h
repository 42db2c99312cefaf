// The installation: downloads the install script named by the install parameters, runs it with bash, and
// shows its progress on the page as steps 1 to 4 of 4 and its output as "install-log" lines.
//
// The script is downloaded completely (curl -fsSL, no redirect away from https) into a private folder of
// the temporary directory before anything runs, so a failed, cut or stalled download runs nothing and ends
// in "NETWORK_ERROR"; one that could not be written ends in "Could not save the install script: " and the
// cause (the system's text for a full disk). The script then runs as `bash -s -- [--brand-name=<brand>] [--command=<command>]` with
// the file as its standard input, each option one argument whatever the values hold. Exit code 0 is success, 1 "install.sh exited with
// code 1" (with a failure report when the agent left no log), anything else, a signal included,
// "NETWORK_ERROR".
//
// Threading: runs on the caller's worker thread and blocks it until the script and every process holding
// its output open have finished; the output's events may make the readers wait while the page is behind.
#pragma once

#include "lib/app_handle.h"
#include "utils/result.h"

namespace orvello {

// Success with true when the script ran and exited with 0, with false when `force` is false and the agent
// is already installed (nothing is run); otherwise the error text.
Result<bool> do_install_inner(const AppHandle& app, bool force);

}  // namespace orvello
