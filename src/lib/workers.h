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

#include <optional>

#include "lib/app_handle.h"
#include "lib/flow_gate.h"

namespace orvello {

// Busy state Idle, "server-status" with a fresh look-up, both menus rebuilt: in this order.
void run_closing_steps(const AppHandle& app);

// What a worker's starter took, given back on every exit of the worker: the flow gate (when its starter
// took it) and the busy state with the closing steps. The worker's own path gives each back at its place
// (give_back_gate before the result is sent, close for the closing steps). When the worker leaves early,
// by an exception that the detached thread then swallows, the destructor does what is left: the gate
// given back, the line "[<name>] stopped by an unexpected error" in the installer log, `error_event`
// (when given) with "unexpected error" so that the page leaves its progress screen, and the closing
// steps. Without it a throwing worker would leave the gate closed and the tray busy for the rest of the
// run, and every later installation, start and uninstallation would be refused.
//
// Threading: owned by the worker's thread; the gate is given back at most once, so a gate that another
// flow took after this worker gave it back is never released by this scope.
class WorkerScope {
 public:
  WorkerScope(AppHandle app, std::optional<Flow> gate, const char* name, const char* error_event);
  ~WorkerScope();
  WorkerScope(const WorkerScope&) = delete;
  WorkerScope& operator=(const WorkerScope&) = delete;

  // end_flow, once; nothing when the starter took no gate.
  void give_back_gate();
  // run_closing_steps, after which the destructor does nothing.
  void close();
  // The worker ran closing steps of its own (the uninstallation's, without "server-status").
  void closed();

 private:
  AppHandle app_;
  bool holds_gate_;
  bool closed_ = false;
  const char* name_;
  const char* error_event_;
};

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
