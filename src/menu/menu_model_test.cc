/*
 * Tests the menu model in two ways. The first group calls build_menu_model directly on hand-made
 * MenuState values and checks order, labels, enabled and checked flags, and the language choice.
 * TrayMenuTest goes through update_tray_menu, set_ui_phase, install_tray_menu and rebuild_app_menu
 * against a fake application and shell, so those runs read the real process-wide state. Each
 * TrayMenuTest puts that state back to idle, English and settings off afterwards, because the
 * state outlives the test.
 */
#include "menu/menu_model.h"

#include <gtest/gtest.h>

#include "fake/fake_platform.h"
#include "fixtures/fake_agent/sandbox.h"
#include "fixtures/server_stand_in.h"
#include "i18n/i18n.h"
#include "lang/lang.h"
#include "lib/tray_menu.h"
#include "lib/ui_phase.h"
#include "menu/app_menu.h"
#include "power/power.h"

namespace orvello::menu {
namespace {

using Kind = MenuEntry::Kind;

// The entry with this identifier, searched depth-first.
const MenuEntry* find(const MenuModel& menu, const std::string& id) {
  // The search is depth-first with parents before their children, and the first match wins; it
  // returns nullptr when nothing matches.
  for (const MenuEntry& e : menu) {
    if (e.id == id) return &e;
    if (const MenuEntry* inner = find(e.children, id)) return inner;
  }
  return nullptr;
}

TEST(MenuModelTest, TheTrayMenuHasTheTableItemsInOrder) {
  // A default state is idle, with no server, English, and both settings off. So only Start among
  // Open/Start/Stop is enabled, and Start reads "Start".
  MenuState state;
  const MenuModel tray = build_menu_model(state, kTrayShape);
  const MenuModel expected = {
      MenuEntry::item("show_window", "Show"),
      MenuEntry::item("open", "Open in Browser", false),
      MenuEntry::item("start", "Start", true),
      MenuEntry::item("stop", "Stop", false),
      MenuEntry::submenu("Settings",
                         {MenuEntry::check("autostart_toggle", "Launch at Startup", true, false),
                          MenuEntry::check("prevent_sleep_toggle", "Prevent Sleep While Running", true, false),
                          MenuEntry::submenu("Language", {MenuEntry::check("lang_en", "English", true, true),
                                                          MenuEntry::check("lang_zh", "中文", true, false)})}),
      MenuEntry::item("show_log", "Show Log"),
      MenuEntry::item("uninstall", "Uninstall Agent"),
      MenuEntry::item("reset_data", "Reset Data"),
      MenuEntry::item("open_config_dir", "Open Data Directory"),
      MenuEntry::item("quit", "Quit"),
  };
  EXPECT_EQ(tray, expected);
}

TEST(MenuModelTest, TheApplicationMenuDiffersOnlyInPrefixAndOneSeparatorBeforeQuit) {
  for (const char* lang : {"en", "zh"}) {
    MenuState state;
    state.lang = lang;
    // A running server enables Open and Stop, so the comparison also covers the enabled flags, not
    // just labels and identifiers.
    state.server_running = true;
    MenuModel tray = build_menu_model(state, kTrayShape);
    const MenuModel app = build_menu_model(state, kAppMenuShape);
    // The tray has ten top-level entries; the separator makes eleven, at index 9, with Quit moved
    // to 10.
    ASSERT_EQ(app.size(), 11u);
    EXPECT_EQ(app[9].kind, Kind::Separator);
    EXPECT_EQ(app[10].id, "app_quit");
    // Prefix the tray's ids and add the separator: the result must be the application menu exactly.
    std::function<void(MenuModel&)> prefix = [&](MenuModel& m) {
      for (MenuEntry& e : m) {
        // Entries without an identifier, such as the separator, keep none; every other identifier
        // at every depth gets the prefix.
        if (!e.id.empty()) e.id = "app_" + e.id;
        prefix(e.children);
      }
    };
    prefix(tray);
    // The separator goes just before the last entry, Quit.
    tray.insert(tray.end() - 1, MenuEntry::separator());
    EXPECT_EQ(tray, app) << lang;
  }
}

// One row per state; `settings` is the expected enabled flag of both toggles.
struct EnabledCase {
  const char* what;
  bool running;
  TrayBusyState busy;
  bool cmd_input;
  bool install_error;
  bool uninstalling;
  // expected
  bool open, start, stop, settings, uninstall;
  const char* start_text;
  const char* stop_text;
};

TEST(MenuModelTest, EnabledStatesAndLabelsFollowBusyServerAndPage) {
  using B = TrayBusyState;
  // Worked example: in "idle, command screen, running", Start is off for two reasons (server
  // running, command screen), while Open and Stop stay on because they ignore the page flags. In
  // the Busy and Stopping rows everything that needs idle is off, whatever the server and pages
  // say.
  const EnabledCase cases[] = {
      {"idle, no server, dashboard", false, B::Idle, false, false, false, false, true, false, true, true, "Start",
       "Stop"},
      {"idle, server running", true, B::Idle, false, false, false, true, false, true, true, true, "Start", "Stop"},
      {"idle, command screen", false, B::Idle, true, false, false, false, false, false, true, true, "Start", "Stop"},
      {"idle, error screen", false, B::Idle, false, true, false, false, false, false, true, true, "Start", "Stop"},
      {"idle, command screen, running", true, B::Idle, true, false, false, true, false, true, true, true, "Start",
       "Stop"},
      {"busy, no server", false, B::Busy, false, false, false, false, false, false, false, false, "Starting...",
       "Stop"},
      {"busy, running", true, B::Busy, false, false, false, false, false, false, false, false, "Starting...", "Stop"},
      {"stopping, running", true, B::Stopping, false, false, false, false, false, false, false, false, "Start",
       "Stopping..."},
      {"stopping, no server", false, B::Stopping, false, true, false, false, false, false, false, false, "Start",
       "Stopping..."},
      // A stop during the uninstallation has set the busy state back to Idle; Uninstall stays off.
      {"uninstalling, idle", false, B::Idle, false, false, true, false, true, false, true, false, "Start", "Stop"},
  };
  for (const EnabledCase& c : cases) {
    MenuState state;
    state.server_running = c.running;
    state.busy = c.busy;
    state.in_cmd_input = c.cmd_input;
    state.in_install_error = c.install_error;
    state.uninstalling = c.uninstalling;
    // Both shapes must give the same flags once the prefix is applied.
    for (MenuShape shape : {kTrayShape, kAppMenuShape}) {
      const std::string p(shape.id_prefix);
      const MenuModel m = build_menu_model(state, shape);
      EXPECT_EQ(find(m, p + "open")->enabled, c.open) << c.what;
      EXPECT_EQ(find(m, p + "start")->enabled, c.start) << c.what;
      EXPECT_EQ(find(m, p + "stop")->enabled, c.stop) << c.what;
      EXPECT_EQ(find(m, p + "autostart_toggle")->enabled, c.settings) << c.what;
      EXPECT_EQ(find(m, p + "prevent_sleep_toggle")->enabled, c.settings) << c.what;
      EXPECT_EQ(find(m, p + "uninstall")->enabled, c.uninstall) << c.what;
      EXPECT_EQ(find(m, p + "start")->text, c.start_text) << c.what;
      EXPECT_EQ(find(m, p + "stop")->text, c.stop_text) << c.what;
      // These entries do not depend on the state, so they stay enabled in every row.
      for (const char* always : {"show_window", "lang_en", "lang_zh", "show_log", "reset_data", "open_config_dir",
                                 "quit"}) {
        EXPECT_TRUE(find(m, p + always)->enabled) << c.what << " " << always;
      }
    }
  }
}

TEST(MenuModelTest, LanguageChoosesTheTableAndTheCheckedLanguageItem) {
  // Only the exact "zh" picks the Chinese table; other spellings fall back to English.
  const std::pair<const char*, bool> cases[] = {{"en", false}, {"zh", true}, {"zh-CN", false}, {"ZH", false}};
  for (const auto& [lang, zh] : cases) {
    MenuState state;
    state.lang = lang;
    // Busy makes entry 2 (Start) show table entry 3 instead of 2, so the label choice is checked
    // too.
    state.busy = TrayBusyState::Busy;
    const MenuModel m = build_menu_model(state, kTrayShape);
    const LangStrings& t = zh ? i18n::ZH : i18n::EN;
    EXPECT_EQ(m[0].text, t[0]) << lang;
    EXPECT_EQ(m[2].text, t[3]) << lang;
    // Entry 4 is the Settings submenu; its third child is the Language submenu.
    EXPECT_EQ(m[4].text, t[23]) << lang;
    EXPECT_EQ(m[4].children[2].text, t[26]) << lang;
    EXPECT_EQ(m.back().text, t[6]) << lang;
    // The two language items read the same in both languages.
    EXPECT_EQ(find(m, "lang_en")->text, "English");
    EXPECT_EQ(find(m, "lang_zh")->text, "中文");
    EXPECT_EQ(find(m, "lang_en")->checked, !zh) << lang;
    EXPECT_EQ(find(m, "lang_zh")->checked, zh) << lang;
  }
}

TEST(MenuModelTest, ChecksShowTheSettings) {
  for (bool autostart : {false, true}) {
    for (bool prevent : {false, true}) {
      MenuState state;
      state.autostart = autostart;
      state.prevent_sleep = prevent;
      const MenuModel m = build_menu_model(state, kAppMenuShape);
      EXPECT_EQ(find(m, "app_autostart_toggle")->checked, autostart);
      EXPECT_EQ(find(m, "app_prevent_sleep_toggle")->checked, prevent);
    }
  }
}

// update_tray_menu reads the real state: busy value, page flags, language, settings and the pid files.
class TrayMenuTest : public ::testing::Test {
 protected:
  // TMPDIR points at the test's own directory, so the pid file the test writes there is the one
  // the running-server check finds.
  void SetUp() override { env_.set("TMPDIR", dir_.path()); }
  void TearDown() override {
    set_tray_busy_state(TrayBusyState::Idle);
    IN_CMD_INPUT = false;
    IN_INSTALL_ERROR = false;
    PREVENT_SLEEP_ENABLED = false;
    lang::set_current_lang("en");
  }
  testing::TempDir dir_;
  testing::ScopedEnv env_;
  testing::FakeApp fake_;
};

// No tray has been created, so only the application menu is set, once, with prefixed identifiers.
TEST_F(TrayMenuTest, BeforeTheTrayExistsOnlyTheApplicationMenuIsRebuilt) {
  update_tray_menu(fake_.handle());
  EXPECT_EQ(fake_.shell.tray_menu_sets(), 0);
  EXPECT_EQ(fake_.shell.app_menu_sets(), 1);
  ASSERT_TRUE(fake_.shell.app_menu());
  EXPECT_EQ(fake_.shell.app_menu()->front().id, "app_show_window");
}

TEST_F(TrayMenuTest, EveryRebuildReadsTheCurrentState) {
  // The tray starts with a one-item menu; update_tray_menu then replaces it with the full model.
  ASSERT_TRUE(fake_.shell.create_tray("main", "png", {MenuEntry::item("show_window", "Show")}).ok());
  update_tray_menu(fake_.handle());
  EXPECT_TRUE(find(*fake_.shell.tray_menu(), "start")->enabled);
  EXPECT_FALSE(find(*fake_.shell.tray_menu(), "stop")->enabled);

  // A live pid file, Chinese, busy, both settings on.
  testing::ServerStandIn server;
  // A pid file naming a live process makes server_running true for the next reading.
  testing::write_text(dir_ / "pimsey-master-4100.pid", server.pid_text());
  lang::set_current_lang("zh");
  // Stopping switches Stop to label 5 and disables it, even though a server is running.
  set_tray_busy_state(TrayBusyState::Stopping);
  fake_.autostart.set_enabled(true);
  PREVENT_SLEEP_ENABLED = true;
  update_tray_menu(fake_.handle());
  for (const MenuModel& m : {*fake_.shell.tray_menu(), *fake_.shell.app_menu()}) {
    // The two menus are told apart by their first identifier.
    const std::string p = m.front().id == "app_show_window" ? "app_" : "";
    EXPECT_EQ(find(m, p + "stop")->text, i18n::ZH[5]);
    EXPECT_FALSE(find(m, p + "stop")->enabled);
    EXPECT_TRUE(find(m, p + "autostart_toggle")->checked);
    EXPECT_TRUE(find(m, p + "prevent_sleep_toggle")->checked);
    EXPECT_TRUE(find(m, p + "lang_zh")->checked);
  }
  // The server is still alive, so back at Idle both Stop and Open are enabled.
  set_tray_busy_state(TrayBusyState::Idle);
  update_tray_menu(fake_.handle());
  EXPECT_TRUE(find(*fake_.shell.tray_menu(), "stop")->enabled) << "running and idle";
  EXPECT_TRUE(find(*fake_.shell.tray_menu(), "open")->enabled);

  // A start-at-login facility that fails reads as off.
  fake_.autostart.fail_with("no autostart folder");
  update_tray_menu(fake_.handle());
  EXPECT_FALSE(find(*fake_.shell.app_menu(), "app_autostart_toggle")->checked);
  EXPECT_FALSE(autostart_enabled(fake_.handle()));
}

TEST_F(TrayMenuTest, SetUiPhaseDisablesStartOnTheCommandAndErrorScreensOnly) {
  ASSERT_TRUE(fake_.shell.create_tray("main", "png", {}).ok());
  // No update call follows set_ui_phase, so each phase change must rebuild both menus itself. Only
  // the command-input and error phases turn Start off.
  for (const auto& [phase, enabled] : std::vector<std::pair<const char*, bool>>{
           {"cmd-input", false}, {"installing", true}, {"error", false}, {"success", true}}) {
    set_ui_phase(fake_.handle(), phase);
    EXPECT_EQ(find(*fake_.shell.tray_menu(), "start")->enabled, enabled) << phase;
    EXPECT_EQ(find(*fake_.shell.app_menu(), "app_start")->enabled, enabled) << phase;
  }
}

// A worker's rebuild reads the state, and before its menu reaches the shell the state changes and a
// rebuild on the main thread installs the newer menu: the older one arriving after it must not replace it.
// Both orders of the two arrivals, for each menu.
TEST_F(TrayMenuTest, AnOlderRebuildArrivingLastLeavesTheNewerMenu) {
  ASSERT_TRUE(fake_.shell.create_tray("main", "png", {}).ok());
  set_tray_busy_state(TrayBusyState::Idle);
  // The hook runs just before the next tray menu is handed to the shell. install_tray_menu has
  // already read Idle; the hook installs a newer Busy reading, and the older Idle menu then
  // arrives last.
  fake_.shell.before_next_tray_menu([&] {
    set_tray_busy_state(TrayBusyState::Busy);
    update_tray_menu(fake_.handle());
  });
  EXPECT_TRUE(install_tray_menu(fake_.handle()).ok());
  // "Starting..." is the Busy label, so the newer menu survived the older one arriving after it.
  EXPECT_EQ(find(*fake_.shell.tray_menu(), "start")->text, "Starting...") << "the older menu replaced the newer";
  EXPECT_FALSE(find(*fake_.shell.tray_menu(), "start")->enabled);

  // Readings that arrive in their own order are all installed.
  const int sets = fake_.shell.tray_menu_sets();
  set_tray_busy_state(TrayBusyState::Idle);
  update_tray_menu(fake_.handle());
  EXPECT_EQ(fake_.shell.tray_menu_sets(), sets + 1);
  EXPECT_EQ(find(*fake_.shell.tray_menu(), "start")->text, "Start");
  EXPECT_TRUE(find(*fake_.shell.app_menu(), "app_start")->enabled);

  // The same for the application menu: an older reading given after a newer one is dropped.
  const MenuState older = current_menu_state(fake_.handle());
  set_tray_busy_state(TrayBusyState::Stopping);
  rebuild_app_menu(fake_.handle());
  // The call reports success even though the older menu is not installed; the Stopping label
  // proves the newer one stayed.
  EXPECT_TRUE(fake_.shell.set_app_menu(build_menu_model(older, kAppMenuShape), older.revision).ok());
  EXPECT_EQ(find(*fake_.shell.app_menu(), "app_stop")->text, "Stopping...");
  set_tray_busy_state(TrayBusyState::Idle);
}

TEST(TrayBusyStateTest, HoldsOneValueThatTheLastWriterSets) {
  // This relies on earlier tests having restored Idle.
  EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Idle);
  set_tray_busy_state(TrayBusyState::Busy);
  set_tray_busy_state(TrayBusyState::Stopping);
  EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Stopping);
  // The test fixes Stopping's underlying value at 2.
  EXPECT_EQ(static_cast<int>(get_tray_busy_state()), 2);
  set_tray_busy_state(TrayBusyState::Idle);
  EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Idle);
}

}  // namespace
}  // namespace orvello::menu
