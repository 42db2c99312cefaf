#include "lib/workers.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "lib/detached_thread.h"
#include "lib/events.h"
#include "lib/flow_gate.h"
#include "lib/initial_state.h"
#include "lib/install.h"
#include "lib/login_shell.h"
#include "lib/page_history.h"
#include "lib/server.h"
#include "lib/server_status.h"
#include "lib/tray_menu.h"
#include "log/installer_log.h"
#include "power/power.h"
#include "telemetry/telemetry.h"

namespace orvello {
namespace {

// The error of a failed flow: the gate given back, the standard-error line with the flow's prefix,
// "install-error", then the closing steps.
void finish_with_error(const AppHandle& app, WorkerScope& scope, const char* prefix, const std::string& error) {
  scope.give_back_gate();
  std::fprintf(stderr, "%s%s\n", prefix, error.c_str());
  emit_all(app, "install-error", error);
  scope.close();
}

// Takes the gate for `flow` (false, and nothing else happens, when another flow holds it), runs `before`,
// then busy, menus and the worker on its own thread, which gives the gate back.
bool start_worker(const AppHandle& app, Flow flow, std::string_view request, void (*worker)(AppHandle),
                  void (*before)() = nullptr) {
  if (!begin_flow(flow, request)) return false;
  if (before != nullptr) before();
  set_tray_busy_state(TrayBusyState::Busy);
  update_tray_menu(app);
  if (!spawn_detached([app, worker] { worker(app); })) {
    end_flow();
    emit_all(app, "install-error", "failed to spawn thread");
    run_closing_steps(app);
  }
  return true;
}

}  // namespace

WorkerScope::WorkerScope(AppHandle app, std::optional<Flow> gate, const char* name, const char* error_event)
    : app_(app), holds_gate_(gate.has_value()), name_(name), error_event_(error_event) {}

WorkerScope::~WorkerScope() {
  if (closed_) return;
  // Reached only when the worker left early; nothing may escape a destructor that runs while unwinding.
  try {
    give_back_gate();
    log::write_log_file("[" + std::string(name_) + "] stopped by an unexpected error");
    if (error_event_ != nullptr) emit_all(app_, error_event_, "unexpected error");
    run_closing_steps(app_);
  } catch (...) {
    set_tray_busy_state(TrayBusyState::Idle);
  }
}

void WorkerScope::give_back_gate() {
  if (!holds_gate_) return;
  holds_gate_ = false;
  end_flow();
}

void WorkerScope::close() {
  run_closing_steps(app_);
  closed_ = true;
}

void WorkerScope::closed() { closed_ = true; }

void run_closing_steps(const AppHandle& app) {
  set_tray_busy_state(TrayBusyState::Idle);
  emit_server_status(app, find_active_server().has_value());
  update_tray_menu(app);
}

bool retry_install(const AppHandle& app) {
  return start_worker(app, Flow::Install, "retry_install", reinstall_worker, [] { set_installed_cache(std::nullopt); });
}

bool reinstall(const AppHandle& app) { return start_worker(app, Flow::Install, "reinstall", reinstall_worker); }

bool launch_start_server(const AppHandle& app) {
  return start_worker(app, Flow::Start, "start", launch_start_server_worker);
}

void reinstall_worker(AppHandle app) {
  WorkerScope scope(app, Flow::Install, "reinstall", "install-error");
  // A page loaded from now on shows this installation, from its start.
  InitialState installing;
  installing.starting = true;
  begin_page_history(app, installing);
  telemetry::report_install_started();
  if (Result<bool> installed = do_install_inner(app, /*force=*/true); !installed.ok()) {
    return finish_with_error(app, scope, "Reinstall error: ", installed.error());
  }
  if (Status started = do_start_server(app); !started.ok()) {
    return finish_with_error(app, scope, "Reinstall error: ", started.error());
  }
  power::inner::prevent_sleep(app);
  telemetry::report_install_succeeded();
  if (!autostart_enabled(app) && app.autostart != nullptr) (void)app.autostart->enable();
  scope.give_back_gate();
  const bool running = find_active_server().has_value();
  emit_with_server_state(app, "install-success", running, running);
  scope.close();
}

void launch_start_server_worker(AppHandle app) {
  WorkerScope scope(app, Flow::Start, "start", "install-error");
  const bool known_installed = installed_cache() == std::optional<bool>(true);
  // A page loaded from now on shows the installation, or the dashboard of the installed agent with its
  // start under way (`starting` with `installed`), until the closing "server-status".
  InitialState base;
  base.installed = known_installed;
  base.server_running = known_installed && find_active_server().has_value();
  base.starting = true;
  begin_page_history(app, base);
  bool installed_now = false;
  if (!known_installed) {
    Result<bool> installed = do_install_inner(app, /*force=*/false);
    if (!installed.ok()) return finish_with_error(app, scope, "Start error: ", installed.error());
    installed_now = installed.value();
  }
  if (Status started = do_start_server(app); !started.ok()) {
    return finish_with_error(app, scope, "Start error: ", started.error());
  }
  if (PREVENT_SLEEP_ENABLED.load()) power::inner::prevent_sleep(app);
  scope.give_back_gate();
  if (installed_now) {
    telemetry::report_install_succeeded();
    const bool running = find_active_server().has_value();
    emit_with_server_state(app, "install-success", running, running);
  } else if (!known_installed) {
    // It proved installed: the page shows its dashboard, as one loaded now would.
    InitialState installed;
    installed.installed = true;
    installed.server_running = find_active_server().has_value();
    begin_page_history(app, installed);
  }
  scope.close();
}

}  // namespace orvello
