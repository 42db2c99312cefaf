// The application menu (the menu bar's first submenu), rebuilt whole from the current state.
//
// Threading: any thread; from a worker the shell runs the menu operation on the main thread and waits.
#pragma once

#include "lib/app_handle.h"
#include "menu/menu_model.h"
#include "utils/result.h"

namespace orvello::menu {

// Reads the state afresh and installs the application menu's eleven entries; a failure leaves the
// previous menu in place.
void rebuild_app_menu(const AppHandle& app);

// The same, returning the shell's failure to install the menu.
Status install_app_menu(const AppHandle& app);

// The setup step's build of the application menu from `state`, the state the tray's menu is built from
// too; its failure ends the start. (The shell delivers every menu event to on_app_menu_event through
// dispatch_menu_event, so nothing is registered here.)
Status setup_app_menu(const AppHandle& app, const MenuState& state);

}  // namespace orvello::menu
