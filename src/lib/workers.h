// The install, reinstall and start workers, and the closing steps that every installation, server start,
// stop and restart of the launcher ends with.
//
// The starters run on the main thread: they set the tray busy, rebuild the menus and hand the work to a
// detached worker thread, then return. The outcome reaches the page only as events. When the worker
// thread cannot be created, the starter itself gives the gate back, sends "install-error" and runs the
// closing steps, so the menus never stay disabled.
//
// Each worker first starts the page's record afresh (page_history.h): a page loaded while it runs shows
// the installation from its start (or, for a start of an agent known to be installed, the dashboard).
//
// Threading: starters on the main thread (a command or a menu action); workers on their own threads,
// each holding its own copy of the application handle. No lock is held across any step.
#pragma once

#include "lib/app_handle.h"

namespace orvello {

// Busy state Idle, "server-status" with a fresh look-up, both menus rebuilt: in this order.
void run_closing_steps(const AppHandle& app);

// Each starter first takes the flow gate (flow_gate.h): while another installation, start or
// uninstallation runs it starts nothing, writes the gate's line to the installer log and answers false.
// Its worker gives the gate back before it sends its result.

// Forgets the cached install state, then as reinstall.
bool retry_install(const AppHandle& app);
// A forced installation and a server start on a worker thread.
bool reinstall(const AppHandle& app);
// A server start (installing first when the agent is missing) on a worker thread.
bool launch_start_server(const AppHandle& app);

void reinstall_worker(AppHandle app);
void launch_start_server_worker(AppHandle app);

}  // namespace orvello
