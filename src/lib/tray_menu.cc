#include "lib/tray_menu.h"

#include <mutex>

#include "menu/app_menu.h"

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
  // The full tray menu is built with the menu texts; until then the first menu stays.
  menu::rebuild_app_menu(app);
}

bool autostart_enabled(const AppHandle& app) {
  if (app.autostart == nullptr) return false;
  Result<bool> enabled = app.autostart->is_enabled();
  return enabled.ok() && enabled.value();
}

}  // namespace orvello
