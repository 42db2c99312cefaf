// The application menu (the menu bar's first submenu), rebuilt whole from the current state.
//
// Threading: any thread; the shell runs the menu operations on the main thread.
#pragma once

#include "lib/app_handle.h"

namespace orvello::menu {

void rebuild_app_menu(const AppHandle& app);

}  // namespace orvello::menu
