// What the items of the tray menu and the application menu do when chosen.
//
// Identifiers are bare action names ("show_window", "quit", ...); the application menu's carry the prefix
// "app_", which handle_menu_event removes (every leading occurrence).
//
// Threading: main thread, where the shell delivers menu events. Actions that show a dialog run it on a
// thread of their own so the handler never waits for the user.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "lib/app_handle.h"

namespace orvello {
// Set by Quit before the shell is asked to exit; the window-close handler lets the window close then.
extern std::atomic<bool> APP_IS_QUITTING;
}  // namespace orvello

namespace orvello::menu {

// The action name of a menu identifier: every leading "app_" removed.
std::string_view action_of(std::string_view id);

void handle_menu_event(const AppHandle& app, std::string_view id);

// The application menu's own handler: takes identifiers longer than 3 bytes that begin with "app_".
void on_app_menu_event(const AppHandle& app, std::string_view id);

// Posted to the main thread by Show: brings the window forward and sends "show-dashboard".
void show_window_on_main(const AppHandle& app);

}  // namespace orvello::menu
