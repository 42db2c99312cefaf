#include "lib/workers.h"

#include <cstdio>
#include <string>

#include "lib/detached_thread.h"
#include "lib/events.h"
#include "lib/install.h"
#include "lib/login_shell.h"
#include "lib/server.h"
#include "lib/tray_menu.h"
#include "power/power.h"
#include "telemetry/telemetry.h"

namespace orvello {
namespace {

// The error of a failed flow: the standard-error line with the flow's prefix, "install-error", then the
// closing steps.
void finish_with_error(const AppHandle& app, const char* prefix, const std::string& error) {
  std::fprintf(stderr, "%s%s\n", prefix, error.c_str());
  emit_all(app, "install-error", error);
  run_closing_steps(app);
}

void start_worker(const AppHandle& app, void (*worker)(AppHandle)) {
  set_tray_busy_state(TrayBusyState::Busy);
  update_tray_menu(app);
  if (!spawn_detached([app, worker] { worker(app); })) {
    emit_all(app, "install-error", "failed to spawn thread");
    run_closing_steps(app);
  }
}

}  // namespace

void run_closing_steps(const AppHandle& app) {
  set_tray_busy_state(TrayBusyState::Idle);
  emit_all(app, "server-status", find_active_server().has_value());
  update_tray_menu(app);
}

void retry_install(const AppHandle& app) {
  set_installed_cache(std::nullopt);
  reinstall(app);
}

void reinstall(const AppHandle& app) { start_worker(app, reinstall_worker); }

void launch_start_server(const AppHandle& app) { start_worker(app, launch_start_server_worker); }

void reinstall_worker(AppHandle app) {
  telemetry::report_install_started();
  if (Result<bool> installed = do_install_inner(app, /*force=*/true); !installed.ok()) {
    return finish_with_error(app, "Reinstall error: ", installed.error());
  }
  if (Status started = do_start_server(app); !started.ok()) {
    return finish_with_error(app, "Reinstall error: ", started.error());
  }
  power::inner::prevent_sleep(app);
  telemetry::report_install_succeeded();
  if (!autostart_enabled(app) && app.autostart != nullptr) (void)app.autostart->enable();
  emit_all(app, "install-success", find_active_server().has_value());
  run_closing_steps(app);
}

void launch_start_server_worker(AppHandle app) {
  bool installed_now = false;
  if (installed_cache() != std::optional<bool>(true)) {
    Result<bool> installed = do_install_inner(app, /*force=*/false);
    if (!installed.ok()) return finish_with_error(app, "Start error: ", installed.error());
    installed_now = installed.value();
  }
  if (Status started = do_start_server(app); !started.ok()) {
    return finish_with_error(app, "Start error: ", started.error());
  }
  if (PREVENT_SLEEP_ENABLED.load()) power::inner::prevent_sleep(app);
  if (installed_now) {
    telemetry::report_install_succeeded();
    emit_all(app, "install-success", find_active_server().has_value());
  }
  run_closing_steps(app);
}

}  // namespace orvello
