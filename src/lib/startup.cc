#include "lib/startup.h"

#include <string>
#include <thread>
#include <vector>

#include "cdn_detect/cdn_detect.h"
#include "lib/app_config.h"
#include "lib/detached_thread.h"
#include "lib/events.h"
#include "lib/flow_gate.h"
#include "lib/initial_state.h"
#include "lib/install.h"
#include "lib/install_params.h"
#include "lib/login_shell.h"
#include "lib/page_history.h"
#include "lib/script_output.h"
#include "lib/server.h"
#include "lib/server_status.h"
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

// Past this many folders of one kind the installer log gets their count in place of their names: a
// launcher killed often (or a full temporary directory) may leave thousands.
constexpr std::size_t kNamedLeftovers = 32;

// Takes away the folders a killed launcher left behind (those of a launcher still running are locked and
// stay), and says in the open installer log what went.
void remove_leftover_private_dirs() {
  std::vector<std::string> removed;
  std::vector<std::string> partly;
  for (const utils::PrivateDir::Leftover& gone : utils::PrivateDir::remove_leftovers()) {
    if (gone.left == 0) {
      removed.push_back("[startup] removed leftover folder " + gone.path);
    } else {
      partly.push_back("[startup] leftover folder " + gone.path + " only partly removed: " +
                       std::to_string(gone.left) + " left");
    }
  }
  if (removed.size() > kNamedLeftovers) {
    log::write_log_file("[startup] removed " + std::to_string(removed.size()) + " leftover folders");
  } else {
    for (const std::string& line : removed) log::write_log_file(line);
  }
  if (partly.size() > kNamedLeftovers) {
    log::write_log_file("[startup] " + std::to_string(partly.size()) + " leftover folders only partly removed");
  } else {
    for (const std::string& line : partly) log::write_log_file(line);
  }
}

}  // namespace

void startup_worker(AppHandle app, bool resume, bool start, bool force) {
  log::init_log_file();
  log::write_log_file("installer version: " + std::string(config::kVersion));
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
  emit_with_server_state(app, "initial-state", to_event_json(state), state.server_running);

  if (bring_forward || state.network_error) {
    app.shell->window_request(WindowRequest::Show);
    app.shell->window_request(WindowRequest::Focus);
  }
  // The sweep of a killed launcher's folders may take seconds (thousands of folders): it runs once the
  // page has its first state, on a thread of its own, so that neither the page nor the flow below waits
  // for it. Folders made meanwhile are locked before they are used, so the sweep never takes them.
  if (!spawn_detached(remove_leftover_private_dirs)) remove_leftover_private_dirs();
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

  WorkerScope scope(app, flow == StartupFlow::DirectStart ? Flow::Start : Flow::Install, "start-up", "install-error");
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

  scope.give_back_gate();
  if (outcome.ok()) {
    power::inner::prevent_sleep(app);
    const bool running = find_active_server().has_value();
    if (flow == StartupFlow::DirectStart) {
      emit_with_server_state(app, "show-dashboard", running, running);
    } else {
      if (!autostart_enabled(app) && app.autostart != nullptr) (void)app.autostart->enable();
      telemetry::report_install_succeeded();
      emit_with_server_state(app, "install-success", running, running);
    }
  } else {
    emit_all(app, "install-error", outcome.error());
  }
  scope.close();
}

void watch_server_status(const AppHandle& app, const std::function<bool()>& wait_for_next_poll) {
  // Until anything has told the page, a poll is compared with the one before it.
  bool polled = find_active_server().has_value();
  while (wait_for_next_poll()) {
    const bool now = find_active_server().has_value();
    if (now != last_sent_server_state().value_or(polled)) {
      emit_server_status(app, now);
      update_tray_menu(app);
    }
    polled = now;
  }
}

void server_status_watcher(AppHandle app) {
  watch_server_status(app, [] {
    std::this_thread::sleep_for(kStatusPollInterval);
    return true;
  });
}

}  // namespace orvello
