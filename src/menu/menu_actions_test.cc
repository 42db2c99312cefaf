/*
 * Drives handle_menu_event and the workers against the fakes of a FakeApp inside a ScopedTestEnv,
 * then checks the recorded events, window requests, dialogs, menu sets, opener calls and files.
 * Dialog workers run on detached threads, so tests poll with dialogs_shown or wait for a named
 * event before reading the fakes. A queued answer of true makes the next confirmation answer OK,
 * and no queued answer makes it cancel. Tests that need tmpfs mounts skip when the process may not
 * mount. SetUp and TearDown reset the language and the prevent-sleep flag, which persist across
 * tests.
 */
#include "menu/menu_actions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "fixtures/fake_agent/sandbox.h"
#include "fixtures/scoped_mounts.h"
#include "fixtures/server_stand_in.h"
#include "fixtures/stop_record.h"
#include "fixtures/test_env.h"
#include "lang/lang.h"
#include "lib/login_shell.h"
#include "lib/tray_menu.h"
#include "power/power.h"

namespace orvello::menu {
namespace {

using testing::FakeApp;
using testing::ScopedTestEnv;
using Shown = testing::FakeDialogs::Shown;

// The requests that bringing the main window forward must make, in this order.
const std::vector<WindowRequest> kForward = {WindowRequest::Unminimize, WindowRequest::Show, WindowRequest::Focus};

// The checked state of a check item in a menu, searched depth-first.
std::optional<bool> checked(const MenuModel& menu, const std::string& id) {
  for (const MenuEntry& e : menu) {
    if (e.id == id) return e.checked;
    // Recurses into the children so that items inside submenus are found; the first match wins.
    if (std::optional<bool> inner = checked(e.children, id)) return inner;
  }
  return std::nullopt;
}

// Searches only the top level and returns an empty string when the id is absent.
std::string label_of(const MenuModel& menu, const std::string& id) {
  for (const MenuEntry& e : menu) {
    if (e.id == id) return e.text;
  }
  return {};
}

class MenuActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lang::set_current_lang("en");
    PREVENT_SLEEP_ENABLED.store(false);
    // A tray must exist for the tray-menu checks; clear() drops what creating it recorded, so
    // every counter starts at zero.
    ASSERT_TRUE(app.shell.create_tray("main", "png", {}).ok());
    app.shell.clear();
  }
  void TearDown() override {
    lang::set_current_lang("en");
    PREVENT_SLEEP_ENABLED.store(false);
    // Releases any keep-awake a test took, for example through the prevent-sleep toggle while a
    // server ran.
    power::inner::allow_sleep(app.handle());
  }
  void run_server() {
    if (!server) server.emplace();
    env.write_file(env.tmp() + "/pimsey-master-5151.pid", server->pid_text());
  }
  std::string data_dir() const { return env.home() + "/.pimsey"; }
  bool dialogs_shown(std::size_t n) {
    // Workers record dialogs from their own threads, so this polls until at least n have been
    // shown.
    return testing::eventually([&] { return app.dialogs.shown().size() >= n; });
  }

  ScopedTestEnv env;
  FakeApp app;
  std::optional<testing::ServerStandIn> server;
};

// No pid file has been written, so no server is found and neither a browser, an event nor a dialog
// follows.
TEST_F(MenuActionsTest, OpenWithoutAServerDoesNothing) {
  app.browsers.set_location(BrowserKind::Chrome, "/opt/chrome");
  handle_menu_event(app.handle(), "open");
  EXPECT_TRUE(app.shell.events().empty());
  EXPECT_TRUE(app.browsers.started().empty());
  EXPECT_TRUE(app.dialogs.shown().empty());
}

TEST_F(MenuActionsTest, OpenPrefersChromeThenEdgeAndSaysWhenThereIsNeither) {
  run_server();
  const struct {
    std::optional<std::string> chrome, edge;
    std::vector<std::string> started;
    std::vector<std::string> events;
  } cases[] = {
      {"/opt/chrome", "/opt/edge", {"/opt/chrome http://127.0.0.1:5151"}, {}},
      {std::nullopt, "/opt/edge", {"/opt/edge http://127.0.0.1:5151"}, {}},
      {std::nullopt, std::nullopt, {}, {"no-preferred-browser"}},
  };
  // Each case gets a fresh FakeApp so that browser starts and events do not carry over; the server
  // from run_server is still found.
  for (const auto& c : cases) {
    FakeApp fresh;
    fresh.browsers.set_location(BrowserKind::Chrome, c.chrome);
    fresh.browsers.set_location(BrowserKind::Edge, c.edge);
    handle_menu_event(fresh.handle(), "app_open");
    EXPECT_EQ(fresh.browsers.started(), c.started);
    EXPECT_EQ(fresh.shell.event_names(), c.events);
    // A nullptr payload is recorded as the JSON text "null".
    for (const auto& e : fresh.shell.events()) EXPECT_EQ(e.payload, "null");
  }
}

TEST_F(MenuActionsTest, LanguageItemsSetTellThePageAndRebuildAlsoWhenRepeated) {
  handle_menu_event(app.handle(), "lang_zh");
  EXPECT_EQ(lang::get_current_lang(), "zh");
  ASSERT_TRUE(app.shell.tray_menu().has_value());
  EXPECT_EQ(label_of(*app.shell.tray_menu(), "show_window"), "显示窗口");
  EXPECT_EQ(label_of(*app.shell.app_menu(), "app_show_window"), "显示窗口");
  // Choosing the current language again still emits and rebuilds: three choices give three
  // "set-lang" events and three sets of each menu.
  handle_menu_event(app.handle(), "app_lang_zh");
  handle_menu_event(app.handle(), "lang_en");
  const auto events = app.shell.events();
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) EXPECT_EQ(e.name, "set-lang");
  EXPECT_EQ(events[0].payload, "\"zh\"");
  EXPECT_EQ(events[1].payload, "\"zh\"");
  EXPECT_EQ(events[2].payload, "\"en\"");
  // Each choice goes through update_tray_menu, and both the tray menu and the app menu count three
  // sets.
  EXPECT_EQ(app.shell.tray_menu_sets(), 3);
  EXPECT_EQ(app.shell.app_menu_sets(), 3);
  EXPECT_EQ(label_of(*app.shell.tray_menu(), "show_window"), "Show");
}

TEST_F(MenuActionsTest, ShowLogBringsTheWindowForwardButNeedsTheWindow) {
  handle_menu_event(app.handle(), "show_log");
  EXPECT_EQ(app.shell.window_requests(), kForward);
  EXPECT_EQ(app.shell.event_names(), std::vector<std::string>{"show-log"});
  EXPECT_EQ(app.shell.events()[0].payload, "null");

  // Without a window, Show Log returns before any window request or event.
  FakeApp windowless;
  windowless.shell.set_has_window(false);
  handle_menu_event(windowless.handle(), "show_log");
  EXPECT_TRUE(windowless.shell.events().empty());
}

TEST_F(MenuActionsTest, UninstallAsksInTheCurrentLanguageAndCancelDoesNothing) {
  lang::set_current_lang("zh");
  handle_menu_event(app.handle(), "uninstall");
  ASSERT_TRUE(dialogs_shown(1));
  const Shown asked = app.dialogs.shown()[0];
  EXPECT_TRUE(asked.confirmation);
  EXPECT_EQ(asked.title, "确定卸载 Agent 吗？");
  EXPECT_EQ(asked.text, "卸载后将清除所有数据并恢复初始状态。");
  // Gives the worker 200 ms after the cancelled answer, so anything it went on to do would be
  // recorded before the checks.
  usleep(200 * 1000);
  EXPECT_TRUE(app.shell.events().empty());
  EXPECT_TRUE(app.shell.window_requests().empty());
  // No uninstallation started, so the tray stays Idle.
  EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Idle);
}

TEST_F(MenuActionsTest, UninstallConfirmedBringsTheWindowForwardAndStartsRemovingTheData) {
  // No source of the script answers, so the uninstallation ends quickly in an error.
  app.dialogs.queue_answer(true);
  handle_menu_event(app.handle(), "app_uninstall");
  // Waits up to 30 seconds for the failing uninstallation to report.
  ASSERT_TRUE(app.shell.wait_for_event("uninstall-error", 1, std::chrono::seconds(30)));
  // The worker rebuilds the menus after the event (busy, then closed); the fakes must outlive it.
  ASSERT_TRUE(testing::eventually([&] { return app.shell.app_menu_sets() >= 2; }));
  const std::vector<std::string> names = app.shell.event_names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "start-uninstall");
  EXPECT_EQ(app.dialogs.shown()[0].title, "Are you sure you want to uninstall?");
  const std::vector<WindowRequest> requests = app.shell.window_requests();
  // Only the first three requests are compared; the uninstallation may add more after them.
  EXPECT_EQ(std::vector<WindowRequest>(requests.begin(), requests.begin() + 3), kForward);
}

TEST_F(MenuActionsTest, ResetDataRemovesLinksButNeverWhatTheyPointTo) {
  const std::string outside = env.write_file(env.root() + "/outside/keep.txt", "precious");
  std::filesystem::create_directories(env.root() + "/outside/dir");
  env.write_file(env.root() + "/outside/dir/inner.txt", "also precious");
  env.write_file(data_dir() + "/config.json", "{}");
  env.write_file(data_dir() + "/logger/a/b/c.log", "log");
  std::filesystem::create_symlink(outside, data_dir() + "/link-to-file");
  // One link to a file outside and one to a directory outside, nested inside the data tree; the
  // reset must remove the links and leave their targets.
  std::filesystem::create_symlink(env.root() + "/outside/dir", data_dir() + "/logger/link-to-dir");
  app.dialogs.queue_answer(true);
  handle_menu_event(app.handle(), "reset_data");
  ASSERT_TRUE(dialogs_shown(2));
  // symlink_status does not follow links, so even a dangling link left at the path would count as
  // existing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(data_dir())));
  EXPECT_EQ(ScopedTestEnv::read_file(outside), "precious");
  EXPECT_EQ(ScopedTestEnv::read_file(env.root() + "/outside/dir/inner.txt"), "also precious");
  const std::vector<Shown> shown = app.dialogs.shown();
  EXPECT_EQ(shown[0].title, "Reset Data?");
  EXPECT_EQ(shown[0].text, "This will clear all local Agent data and configuration, restoring the initial state.");
  EXPECT_TRUE(shown[0].confirmation);
  EXPECT_EQ(shown[1].title, "Reset Data");
  EXPECT_EQ(shown[1].text, "Data reset successfully.");
  EXPECT_FALSE(shown[1].confirmation);
  // Reset talks only through dialogs; no event reaches the page.
  EXPECT_TRUE(app.shell.events().empty()) << "nothing goes to the page";
}

TEST_F(MenuActionsTest, ResetDataWhenTheDataDirectoryIsALinkRemovesOnlyTheLink) {
  env.write_file(env.root() + "/elsewhere/config.json", "{}");
  // The data directory is itself a link; only the link must go, and the target's config.json
  // stays.
  std::filesystem::create_symlink(env.root() + "/elsewhere", data_dir());
  app.dialogs.queue_answer(true);
  handle_menu_event(app.handle(), "reset_data");
  ASSERT_TRUE(dialogs_shown(2));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(data_dir())));
  EXPECT_EQ(ScopedTestEnv::read_file(env.root() + "/elsewhere/config.json"), "{}");
}

// A data directory that is a mount point of its own cannot itself go; emptying it is the whole reset.
TEST_F(MenuActionsTest, ResetDataOfADataDirectoryThatIsAMountPointEmptiesItAndSaysDone) {
  std::filesystem::create_directories(data_dir());
  testing::ScopedMounts mounts;
  // Skips the test where the process may not mount tmpfs.
  if (!mounts.tmpfs(data_dir())) GTEST_SKIP() << "this process may not mount: " << std::strerror(errno);
  env.write_file(data_dir() + "/config.json", "{}");
  env.write_file(data_dir() + "/logger/a.log", "log");
  app.dialogs.queue_answer(true);
  handle_menu_event(app.handle(), "reset_data");
  ASSERT_TRUE(dialogs_shown(2));
  EXPECT_EQ(app.dialogs.shown()[1].title, "Reset Data");
  EXPECT_EQ(app.dialogs.shown()[1].text, "Data reset successfully.");
  // The mount point cannot be removed, so it stays as an empty directory, and the reset still
  // reports success.
  EXPECT_TRUE(std::filesystem::is_directory(data_dir()));
  EXPECT_TRUE(std::filesystem::is_empty(data_dir()));
}

TEST_F(MenuActionsTest, ResetDataCancelledKeepsTheDataAndConfirmedWithoutDataStillSaysDone) {
  env.write_file(data_dir() + "/config.json", "{}");
  handle_menu_event(app.handle(), "reset_data");  // no answer queued: Cancel
  ASSERT_TRUE(dialogs_shown(1));
  // Waits 200 ms, then confirms that only the question was shown and the file survived.
  usleep(200 * 1000);
  EXPECT_EQ(app.dialogs.shown().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(data_dir() + "/config.json"));

  // The second run has no data directory at all, and the confirmed reset still says done.
  std::filesystem::remove_all(data_dir());
  app.dialogs.queue_answer(true);
  handle_menu_event(app.handle(), "reset_data");
  ASSERT_TRUE(dialogs_shown(3));
  EXPECT_EQ(app.dialogs.shown()[2].text, "Data reset successfully.");
}

// A reset that leaves anything says so and names it, in the language of its moment, never "done". What
// stays: a file system mounted in the data directory, whose files are not touched, where this process may
// mount; else a file in a folder without write permission.
TEST_F(MenuActionsTest, ResetDataThatLeavesSomethingNamesItInsteadOfSayingDone) {
  env.write_file(data_dir() + "/config.json", "{}");
  std::filesystem::create_directories(data_dir() + "/mnt");
  testing::ScopedMounts mounts;
  std::string stays;
  std::string locked;
  // A tmpfs mount is used where possible; otherwise, for a non-root user, a directory without
  // write permission, which root would ignore, so root without mount rights skips.
  if (mounts.tmpfs(data_dir() + "/mnt")) {
    stays = data_dir() + "/mnt";
    env.write_file(stays + "/keep", "kept");
  } else if (::geteuid() != 0) {
    locked = data_dir() + "/locked";
    stays = env.write_file(locked + "/stuck", "kept");
    // Mode 0500 allows read and search but not write, so "stuck" cannot be unlinked from "locked".
    ASSERT_EQ(::chmod(locked.c_str(), 0500), 0);
  } else {
    GTEST_SKIP() << "this process may not mount: " << std::strerror(errno);
  }
  const struct {
    const char* lang;
    std::string title, text;
  } cases[] = {
      {"en", "Reset Data", "Some data could not be removed:\n" + stays},
      {"zh", "重置数据", "部分数据未能删除：\n" + stays},
  };
  // Each run adds two dialogs, the question and the result, so n counts 2, then 4.
  std::size_t n = 0;
  for (const auto& c : cases) {
    lang::set_current_lang(c.lang);
    app.dialogs.queue_answer(true);
    handle_menu_event(app.handle(), "reset_data");
    ASSERT_TRUE(dialogs_shown(n += 2)) << c.lang;
    const Shown done = app.dialogs.shown().back();
    EXPECT_EQ(done.title, c.title);
    EXPECT_EQ(done.text, c.text);
    EXPECT_FALSE(done.confirmation);
  }
  // Restores write permission so the environment can remove the tree afterwards.
  if (!locked.empty()) ::chmod(locked.c_str(), 0700);
  EXPECT_FALSE(std::filesystem::exists(data_dir() + "/config.json"));
  EXPECT_TRUE(std::filesystem::exists(stays));
}

// However much stays, the message names only the first few, each cut to a length, and counts the rest.
TEST_F(MenuActionsTest, TheResetFailureMessageIsBounded) {
  // Two components of 200 characters each make this path far longer than the 300 characters a
  // named entry is cut to.
  const std::string long_path = data_dir() + "/" + std::string(200, 'a') + "/" + std::string(200, 'b') + "/m";
  const struct {
    const char* what;
    std::vector<std::string> mounts;
    std::vector<std::string> lines;  // after the heading; a line ending in "..." stands for its start
  } cases[] = {
      {"twelve mounts", [&] {
         std::vector<std::string> points;
         // Twelve mount points, more than the ten entries the message names.
         for (int i = 0; i < 12; ++i) points.push_back(data_dir() + "/m" + std::to_string(i));
         return points;
       }(),
       {}},
      {"a long path", {long_path}, {long_path.substr(0, 300) + "\u2026"}},
  };
  std::size_t shown = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedMounts mounts;
    for (const std::string& at : c.mounts) {
      std::filesystem::create_directories(at);
      // A skip inside the loop ends the whole test, not only this case.
      if (!mounts.tmpfs(at)) GTEST_SKIP() << "this process may not mount: " << std::strerror(errno);
    }
    app.dialogs.queue_answer(true);
    handle_menu_event(app.handle(), "reset_data");
    ASSERT_TRUE(dialogs_shown(shown += 2));
    std::istringstream text(app.dialogs.shown().back().text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Some data could not be removed:");
    lines.erase(lines.begin());
    // The order of the named entries is not fixed, so each line is only checked to be one of the
    // mounts; 12 minus 10 gives "(+2)".
    if (c.mounts.size() > 10) {
      ASSERT_EQ(lines.size(), 11u) << "10 names and the count of the rest";
      EXPECT_EQ(lines.back(), "\u2026 (+2)");
      for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_NE(std::find(c.mounts.begin(), c.mounts.end(), lines[i]), c.mounts.end()) << lines[i];
      }
    } else {
      EXPECT_EQ(lines, c.lines);
    }
  }
}

// The reset-done message takes the language anew: a change made while the question was open shows.
TEST_F(MenuActionsTest, ResetDoneComesInTheLanguageOfItsOwnMoment) {
  // Switches to Chinese inside confirm, while the question is still open, to show that the result
  // text is read afresh afterwards.
  class SwitchingDialogs : public testing::FakeDialogs {
   public:
    bool confirm(const std::string& title, const std::string& text) override {
      FakeDialogs::confirm(title, text);
      lang::set_current_lang("zh");
      return true;
    }
  } dialogs;
  AppHandle handle = app.handle();
  handle.dialogs = &dialogs;
  // Called directly on this thread, so the dialogs are complete when it returns.
  reset_data_worker(handle);
  const std::vector<Shown> shown = dialogs.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "Reset Data?");
  EXPECT_EQ(shown[1].title, "重置数据");
  EXPECT_EQ(shown[1].text, "数据已重置。");
}

TEST_F(MenuActionsTest, OpenDataDirectoryOpensItOrSaysItIsMissing) {
  // No data directory exists yet, so the message appears and the opener is not called.
  handle_menu_event(app.handle(), "open_config_dir");
  ASSERT_TRUE(dialogs_shown(1));
  EXPECT_EQ(app.dialogs.shown()[0].title, "Open Data Directory");
  EXPECT_EQ(app.dialogs.shown()[0].text, "The data directory does not exist. It may not have been initialized yet.");
  EXPECT_FALSE(app.dialogs.shown()[0].confirmation);
  EXPECT_TRUE(app.opener.opened().empty());

  std::filesystem::create_directories(data_dir());
  handle_menu_event(app.handle(), "app_open_config_dir");
  // The fake opener records each call as "path " followed by the path.
  EXPECT_EQ(app.opener.opened(), std::vector<std::string>{"path " + data_dir()});
  EXPECT_EQ(app.dialogs.shown().size(), 1u);
}

TEST_F(MenuActionsTest, AutostartToggleFlipsAndAnUnreadableStateEnables) {
  // Autostart starts disabled in the fake, so the first toggle enables it and both menus show it
  // checked.
  handle_menu_event(app.handle(), "autostart_toggle");
  EXPECT_TRUE(app.autostart.enabled());
  EXPECT_EQ(checked(*app.shell.tray_menu(), "autostart_toggle"), true);
  EXPECT_EQ(checked(*app.shell.app_menu(), "app_autostart_toggle"), true);
  handle_menu_event(app.handle(), "app_autostart_toggle");
  EXPECT_FALSE(app.autostart.enabled());
  EXPECT_EQ(checked(*app.shell.tray_menu(), "autostart_toggle"), false);

  // is_enabled fails: enable is asked for (and fails too here), the menus are still rebuilt.
  class UnreadableAutostart : public testing::FakeAutostart {
   public:
    // A failing read takes the enable branch of the toggle.
    Result<bool> is_enabled() override { return make_error("unreadable"); }
  } unreadable;
  AppHandle handle = app.handle();
  handle.autostart = &unreadable;
  const int sets = app.shell.tray_menu_sets();
  handle_menu_event(handle, "autostart_toggle");
  EXPECT_TRUE(unreadable.enabled());
  // The menus are rebuilt after the toggle whether or not the read succeeded, so the tray menu
  // count grows by one.
  EXPECT_EQ(app.shell.tray_menu_sets(), sets + 1);
}

TEST_F(MenuActionsTest, PreventSleepToggleWritesTheFlagAndTakesTheAssertionOnlyWithAServer) {
  // The prevent-sleep setting is kept as a flag file in the data directory.
  const std::string flag = data_dir() + "/prevent-sleep.flag";
  handle_menu_event(app.handle(), "prevent_sleep_toggle");
  EXPECT_TRUE(std::filesystem::exists(flag));
  // Without a running server, the toggle writes the flag but takes no keep-awake.
  EXPECT_EQ(app.keep_awake.held(), 0);
  EXPECT_EQ(checked(*app.shell.tray_menu(), "prevent_sleep_toggle"), true);
  handle_menu_event(app.handle(), "prevent_sleep_toggle");
  EXPECT_FALSE(std::filesystem::exists(flag));
  EXPECT_EQ(checked(*app.shell.tray_menu(), "prevent_sleep_toggle"), false);

  // With a server running, toggling on takes the keep-awake and toggling off releases it.
  run_server();
  handle_menu_event(app.handle(), "app_prevent_sleep_toggle");
  EXPECT_EQ(app.keep_awake.held(), 1);
  handle_menu_event(app.handle(), "prevent_sleep_toggle");
  EXPECT_EQ(app.keep_awake.held(), 0);
}

// Start and Stop hand their work to the workers of the page's own Start and Stop, whatever the server state.
TEST_F(MenuActionsTest, StartAndStopRunTheirFlows) {
  // StopWitnesses records whether the agents were stopped.
  testing::StopWitnesses agents;
  handle_menu_event(app.handle(), "app_stop");
  ASSERT_TRUE(app.shell.wait_for_event("server-status", 1, std::chrono::seconds(30)));
  // The closing menu rebuild follows "server-status" on the worker.
  ASSERT_TRUE(testing::eventually([&] { return app.shell.app_menu_sets() >= 2; }));
  EXPECT_TRUE(agents.stopped());

  // An agent known as installed whose command the login shell cannot find: the start fails as a start.
  app.shell.clear();
  env.set("SHELL", "/bin/sh");
  // The cache says installed, so the start goes to the login shell, which here is /bin/sh.
  set_installed_cache(true);
  handle_menu_event(app.handle(), "start");
  ASSERT_TRUE(app.shell.wait_for_event("server-status", 1, std::chrono::seconds(90)));
  ASSERT_TRUE(testing::eventually([&] { return app.shell.app_menu_sets() >= 2; }));
  // Clears the cache so later tests do not inherit it.
  set_installed_cache(std::nullopt);
  const std::vector<testing::RecordedEvent> events = app.shell.events();
  ASSERT_GE(events.size(), 2u);
  // The failure arrives as "install-error" with SERVER_START_FAILED, just before the final
  // "server-status".
  EXPECT_EQ(events[events.size() - 2].name, "install-error");
  EXPECT_EQ(events[events.size() - 2].payload, "\"SERVER_START_FAILED\"");
  EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Idle);
}

TEST_F(MenuActionsTest, QuitStopsTheServerBeforeAskingToExit) {
  testing::StopWitnesses agents;
  // Keep-awake is held before Quit, so its release by Quit can be seen.
  power::inner::prevent_sleep(app.handle());
  ASSERT_EQ(app.keep_awake.held(), 1);
  handle_menu_event(app.handle(), "app_quit");
  EXPECT_TRUE(APP_IS_QUITTING.load());
  // The flag is process-wide, so it is reset for later tests.
  APP_IS_QUITTING.store(false);
  EXPECT_EQ(app.keep_awake.held(), 0);
  EXPECT_TRUE(agents.stopped()) << "the stop came before the exit";
  EXPECT_EQ(app.shell.exit_code(), std::optional<int>(0));
}

TEST_F(MenuActionsTest, UnknownAndEmptyIdentifiersAreIgnored) {
  // "app_" and "app_app_" reduce to empty, and the others differ from every action in case or by a
  // trailing space, so no branch runs.
  for (const char* id : {"", "app_", "app_app_", "nothing", "Open", "open ", "app_Quit"}) {
    handle_menu_event(app.handle(), id);
  }
  EXPECT_TRUE(app.shell.events().empty());
  EXPECT_TRUE(app.shell.window_requests().empty());
  EXPECT_EQ(app.shell.tray_menu_sets(), 0);
  EXPECT_FALSE(app.shell.exit_code().has_value());
}

}  // namespace
}  // namespace orvello::menu
