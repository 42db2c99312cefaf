// The application menu (the menu bar's first submenu), rebuilt whole from the current state.
//
// Threading: any thread; from a worker the shell runs the menu operation on the main thread and waits.
#pragma once

#include "lib/app_handle.h"
#include "utils/result.h"

namespace orvello::menu {

// Reads the state afresh and installs the application menu's eleven entries; a failure leaves the
// previous menu in place.
void rebuild_app_menu(const AppHandle& app);

// The same, returning the shell's failure to install the menu (the setup step ends on it).
Status install_app_menu(const AppHandle& app);

}  // namespace orvello::menu
