// The launcher's lifetime: the setup step that runs once the event loop is ready, and the handlers that
// decide what closing the window, a relaunch, a menu click and the exit do.
//
// The shell (src/platform/gtk) owns the event loop and calls these; they hold no GTK types.
//
// Threading: every function here runs on the main thread, one at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.h"
#include "utils/result.h"

namespace orvello {

// The setup step. An error aborts the start: the application menu, the tray icon or its menu that cannot
// be made, or a worker thread that cannot be started.
Status app_setup(const AppHandle& app);

// The event loop has ended: release the keep-awake assertion, stop the server, then end the scripts and
// downloads still running (their process groups) and remove their private folders.
void on_exit(const AppHandle& app);

// The running instance was activated (its launcher icon clicked) with or without a visible window.
void on_reopen(const AppHandle& app, bool has_visible_windows);

// A close request for window "main". True when the close is prevented (the window is hidden instead).
bool on_main_window_close_requested(const AppHandle& app);

// The program was launched again while running; the second launch's arguments are ignored.
void on_second_instance(const AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

// The tray icon's own events (clicks, hover): ignored.
void on_tray_icon_event(const AppHandle& app);

// The tray menu's handler: takes identifiers shorter than 4 bytes or not beginning with "app_".
void on_tray_menu_event(const AppHandle& app, std::string_view id);

// Every menu event reaches both handlers; each takes its own kind of identifier.
void dispatch_menu_event(const AppHandle& app, std::string_view id);

}  // namespace orvello
