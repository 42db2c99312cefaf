// Local server control: discovery through the process-id files, start, stop and restart.
//
// The launcher keeps no state about the server: whether one runs is recomputed from the pid files
// (lib/pid_files.h) on every question, and a started process is let go of once the start has been judged.
// The server is started with "exec orvello server" through the user's login shell, stopped with SIGTERM
// sent to this user's processes whose command line is the agent's (lib/server_signal.h) and asked to
// restart in place with SIGUSR1 (gem_updater/hot_restart_signal.h).
//
// Threading: every function may run on any thread. do_start_server_inner blocks its caller for up to about
// 60 s; do_stop_server returns once it has signalled, never waiting for the server to end. Server starts are
// serialised process-wide: a start asked for while another runs waits for it and answers its outcome. The
// launch_* and hot_restart_server starters return at once after starting a detached worker; apart from
// the starts, nothing serialises workers with each other.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "lib/app_handle.h"
#include "utils/result.h"

namespace orvello {

// The port of the first pid file in the temporary directory that names a running agent server
// (is_server_process in lib/pid_files.h), or none.
std::optional<std::uint16_t> find_active_server();

// The environment changes given to the server process: LANG, LC_ALL, LC_CTYPE and PIMSEY_LAUNCHED_BY.
std::map<std::string, std::string> server_environment();

// Starts the server through the login shell unless one runs, and waits until a live pid file appears.
// While another start runs, waits for it instead and answers what it answered.
// Errors: "SERVER_START_FAILED" (the process ended, its state could not be read, or the wait ran out; each
// logged to the installer log), or the system's error text when the shell cannot be started at all.
Status do_start_server_inner();

// do_start_server_inner preceded by "install-step" 5 of 5; on failure also the "[error] " log line.
Status do_start_server(const AppHandle& app);

// Sends SIGTERM to every process of this user that runs "orvello" as the server, then to every one that
// runs "pimsey" so (signal_server_processes), and returns; callers watch the pid files for the end.
void do_stop_server();

// Busy state Stopping, menus rebuilt, then launch_stop_server_worker on a detached thread.
void launch_stop_server(const AppHandle& app);
void launch_stop_server_worker(AppHandle app);

// Busy state Busy, menus rebuilt, then hot_restart_server_worker on a detached thread.
void hot_restart_server(const AppHandle& app);
void hot_restart_server_worker(AppHandle app);

// Shortens the start's wait (normally 120 checks 500 ms apart) for tests; nothing else changes it.
void set_server_start_wait_for_testing(int checks, std::chrono::milliseconds pause);

}  // namespace orvello
