// The tray's busy state and the rebuild of both menus.
//
// TRAY_BUSY_STATE is one value, not a count: the operation that starts sets it and the first worker that
// ends sets it back to Idle, even while another operation still runs. It only decides what the menus
// enable and how Start and Stop read; it never keeps an operation from starting.
//
// Threading: TRAY_BUSY_STATE is guarded by its own mutex, held only to copy the value in or out.
// update_tray_menu runs on any thread; from a worker each menu operation is run on the main thread and
// waited for. Rebuilds are not serialised with each other: of two that overlap, the menu of the one that
// read the state later stays (menu/menu_model.h).
#pragma once

#include <cstdint>

#include "lib/app_handle.h"
#include "utils/result.h"

namespace orvello {

enum class TrayBusyState : std::uint8_t { Idle = 0, Busy = 1, Stopping = 2 };

void set_tray_busy_state(TrayBusyState state);
TrayBusyState get_tray_busy_state();

// Rebuilds the tray menu of icon "main" (when it exists) from the current state and language, then the
// application menu through menu::rebuild_app_menu. Failures are ignored: a menu keeps its previous items.
void update_tray_menu(const AppHandle& app);

// Rebuilds the tray menu of icon "main" alone, returning the shell's failure (no icon, menu not set).
Status install_tray_menu(const AppHandle& app);

// Whether start at login is enabled; false when the facility reports an error.
bool autostart_enabled(const AppHandle& app);

}  // namespace orvello
