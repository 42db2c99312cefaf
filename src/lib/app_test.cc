#include "lib/app.h"

#include <gtest/gtest.h>

#include <functional>

#include "fake/fake_platform.h"
#include "fixtures/fake_agent/sandbox.h"
#include "fixtures/stop_record.h"
#include "lib/process_args.h"
#include "menu/menu_actions.h"
#include "menu/menu_model.h"

namespace orvello {
namespace {

TEST(CliFlagTest, OnlyExactArgumentsMatch) {
  set_process_args({"/usr/bin/orvello-launcher", "--start-install", "--resume-install=1", "--FORCE-REINSTALL",
                    " --force-reinstall", "--brand-name=x"});
  EXPECT_TRUE(has_cli_flag("--start-install"));
  EXPECT_FALSE(has_cli_flag("--resume-install"));
  EXPECT_FALSE(has_cli_flag("--force-reinstall"));
  EXPECT_FALSE(has_cli_flag("--start"));
  EXPECT_TRUE(has_cli_flag("/usr/bin/orvello-launcher")) << "the program path is an argument too";
  set_process_args({});
  EXPECT_FALSE(has_cli_flag("--start-install"));
}

TEST(MenuRoutingTest, EveryIdentifierReachesExactlyOneHandler) {
  struct RouteCase {
    const char* id;
    bool tray;
    bool app_menu;
  };
  const RouteCase cases[] = {
      {"start", true, false},   {"app_start", false, true}, {"app", true, false},  {"ap", true, false},
      {"", true, false},        {"app_", false, true},      {"App_start", true, false},
      {"app_app_quit", false, true},
  };
  for (const RouteCase& c : cases) {
    std::string_view id = c.id;
    const bool tray = id.size() < 4 || id.substr(0, 4) != "app_";
    const bool app = id.size() > 3 && id.substr(0, 4) == "app_";
    EXPECT_EQ(tray, c.tray) << c.id;
    EXPECT_EQ(app, c.app_menu) << c.id;
    EXPECT_NE(tray, app) << "exactly one handler takes " << c.id;
  }
}

TEST(MenuRoutingTest, ShowRunsOnceFromEitherMenu) {
  for (const char* id : {"show_window", "app_show_window", "app_app_show_window"}) {
    testing::FakeApp fake;
    dispatch_menu_event(fake.handle(), id);
    auto names = fake.shell.event_names();
    ASSERT_EQ(names.size(), 1u) << id;
    EXPECT_EQ(names[0], "show-dashboard");
    EXPECT_EQ(fake.shell.events()[0].payload, "null");
    EXPECT_EQ(fake.shell.window_requests(),
              (std::vector<WindowRequest>{WindowRequest::Unminimize, WindowRequest::Show, WindowRequest::Focus}));
  }
}

TEST(MenuRoutingTest, ActionNamesLoseEveryLeadingPrefix) {
  EXPECT_EQ(menu::action_of("app_quit"), "quit");
  EXPECT_EQ(menu::action_of("app_app_quit"), "quit");
  EXPECT_EQ(menu::action_of("quit"), "quit");
  EXPECT_EQ(menu::action_of("app_"), "");
  EXPECT_EQ(menu::action_of("xapp_quit"), "xapp_quit");
}

// The setup step runs with a private home and temp folder and the program path as its only argument.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.path());
    env_.set("TMPDIR", tmp_.path());
    set_process_args({"orvello-launcher"});
  }
  void TearDown() override { set_process_args({}); }

 private:
  testing::TempDir home_, tmp_;
  testing::ScopedEnv env_;
};

// The setup step makes the application menu and then the tray icon, each with its full menu for the
// current state; the first of them that cannot be made ends the step with the shell's error, at that point.
TEST_F(SetupTest, AMenuOrTheTrayIconThatCannotBeMadeEndsTheStart) {
  struct Case {
    const char* what;
    std::function<void(testing::FakeShell&)> fail;
    const char* error;
    int app_menus_set;
    bool tray_offered;
  };
  const Case cases[] = {
      {"the application menu", [](testing::FakeShell& s) { s.fail_set_app_menu("no menu bar"); }, "no menu bar", 0,
       false},
      {"the tray icon", [](testing::FakeShell& s) { s.fail_create_tray("no indicator"); }, "no indicator", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeApp fake;
    c.fail(fake.shell);
    Status setup = app_setup(fake.handle());
    ASSERT_FALSE(setup.ok());
    EXPECT_EQ(setup.error(), c.error);
    EXPECT_EQ(fake.shell.app_menu_sets(), c.app_menus_set);
    EXPECT_EQ(fake.shell.tray_menu_sets(), 0);
    EXPECT_EQ(fake.shell.tray_menu_offered().has_value(), c.tray_offered);
    EXPECT_TRUE(fake.shell.events().empty()) << "no worker was started";
  }
}

// Nothing shows a menu before the setup step ends, so the tray icon is made with the full, localised menu
// at once (never a first menu of Show and Quit alone), built from the same state as the application menu.
TEST_F(SetupTest, TheTrayIconIsMadeWithTheFullMenuOfTheCurrentState) {
  testing::FakeApp fake;
  // Failing the icon keeps the workers from starting; the menu it was offered is what it would show.
  fake.shell.fail_create_tray("no indicator");
  ASSERT_FALSE(app_setup(fake.handle()).ok());
  const menu::MenuState state = menu::current_menu_state(fake.handle());
  ASSERT_TRUE(fake.shell.tray_menu_offered().has_value());
  EXPECT_EQ(*fake.shell.tray_menu_offered(), menu::build_menu_model(state, menu::kTrayShape));
  ASSERT_TRUE(fake.shell.app_menu().has_value());
  EXPECT_EQ(*fake.shell.app_menu(), menu::build_menu_model(state, menu::kAppMenuShape));
  EXPECT_EQ(fake.shell.app_menu_sets(), 1);
}

TEST(LifetimeTest, CloseHidesUntilQuitting) {
  testing::StopWitnesses agents;
  testing::FakeApp fake;
  APP_IS_QUITTING = false;
  EXPECT_TRUE(on_main_window_close_requested(fake.handle()));
  EXPECT_EQ(fake.shell.window_requests(), std::vector<WindowRequest>{WindowRequest::Hide});

  fake.shell.clear();
  dispatch_menu_event(fake.handle(), "app_quit");
  EXPECT_TRUE(APP_IS_QUITTING.load());
  EXPECT_EQ(fake.shell.exit_code(), 0);
  EXPECT_TRUE(agents.stopped()) << "Quit stops the server before the exit";
  EXPECT_FALSE(on_main_window_close_requested(fake.handle()));
  EXPECT_TRUE(fake.shell.window_requests().empty());
  APP_IS_QUITTING = false;
}

TEST(LifetimeTest, ReopenShowsOnlyAHiddenWindow) {
  testing::FakeApp fake;
  on_reopen(fake.handle(), /*has_visible_windows=*/true);
  EXPECT_TRUE(fake.shell.window_requests().empty());
  on_reopen(fake.handle(), false);
  EXPECT_EQ(fake.shell.window_requests(), (std::vector<WindowRequest>{WindowRequest::Show, WindowRequest::Focus}));
}

TEST(LifetimeTest, SecondInstanceBringsTheWindowBackAndIgnoresItsFlags) {
  testing::FakeApp fake;
  on_second_instance(fake.handle(), {"orvello-launcher", "--force-reinstall"}, "/tmp");
  EXPECT_EQ(fake.shell.window_requests(),
            (std::vector<WindowRequest>{WindowRequest::Unminimize, WindowRequest::Show, WindowRequest::Focus}));
  EXPECT_TRUE(fake.shell.events().empty());

  testing::FakeApp no_window;
  no_window.shell.set_has_window(false);
  on_second_instance(no_window.handle(), {}, "/");
  EXPECT_TRUE(no_window.shell.window_requests().empty());
}

}  // namespace
}  // namespace orvello
