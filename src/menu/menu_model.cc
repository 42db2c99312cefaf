/*
 * Reads the launcher's process-wide state into a MenuState and turns a MenuState into the entry
 * tree of the tray or the application menu. current_menu_state numbers each reading from a
 * function-local atomic counter, then collects the server, busy, page, language and setting
 * values. build_menu_model depends only on its arguments: labels come from the language's table by
 * index, and each entry's enabled and checked flags come from the state. The MenuShape only
 * prefixes identifiers and may add a separator before Quit.
 */
#include "menu/menu_model.h"

#include <atomic>

#include "i18n/i18n.h"
#include "lang/lang.h"
#include "lib/server.h"
#include "lib/ui_phase.h"
#include "lib/uninstall.h"
#include "power/power.h"

namespace orvello::menu {

MenuState current_menu_state(const AppHandle& app) {
  static std::atomic<std::uint64_t> last_revision{0};
  MenuState state;
  // fetch_add returns the value before the increment, so the first reading gets 1, and concurrent
  // callers each get a different number.
  state.revision = last_revision.fetch_add(1) + 1;
  state.server_running = find_active_server().has_value();
  state.busy = get_tray_busy_state();
  state.uninstalling = uninstall_running();
  state.in_cmd_input = IN_CMD_INPUT.load();
  state.in_install_error = IN_INSTALL_ERROR.load();
  state.lang = lang::get_current_lang();
  state.autostart = autostart_enabled(app);
  state.prevent_sleep = PREVENT_SLEEP_ENABLED.load();
  return state;
}

MenuModel build_menu_model(const MenuState& state, MenuShape shape) {
  const LangStrings& t = i18n::table_for(state.lang);
  // Only the exact string "zh" checks the Chinese item; "zh-CN" or "ZH" leave English checked.
  const bool zh = state.lang == "zh";
  const bool idle = state.busy == TrayBusyState::Idle;
  const bool running = state.server_running;
  const auto id = [&](std::string_view action) { return std::string(shape.id_prefix) + std::string(action); };
  const auto text = [&](std::size_t index) { return std::string(t[index]); };

  MenuModel menu;
  menu.push_back(MenuEntry::item(id("show_window"), text(0)));
  menu.push_back(MenuEntry::item(id("open"), text(1), running && idle));
  // While Busy the label is table entry 3 instead of 2. Start needs no running server, the idle
  // state, and neither the command-input page nor the install-error page.
  menu.push_back(MenuEntry::item(id("start"), text(state.busy == TrayBusyState::Busy ? 3 : 2),
                                 !running && idle && !state.in_cmd_input && !state.in_install_error));
  // Stop switches to label 5 while Stopping, and like Open it is enabled only when a server is
  // running and the state is idle.
  menu.push_back(MenuEntry::item(id("stop"), text(state.busy == TrayBusyState::Stopping ? 5 : 4), running && idle));
  // The two toggles are disabled unless idle; the language items are always enabled.
  menu.push_back(MenuEntry::submenu(
      text(23), {
                    MenuEntry::check(id("autostart_toggle"), text(24), idle, state.autostart),
                    MenuEntry::check(id("prevent_sleep_toggle"), text(25), idle, state.prevent_sleep),
                    MenuEntry::submenu(text(26), {MenuEntry::check(id("lang_en"), "English", true, !zh),
                                                  MenuEntry::check(id("lang_zh"), "中文", true, zh)}),
                }));
  menu.push_back(MenuEntry::item(id("show_log"), text(33)));
  // One uninstallation at a time; the busy state alone is not enough, a server stop during the
  // uninstallation sets it back to Idle.
  menu.push_back(MenuEntry::item(id("uninstall"), text(7), idle && !state.uninstalling));
  menu.push_back(MenuEntry::item(id("reset_data"), text(9)));
  menu.push_back(MenuEntry::item(id("open_config_dir"), text(13)));
  // Only the application menu's shape sets this, so the tray has no separator.
  if (shape.separator_before_quit) menu.push_back(MenuEntry::separator());
  menu.push_back(MenuEntry::item(id("quit"), text(6)));
  return menu;
}

}  // namespace orvello::menu
