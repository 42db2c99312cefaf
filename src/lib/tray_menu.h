// The tray's busy state and the rebuild of both menus.
//
// Threading: TRAY_BUSY_STATE is guarded by its own mutex. update_tray_menu runs on any thread; from a
// worker, each menu operation is run on the main thread and waited for.
#pragma once

#include <cstdint>

#include "lib/app_handle.h"

namespace orvello {

enum class TrayBusyState : std::uint8_t { Idle = 0, Busy = 1, Stopping = 2 };

void set_tray_busy_state(TrayBusyState state);
TrayBusyState get_tray_busy_state();

// Rebuilds the tray menu from the current state and language, then the application menu.
void update_tray_menu(const AppHandle& app);

// Whether start at login is enabled; false when the facility reports an error.
bool autostart_enabled(const AppHandle& app);

}  // namespace orvello
