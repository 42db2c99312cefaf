// What the items of the tray menu and the application menu do when chosen.
//
// Identifiers are bare action names ("show_window", "quit", ...); the application menu's carry the prefix
// "app_", which handle_menu_event removes (every leading occurrence). Every failure inside an action
// (window requests, events, the browser, the opener, start at login, removing files) is ignored.
//
// Dialog texts come from the launcher's text tables in the language current when each dialog is made.
//
// Threading: handle_menu_event on the main thread, where the shell delivers menu events. Uninstall, Reset
// Data and the missing-directory message run on detached threads of their own (the *_worker bodies), so
// the handler never waits for the user; the confirmation workers wait for the dialog's answer holding no
// lock.
#pragma once

#include <atomic>
#include <optional>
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

// The agent's data directory, ~/.pimsey; none without a home directory.
std::optional<std::string> data_dir_path();

// The uninstall confirmation, then, on OK, the window brought forward and an uninstallation that removes
// the configuration and data.
void uninstall_confirm_worker(AppHandle app);

// The reset confirmation, then, on OK, the data directory removed (a symbolic link in it is removed as a
// link, never followed; a file system mounted in it is not entered) and the reset-done message, or, when
// anything stayed, a message that names what stayed.
void reset_data_worker(AppHandle app);

// The message that the data directory does not exist.
void missing_data_dir_worker(AppHandle app);

}  // namespace orvello::menu
