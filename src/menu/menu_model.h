// The launcher's one menu, as data: the tray menu and the application menu are both built here.
//
// MenuState is everything a rebuild looks at, read afresh for each menu by current_menu_state. Building
// from it is a pure function, so the two menus can differ only in what build_menu_model is told: the
// application menu's identifiers carry the prefix "app_" and it has one separator, directly before Quit.
//
// Each reading carries a revision, taken before anything is read, that orders the rebuilds: a worker's
// rebuild can read the state before a later one on the main thread and still reach the main thread after
// it, and the shell then keeps the later menu (see Shell::set_tray_menu). Every change of what a menu
// shows is followed by a rebuild that reads after it, so the menu with the highest revision is never older
// than the last change.
//
// Threading: build_menu_model is pure; current_menu_state reads process-wide state and asks the
// start-at-login facility and the pid files, from any thread, holding no lock of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/app_handle.h"
#include "lib/tray_menu.h"
#include "platform/menu_model.h"

namespace orvello::menu {

struct MenuState {
  std::uint64_t revision = 0;  // from 1, in the order the readings began
  bool server_running = false;
  TrayBusyState busy = TrayBusyState::Idle;
  bool uninstalling = false;
  bool in_cmd_input = false;
  bool in_install_error = false;
  bool autostart = false;
  bool prevent_sleep = false;
  std::string lang = "en";
};

struct MenuShape {
  std::string_view id_prefix;    // "" for the tray, "app_" for the application menu
  bool separator_before_quit;    // the application menu only
};

inline constexpr MenuShape kTrayShape{"", false};
inline constexpr MenuShape kAppMenuShape{"app_", true};

MenuState current_menu_state(const AppHandle& app);

MenuModel build_menu_model(const MenuState& state, MenuShape shape);

}  // namespace orvello::menu
