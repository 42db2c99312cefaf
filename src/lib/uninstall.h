// The uninstallation: the maker's uninstall script run by bash, its one question (keep the agent's
// configuration and data?) answered on its standard input, its progress on the page as steps 1 to 3 of 3
// and its output as "install-log" lines.
//
// The script is downloaded completely into a private folder of the temporary directory before anything
// of it runs, so a failed, cut or stalled download runs nothing and ends in "network_error" (one that
// could not be written, in "Could not save the uninstall script: " and the cause). Then `bash <file>`
// runs with the answer line ("n\n" to keep, "y\n" to remove) as its standard input. A running server is
// asked to stop first, on the stop's own worker, without waiting for it.
//
// Threading: launch_uninstall on its caller's thread (the main thread for the command, the menu's
// confirmation thread for the menu); launch_uninstall_worker and do_uninstall on the worker thread, which
// they block until the script and every process holding its output open have finished. No lock is held
// across any step; whether an uninstallation runs is the flow gate's.
#pragma once

#include "lib/app_handle.h"
#include "utils/result.h"

namespace orvello {

// Whether an uninstallation started by launch_uninstall is still running.
bool uninstall_running();

// Busy state Busy, menus rebuilt, "start-uninstall", then launch_uninstall_worker on a detached thread.
// While an installation, a start or an uninstallation runs (the flow gate, flow_gate.h), does nothing but
// write the gate's line to the installer log: one script at a time.
void launch_uninstall(const AppHandle& app, bool keep_config);

// do_uninstall, then busy state Idle, "uninstall-success" or "uninstall-error" with the error text, and the
// menus rebuilt. No "server-status".
void launch_uninstall_worker(AppHandle app, bool keep_config);

// Errors: "network_error" (no source answered, or the download failed), "Could not save the uninstall
// script: " and the cause (a full disk, for example), the system's error text when
// bash cannot be started or waited for, or "Command failed with exit code: " and the exit status's
// words. Success marks the agent as not installed.
Status do_uninstall(const AppHandle& app, bool keep_config);

}  // namespace orvello
