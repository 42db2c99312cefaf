// The start-up worker and the server watcher, the two threads started at the end of the setup step.
//
// The start-up worker decides what happens at launch: it opens the installer log, reads the install
// parameters, probes the install script's host, checks whether the service is installed, sends
// "initial-state", starts the sweep of the private folders a killed launcher left in the temporary
// directory on a thread of its own (each folder named in the installer log, or past a few dozen only
// their count), and then stops, starts the installed server, or installs and starts the service, as
// startup_flow selects. Its flow takes the flow gate (flow_gate.h) like any other: when the page's own
// installation already holds it, the start-up ends after "initial-state". The watcher reports every
// change of the server's running state for the life of the process, compared with the state the page
// was last told by anyone (server_status.h).
//
// Threading: both are thread bodies; they reach window, tray and menus only through the shell.
#pragma once

#include <chrono>
#include <functional>

#include "lib/app_handle.h"

namespace orvello {

enum class StartupFlow {
  None,             // the page decides what comes next
  DirectStart,      // the installed server is started, without step 5 of 5
  InstallUnforced,  // an installation (which returns at once when installed) and a server start
  InstallForced,
};

// The case table of the start-up worker, once the script host is known to answer.
StartupFlow startup_flow(bool installed, bool force, bool resume_or_start);

void startup_worker(AppHandle app, bool resume, bool start, bool force);

// Never returns.
void server_status_watcher(AppHandle app);

inline constexpr std::chrono::seconds kStatusPollInterval{5};

// The watcher's loop: observes once, then after each wait_for_next_poll() that returns true looks again and
// reports a change from the state last sent to the page (from its own previous look while nothing has
// been sent); ends when it returns false. server_status_watcher waits kStatusPollInterval, for ever.
void watch_server_status(const AppHandle& app, const std::function<bool()>& wait_for_next_poll);

}  // namespace orvello
