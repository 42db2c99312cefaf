#include "lib/app.h"

#include "deeplink/deeplink.h"
#include "lib/app_config.h"
#include "lib/detached_thread.h"
#include "lib/main_window.h"
#include "lib/page_assets.h"
#include "lib/process_args.h"
#include "lib/server.h"
#include "lib/startup.h"
#include "lib/tray_menu.h"
#include "menu/app_menu.h"
#include "menu/menu_actions.h"
#include "menu/menu_model.h"
#include "power/power.h"
#include "telemetry/telemetry.h"
#include "utils/private_dir.h"
#include "utils/subprocess.h"

namespace orvello {

Status app_setup(const AppHandle& app) {
  deeplink::setup(app);
  PREVENT_SLEEP_ENABLED.store(power::is_prevent_sleep_enabled());

  // The desktop entry and the window's taskbar entry take the place of a Dock icon; nothing to switch.

  // The event loop does not turn between the steps that build the menus, so no menu built here could be
  // seen before the next one replaced it: both menus are built once, from one reading of the state, and
  // the tray icon is made with its full localised menu in place of a first menu of Show and Quit.
  const menu::MenuState state = menu::current_menu_state(app);

  // A menu that cannot be built here ends the start: the launcher is not usable without its menus.
  if (Status built = menu::setup_app_menu(app, state); !built.ok()) return built;
  // The close handler is connected by the shell to window "main" when it exists.

  if (Status made = app.shell->create_tray(std::string(config::kTrayId), tray_icon_png(),
                                           menu::build_menu_model(state, menu::kTrayShape));
      !made.ok()) {
    return made;
  }

  const bool resume = has_cli_flag("--resume-install");
  const bool start = has_cli_flag("--start-install");
  const bool force = has_cli_flag("--force-reinstall");

  telemetry::report_app_launched();

  if (!spawn_detached([app, resume, start, force] { startup_worker(app, resume, start, force); })) {
    return make_error("failed to spawn thread");
  }
  if (!spawn_detached([app] { server_status_watcher(app); })) {
    return make_error("failed to spawn thread");
  }
  return Status::Ok();
}

void on_exit(const AppHandle& app) {
  power::inner::allow_sleep(app);
  do_stop_server();
  // The scripts and downloads still running end with the launcher, and the folders they used go too.
  utils::end_child_groups();
  utils::PrivateDir::remove_all_for_exit();
}

void on_reopen(const AppHandle& app, bool has_visible_windows) {
  if (has_visible_windows || !app.shell->has_window()) return;
  app.shell->window_request(WindowRequest::Show);
  app.shell->window_request(WindowRequest::Focus);
}

bool on_main_window_close_requested(const AppHandle& app) {
  if (APP_IS_QUITTING.load()) return false;
  app.shell->window_request(WindowRequest::Hide);
  return true;
}

void on_second_instance(const AppHandle& app, const std::vector<std::string>& /*args*/,
                        const std::string& /*cwd*/) {
  bring_main_window_forward(app);
}

void on_tray_icon_event(const AppHandle& /*app*/) {}

void on_tray_menu_event(const AppHandle& app, std::string_view id) {
  if (id.size() < 4 || id.substr(0, 4) != "app_") menu::handle_menu_event(app, id);
}

void dispatch_menu_event(const AppHandle& app, std::string_view id) {
  on_tray_menu_event(app, id);
  menu::on_app_menu_event(app, id);
}

}  // namespace orvello
