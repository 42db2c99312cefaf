/*
 * Holds the tray's busy state behind its own mutex and rebuilds the menus from a fresh menu state.
 * update_tray_menu rebuilds the tray menu only once the shell has a tray icon and ignores its
 * failure; the application menu is rebuilt either way.
 */
#include "lib/tray_menu.h"

#include <mutex>

#include "menu/app_menu.h"
#include "menu/menu_model.h"

namespace orvello {
namespace {
std::mutex TRAY_BUSY_STATE_MUTEX;
TrayBusyState TRAY_BUSY_STATE = TrayBusyState::Idle;
}  // namespace

void set_tray_busy_state(TrayBusyState state) {
  std::lock_guard<std::mutex> lock(TRAY_BUSY_STATE_MUTEX);
  TRAY_BUSY_STATE = state;
}

TrayBusyState get_tray_busy_state() {
  std::lock_guard<std::mutex> lock(TRAY_BUSY_STATE_MUTEX);
  return TRAY_BUSY_STATE;
}

void update_tray_menu(const AppHandle& app) {
  // Before the setup step has made the tray icon only the application menu can be rebuilt.
  if (app.shell->has_tray()) (void)install_tray_menu(app);
  menu::rebuild_app_menu(app);
}

Status install_tray_menu(const AppHandle& app) {
  // The state is read once, so the menu model and the revision handed to the shell come from the
  // same snapshot.
  const menu::MenuState state = menu::current_menu_state(app);
  return app.shell->set_tray_menu(menu::build_menu_model(state, menu::kTrayShape), state.revision);
}

bool autostart_enabled(const AppHandle& app) {
  if (app.autostart == nullptr) return false;
  Result<bool> enabled = app.autostart->is_enabled();
  // A failed query counts as disabled, the same as having no autostart facility.
  return enabled.ok() && enabled.value();
}

}  // namespace orvello
