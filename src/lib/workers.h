// The install, reinstall and start workers, and the closing steps that every installation, server start,
// stop and restart of the launcher ends with.
//
// The starters run on the main thread: they set the tray busy, rebuild the menus and hand the work to a
// detached worker thread, then return. The outcome reaches the page only as events. When the worker
// thread cannot be created, the starter itself sends "install-error" and runs the closing steps, so the
// menus never stay disabled.
//
// Threading: starters on the main thread (a command or a menu action); workers on their own threads,
// each holding its own copy of the application handle. No lock is held across any step.
#pragma once

#include "lib/app_handle.h"

namespace orvello {

// Busy state Idle, "server-status" with a fresh look-up, both menus rebuilt: in this order.
void run_closing_steps(const AppHandle& app);

// Forgets the cached install state, then reinstall.
void retry_install(const AppHandle& app);
// A forced installation and a server start on a worker thread.
void reinstall(const AppHandle& app);
// A server start (installing first when the agent is missing) on a worker thread.
void launch_start_server(const AppHandle& app);

void reinstall_worker(AppHandle app);
void launch_start_server_worker(AppHandle app);

}  // namespace orvello
