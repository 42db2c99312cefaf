#include "lib/startup.h"

#include <string>
#include <thread>

#include "cdn_detect/cdn_detect.h"
#include "lib/app_config.h"
#include "lib/events.h"
#include "lib/flow_gate.h"
#include "lib/initial_state.h"
#include "lib/install.h"
#include "lib/install_params.h"
#include "lib/login_shell.h"
#include "lib/page_history.h"
#include "lib/script_output.h"
#include "lib/server.h"
#include "lib/tray_menu.h"
#include "lib/workers.h"
#include "log/installer_log.h"
#include "power/power.h"
#include "telemetry/telemetry.h"
#include "utils/private_dir.h"

namespace orvello {

StartupFlow startup_flow(bool installed, bool force, bool resume_or_start) {
  if (force) return StartupFlow::InstallForced;
  if (resume_or_start) return StartupFlow::InstallUnforced;
  return installed ? StartupFlow::DirectStart : StartupFlow::None;
}

namespace {

// Takes away the folders a killed launcher left behind (those of a launcher still running are locked and
// stay), and says in the open installer log what went.
void remove_leftover_private_dirs() {
  for (const utils::PrivateDir::Leftover& gone : utils::PrivateDir::remove_leftovers()) {
    if (gone.left == 0) {
      log::write_log_file("[startup] removed leftover folder " + gone.path);
    } else {
      log::write_log_file("[startup] leftover folder " + gone.path + " only partly removed: " +
                          std::to_string(gone.left) + " left");
    }
  }
}

}  // namespace

void startup_worker(AppHandle app, bool resume, bool start, bool force) {
  log::init_log_file();
  log::write_log_file("installer version: " + std::string(config::kVersion));
  remove_leftover_private_dirs();
  init_install_params_from_args();

  InitialState state;
  const InstallParams params = get_install_params();
  state.network_error = params.script_url && !cdn_detect::probe_script_url_origin(*params.script_url);
  state.installed = is_installed();
  bool bring_forward = true;
  if (state.installed) {
    state.server_running = find_active_server().has_value();
    bring_forward = resume || start || force;
  }
  state.has_install_params = install_params_named();
  state.starting = start || resume;

  log::write_log_file(std::string("emit initial-state: network_error=") + (state.network_error ? "true" : "false"));
  NETWORK_ERROR_CACHE.store(state.network_error);
  emit_all(app, "initial-state", to_event_json(state));

  if (bring_forward || state.network_error) {
    app.shell->window_request(WindowRequest::Show);
    app.shell->window_request(WindowRequest::Focus);
  }
  if (state.network_error) return;

  const StartupFlow flow = startup_flow(state.installed, force, resume || start);
  if (flow == StartupFlow::None) return;
  // One flow at a time: the page may have asked for an installation meanwhile.
  if (!begin_flow(flow == StartupFlow::DirectStart ? Flow::Start : Flow::Install, "start-up")) return;
  if (flow != StartupFlow::DirectStart && !state.installed) {
    // A page loaded from now on shows this installation, also when only --force-reinstall asked for it.
    InitialState installing;
    installing.starting = true;
    begin_page_history(app, installing);
  }
  // The installation's first line: after the record has begun, so that a page loaded again shows it too.
  if (resume) emit_log(app, "==> Resuming installation after restart...");

  set_tray_busy_state(TrayBusyState::Busy);
  update_tray_menu(app);

  Status outcome = Status::Ok();
  if (flow == StartupFlow::DirectStart) {
    outcome = do_start_server_inner();
  } else {
    telemetry::report_install_started();
    Result<bool> installed = do_install_inner(app, flow == StartupFlow::InstallForced);
    outcome = installed.ok() ? do_start_server(app) : Status(make_error(installed.error()));
  }

  end_flow();
  if (outcome.ok()) {
    power::inner::prevent_sleep(app);
    const bool running = find_active_server().has_value();
    if (flow == StartupFlow::DirectStart) {
      emit_all(app, "show-dashboard", running);
    } else {
      if (!autostart_enabled(app) && app.autostart != nullptr) (void)app.autostart->enable();
      telemetry::report_install_succeeded();
      emit_all(app, "install-success", running);
    }
  } else {
    emit_all(app, "install-error", outcome.error());
  }
  run_closing_steps(app);
}

void watch_server_status(const AppHandle& app, const std::function<bool()>& wait_for_next_poll) {
  bool running = find_active_server().has_value();
  while (wait_for_next_poll()) {
    const bool now = find_active_server().has_value();
    if (now != running) {
      emit_all(app, "server-status", now);
      update_tray_menu(app);
      running = now;
    }
  }
}

void server_status_watcher(AppHandle app) {
  watch_server_status(app, [] {
    std::this_thread::sleep_for(kStatusPollInterval);
    return true;
  });
}

}  // namespace orvello
