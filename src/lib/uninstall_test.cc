/*
 * Exercises do_uninstall and launch_uninstall against a local fixture HTTP server and a fake
 * application whose shell records each page event as a line of text. SetUp points both probe bases
 * at the server, exports MARKER as a path the served scripts write to, and sets the installed
 * cache to true. Each test serves a shell script through serve(), runs an uninstallation and then
 * judges it by four things: the marker file, the event trace, the returned Status and the
 * installed cache. Tests that go through launch_uninstall wait for the closing event and for two
 * application-menu sets before they end, because the worker still uses the fakes after that event.
 */
#include "lib/uninstall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cdn_detect/cdn_detect.h"
#include "fake/fake_platform.h"
#include "fixtures/fake_agent/sandbox.h"
#include "fixtures/http_fixture.h"
#include "fixtures/page_trace.h"
#include "fixtures/recording_reply.h"
#include "fixtures/test_env.h"
#include "fixtures/tiny_disk.h"
#include "lang/lang.h"
#include "lib/detached_thread.h"
#include "lib/login_shell.h"
#include "lib/script_run.h"
#include "lib/tray_menu.h"
#include "menu/menu_actions.h"
#include "log/installer_log.h"

namespace orvello {
namespace {

using nlohmann::json;
using orvello::testing::FakeApp;
using orvello::testing::FixtureServer;
using orvello::testing::ScopedTestEnv;
using Trace = std::vector<std::string>;

// One string per page event, in the order sent, such as "step 1/3 Stopping server..." or "log
// bye".
Trace trace(const FakeApp& app) { return testing::page_trace(app.shell); }

// The lines that each run here sends before the script's own output when no server is running:
// steps one and two with their log lines. Tests compare the first kHead.size() entries of a trace
// with it.
const Trace kHead = {"step 1/3 Stopping server...", "log ==> Checking if Orvello is running...",
                     "log ==> Server is not running", "step 2/3 Running uninstaller...",
                     "log ==> Running uninstall script..."};

class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starting from true lets each test see the cache turn false on success and stay true on
    // failure.
    set_installed_cache(true);
    lang::set_current_lang("en");
    log::init_log_file();
    // Exported to the scripts as env.root() + "/ran", so a script that runs at all leaves a file
    // the test can look for.
    env.set("MARKER", marker());
    // Both public probes answer, so the script comes from the raw-file host.
    use_script_base(server.base());
    env.set("ORVELLO_PROBE1_BASE", server.base());
  }
  void TearDown() override {
    // AStalledDownloadIsANetworkError shortens the stall time to one second, so it is put back for
    // the tests that follow.
    set_download_stall_time_for_testing(kDownloadStallTime);
    // Clearing the cache, the busy state and the language returns them to the same starting
    // values, whatever the test changed.
    set_installed_cache(std::nullopt);
    set_tray_busy_state(TrayBusyState::Idle);
    lang::set_current_lang("en");
  }
  // Tests append "/gone" or "/cut" to the server's base, giving a source whose script is missing
  // or cut short.
  void use_script_base(const std::string& base) { env.set("ORVELLO_PROBE2_BASE", base); }
  // Installs the script at cdn_detect::kUninstallScriptPath on the fixture server, the path the
  // uninstaller downloads.
  void serve(const std::string& script) { server.add_file(cdn_detect::kUninstallScriptPath, script); }
  std::string marker() const { return env.root() + "/ran"; }

  ScopedTestEnv env;
  FixtureServer server;
  FakeApp app;
};

// The answer line is all the script reads: "n" keeps the configuration, "y" removes it. The steps keep
// their English labels in every language.
TEST_F(UninstallTest, TheAnswerLineReachesTheScriptAndTheRunEndsWithDone) {
  // cat copies the script's standard input into the marker, so the marker holds exactly the answer
  // line. One line on stdout and one on stderr show that both streams reach the page and the log.
  serve("cat > \"$MARKER\"\necho 'removing the agent'\necho 'a warning' >&2\nexit 0\n");
  // keep=true runs in "zh" and keep=false in "en", so the same kHead comparison shows that the
  // step labels do not follow the language.
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "keep" : "remove");
    app.shell.clear();
    // The previous round's success set the cache to false, so it is set to true again.
    set_installed_cache(true);
    lang::set_current_lang(keep ? "zh" : "en");
    Status done = do_uninstall(app.handle(), keep);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(ScopedTestEnv::read_file(marker()), keep ? "n\n" : "y\n");
    const Trace t = trace(app);
    // At least kHead, the two script lines and the two closing lines.
    ASSERT_GE(t.size(), kHead.size() + 4);
    EXPECT_EQ(Trace(t.begin(), t.begin() + kHead.size()), kHead);
    // The stdout and stderr lines may arrive in either order, so the middle part is sorted before
    // it is compared: "log a warning" sorts first.
    Trace output(t.begin() + kHead.size(), t.end() - 2);
    std::sort(output.begin(), output.end());
    EXPECT_EQ(output, (Trace{"log a warning", "log removing the agent"}));
    EXPECT_EQ(Trace(t.end() - 2, t.end()), (Trace{"step 3/3 Done", "log ==> Uninstallation complete!"}));
    EXPECT_EQ(installed_cache(), std::optional<bool>(false));
  }
  // Lines in the installer log carry a bracketed prefix, so the search starts at "] ".
  const std::string log_text = ScopedTestEnv::read_file(log::log_file_path());
  EXPECT_NE(log_text.find("] ==> Uninstallation complete!\n"), std::string::npos) << log_text;
  EXPECT_NE(log_text.find("] removing the agent\n"), std::string::npos) << log_text;
  // The downloaded script does not outlive the run.
  for (const auto& entry : std::filesystem::directory_iterator(env.tmp())) {
    EXPECT_EQ(entry.path().filename(), "orvello_install.log");
  }
}

// Piped into bash, a missing script would have run as an empty one and a cut one in part, both counted
// as a success. Downloaded first, neither runs.
TEST_F(UninstallTest, AFailedOrCutDownloadRunsNothingAndIsANetworkError) {
  std::string script = "touch \"$MARKER\"\n";
  // The touch comes first, so any part of the script that ran would create the marker. The 200
  // padding lines make the body long enough to be delivered only in part.
  for (int i = 0; i < 200; ++i) script += "# padding line " + std::to_string(i) + "\n";
  script += "exit 0\n";
  serve(script);
  const std::string refused = testing::refused_base();
  const struct {
    const char* what;
    std::string probe2_base;
    bool sources_down;
  } cases[] = {
      {"missing", server.base() + "/gone", false},
      {"cut short", server.base() + "/cut", false},
      {"no source answers", refused, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app.shell.clear();
    use_script_base(c.probe2_base);
    // In the last case every source base refuses connections, so neither a probe nor a mirror can
    // supply the script.
    if (c.sources_down) {
      for (const char* base : {"ORVELLO_PROBE1_BASE", "ORVELLO_DOWNLOAD_BASE", "ORVELLO_MIRROR2_BASE"}) {
        env.set(base, refused);
      }
    }
    Status done = do_uninstall(app.handle(), false);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "network_error");
    // A failed download runs nothing: no marker, no "Done" step, and the cache keeps true.
    EXPECT_FALSE(std::filesystem::exists(marker()));
    const Trace t = trace(app);
    EXPECT_EQ(Trace(t.begin(), t.begin() + kHead.size()), kHead);
    EXPECT_EQ(std::count(t.begin(), t.end(), "step 3/3 Done"), 0);
    EXPECT_EQ(installed_cache(), std::optional<bool>(true));
  }
  // Delivered whole, the same script runs.
  use_script_base(server.base());
  env.set("ORVELLO_PROBE1_BASE", server.base());
  ASSERT_TRUE(do_uninstall(app.handle(), false).ok());
  EXPECT_TRUE(std::filesystem::exists(marker()));
}

// A source that goes silent, before its answer or in the middle of the script, no longer keeps the page
// on "Running uninstaller..." for ever: after the stall time the download fails as a network failure.
TEST_F(UninstallTest, AStalledDownloadIsANetworkError) {
  // With a one-second stall time each case fails quickly. The 60-second wait below leaves wide
  // margin and fails the test instead of hanging it.
  set_download_stall_time_for_testing(std::chrono::seconds(1));
  std::string script = "touch \"$MARKER\"\n";
  for (int i = 0; i < 200; ++i) script += "# padding line " + std::to_string(i) + "\n";
  std::future<Status> done;
  FixtureServer unanswered, stalled;  // go first, releasing a download that would never end
  // hang_on makes the server accept the request and never answer. stall_on sends part of the body
  // and then goes silent.
  unanswered.hang_on(cdn_detect::kUninstallScriptPath);
  stalled.add_file(cdn_detect::kUninstallScriptPath, script);
  stalled.stall_on(cdn_detect::kUninstallScriptPath);
  for (const FixtureServer* source : {&unanswered, &stalled}) {
    const std::string what = source == &stalled ? "stalled mid-body" : "unanswered";
    app.shell.clear();
    use_script_base(source->base());
    // Runs on another thread so that a download that never ends shows as a wait_for time-out.
    done = std::async(std::launch::async, [this] { return do_uninstall(app.handle(), false); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << what << ": still downloading";
    const Status result = done.get();
    ASSERT_FALSE(result.ok()) << what;
    EXPECT_EQ(result.error(), "network_error") << what;
    EXPECT_FALSE(std::filesystem::exists(marker())) << what;
    EXPECT_EQ(installed_cache(), std::optional<bool>(true)) << what;
  }
}

// A full disk is not the network's fault, and the error says what it is.
TEST_F(UninstallTest, ADiskTooFullForTheScriptNamesTheCause) {
  // A 64 KiB filesystem used as TMPDIR cannot hold the 256 KiB script served below.
  testing::ScopedTinyDisk disk(env.root() + "/tiny", 64 * 1024);
  ASSERT_EQ(disk.error(), "");
  env.set("TMPDIR", disk.path());
  serve("touch \"$MARKER\"\n" + std::string(256 * 1024, '#') + "\nexit 0\n");
  const Status done = do_uninstall(app.handle(), false);
  ASSERT_FALSE(done.ok());
  // The message is the operating system's own "no space" text with its error number, not
  // "network_error".
  EXPECT_EQ(done.error(), "Could not save the uninstall script: No space left on device (os error 28)");
  EXPECT_FALSE(std::filesystem::exists(marker()));
  // The partly written script file is removed as well.
  EXPECT_TRUE(std::filesystem::is_empty(disk.path()));
}

TEST_F(UninstallTest, AFailedScriptGivesItsExitStatusAndKeepsTheCache) {
  // The first two scripts give exit statuses of 2 and 1. `kill -9 $$` kills the bash running the
  // script, so the error reports the signal instead of an exit status.
  const std::pair<const char*, const char*> cases[] = {
      {"echo failing\nexit 2\n", "Command failed with exit code: exit status: 2"},
      {"exit 1\n", "Command failed with exit code: exit status: 1"},
      {"kill -9 $$\n", "Command failed with exit code: signal: 9 (SIGKILL)"},
  };
  for (const auto& [script, error] : cases) {
    SCOPED_TRACE(script);
    app.shell.clear();
    serve(script);
    Status done = do_uninstall(app.handle(), false);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), error);
    const Trace t = trace(app);
    EXPECT_EQ(std::count(t.begin(), t.end(), "step 3/3 Done"), 0);
    EXPECT_EQ(std::count(t.begin(), t.end(), "log ==> Uninstallation complete!"), 0);
    // A failed script leaves the cache at true and sends neither of the closing lines.
    EXPECT_EQ(installed_cache(), std::optional<bool>(true));
  }
}

TEST_F(UninstallTest, BashThatCannotBeStartedGivesTheSystemsError) {
  serve("touch \"$MARKER\"\n");
  // PATH then holds only a link to curl, so a PATH lookup for bash fails while one for curl still
  // succeeds.
  std::filesystem::create_directories(env.root() + "/bin");
  std::filesystem::create_symlink("/usr/bin/curl", env.root() + "/bin/curl");
  env.set("PATH", env.root() + "/bin");
  Status done = do_uninstall(app.handle(), false);
  ASSERT_FALSE(done.ok());
  // The error is the operating system's text for the failed start, and nothing of the script runs.
  EXPECT_EQ(done.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

// Uninstalling an agent that is not installed still runs the script; the launcher marks itself busy
// until its worker ends and sends no "server-status".
TEST_F(UninstallTest, LaunchSendsItsEventsInOrderAndClearsTheBusyState) {
  // The script waits for the test's word, so the busy state can be seen while it runs.
  serve("for i in $(seq 600); do [ -e \"$MARKER.go\" ] && break; sleep 0.05; done\necho bye\n");
  // With the cache at false the agent counts as not installed, yet the script still runs.
  set_installed_cache(false);
  // The tray lets the test read the third menu entry while the run is busy and after it ends.
  ASSERT_TRUE(app.shell.create_tray("main", "png", {}).ok());
  ::testing::internal::CaptureStderr();
  launch_uninstall(app.handle(), true);
  ASSERT_TRUE(app.shell.wait_for_event("install-log", 3));  // up to "==> Running uninstall script..."
  EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Busy);
  ASSERT_TRUE(app.shell.tray_menu().has_value());
  // While busy, the third tray entry reads "Starting..." and is disabled.
  EXPECT_EQ(app.shell.tray_menu()->at(2).text, "Starting...");
  EXPECT_FALSE(app.shell.tray_menu()->at(2).enabled);
  // The script polls for this file every 0.05 s for at most 600 rounds (30 s), so writing it lets
  // the run finish.
  env.write_file(marker() + ".go", "");
  ASSERT_TRUE(app.shell.wait_for_event("uninstall-success"));
  // The closing rebuild follows the event on the worker: the tray first, the application menu last. The
  // worker reads and sets the fakes until then, so the test may not end sooner.
  ASSERT_TRUE(testing::eventually([&] { return app.shell.app_menu_sets() >= 2; }));
  EXPECT_EQ(app.shell.tray_menu()->at(2).text, "Start");
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Idle);
  const Trace t = trace(app);
  // The full trace: start-uninstall with a null payload, kHead, the script's "bye", the two
  // closing lines and uninstall-success. No server-status appears anywhere in it.
  Trace expected = {"start-uninstall null"};
  expected.insert(expected.end(), kHead.begin(), kHead.end());
  expected.insert(expected.end(), {"log bye", "step 3/3 Done", "log ==> Uninstallation complete!",
                                   "uninstall-success null"});
  EXPECT_EQ(t, expected);
  // A successful run writes no "Uninstall error" to standard error.
  EXPECT_EQ(stderr_text.find("Uninstall error"), std::string::npos);
}

TEST_F(UninstallTest, AFailedLaunchReportsTheErrorOnStandardErrorAndToThePage) {
  // The second probe base has no script under "/gone", so the download fails as network_error.
  use_script_base(server.base() + "/gone");
  ::testing::internal::CaptureStderr();
  launch_uninstall(app.handle(), false);
  ASSERT_TRUE(app.shell.wait_for_event("uninstall-error"));
  // The closing rebuild follows the event on the worker: busy, then closed.
  ASSERT_TRUE(testing::eventually([&] { return app.shell.app_menu_sets() >= 2; }));
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(stderr_text.find("Uninstall error: network_error\n"), std::string::npos) << stderr_text;
  const Trace t = trace(app);
  EXPECT_EQ(t.front(), "start-uninstall null");
  // The error event carries the error text as a JSON string.
  EXPECT_EQ(t.back(), "uninstall-error \"network_error\"");
  EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Idle);
  // rfind(..., 0) == 0 tests for a prefix, so this checks that no event name starts with
  // "server-status".
  for (const std::string& line : t) EXPECT_NE(line.rfind("server-status", 0), 0u) << line;
}

TEST_F(UninstallTest, WithoutAThreadTheStarterReportsTheErrorAndLeavesTheMenusUsable) {
  ASSERT_TRUE(app.shell.create_tray("main", "png", {}).ok());
  app.shell.clear();
  // With spawning failed, launch_uninstall reports its error before it returns, so the trace and
  // stderr are complete at once and nothing needs waiting for.
  set_spawn_failure_for_testing(true);
  ::testing::internal::CaptureStderr();
  launch_uninstall(app.handle(), false);
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  // Reset straight after the call, so thread spawning works normally again for the code that
  // follows.
  set_spawn_failure_for_testing(false);
  EXPECT_EQ(trace(app), (Trace{"start-uninstall null", "uninstall-error \"failed to spawn thread\""}));
  EXPECT_NE(stderr_text.find("Uninstall error: failed to spawn thread\n"), std::string::npos) << stderr_text;
  EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Idle);
  EXPECT_EQ(app.shell.tray_menu()->at(2).text, "Start");
  // Two tray rebuilds: one when the busy state is set and one when it is cleared after the failed
  // spawn.
  EXPECT_EQ(app.shell.tray_menu_sets(), 2) << "busy, then closed";
}

TEST_F(UninstallTest, TheCommandStartsAnUninstallationWithKeepConfig) {
  serve("cat > \"$MARKER\"\n");
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    app.shell.clear();
    // The command's keepConfig flag reaches the script as its answer line, "n" for keep and "y"
    // for remove.
    auto reply = testing::invoke(app.handle(), "uninstall_orvello", {{"keepConfig", keep}});
    ASSERT_TRUE(reply->resolved()) << reply->text();
    // The reply resolves to null at once. The result comes later as the uninstall-success event.
    EXPECT_EQ(reply->text(), "null");
    ASSERT_TRUE(app.shell.wait_for_event("uninstall-success"));
    // Waiting for the closing menu rebuild keeps the next round from starting while the worker
    // still uses the fakes.
    ASSERT_TRUE(testing::eventually([&] { return app.shell.app_menu_sets() >= 2; }));
    EXPECT_EQ(ScopedTestEnv::read_file(marker()), keep ? "n\n" : "y\n");
  }
}

// One script at a time: a request that arrives while an uninstallation runs, from the page or from the
// menu, is only written to the installer log, and Uninstall is off in the menus meanwhile.
TEST_F(UninstallTest, ASecondRequestWhileOneRunsOnlyWritesALogLine) {
  const std::string started = marker() + ".started";
  const std::string release = marker() + ".release";
  // cat >> appends, so a second run of the script would add another answer line. The script then
  // creates the .started file and waits until the .release file exists.
  serve("cat >> \"$MARKER\"\n: > \"$MARKER.started\"\nwhile [ ! -e \"$MARKER.release\" ]; do sleep 0.05; done\n");
  ASSERT_TRUE(app.shell.create_tray("main", "png", {}).ok());
  // Reads the tray entry with id "uninstall". If no such entry exists, the test fails.
  const auto uninstall_enabled = [&] {
    const std::optional<MenuModel> menu = app.shell.tray_menu();
    for (const MenuEntry& e : menu.value_or(MenuModel{})) {
      if (e.id == "uninstall") return e.enabled;
    }
    ADD_FAILURE() << "no Uninstall item";
    return false;
  };
  // Counts the "request ignored" lines in the installer log. Each search resumes one character
  // past the last match, so every line is counted once.
  const auto ignored_lines = [] {
    const std::string text = ScopedTestEnv::read_file(log::log_file_path());
    int n = 0;
    for (std::size_t at = 0; (at = text.find("] [uninstall] an uninstallation is already running; request ignored\n",
                                             at)) != std::string::npos;
         ++at) {
      ++n;
    }
    return n;
  };

  launch_uninstall(app.handle(), /*keep_config=*/false);
  // Once .started exists, the first script has taken its answer and is waiting, so the
  // uninstallation is known to be running.
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(started); }, std::chrono::seconds(30)));
  EXPECT_TRUE(uninstall_running());
  EXPECT_FALSE(uninstall_enabled());

  struct Second {
    const char* what;
    std::function<void()> ask;
  };
  // The same refusal is checked for the three ways a request can arrive: the page's command, the
  // menu's confirmed Uninstall, and a direct launch.
  const Second seconds[] = {
      {"the page's command",
       [&] {
         auto reply = testing::invoke(app.handle(), "uninstall_orvello", {{"keepConfig", true}});
         EXPECT_EQ(reply->text(), "null");
       }},
      {"the menu's Uninstall, confirmed",
       [&] {
         // The queued answer is never used: shown() below must stay empty, since the worker
         // refuses before it asks.
         app.dialogs.queue_answer(true);
         menu::uninstall_confirm_worker(app.handle());
       }},
      {"a second launch", [&] { launch_uninstall(app.handle(), /*keep_config=*/true); }},
  };
  int asked = 0;
  for (const Second& second : seconds) {
    SCOPED_TRACE(second.what);
    second.ask();
    // Each refused request adds exactly one log line, so the count goes 1, 2, 3.
    EXPECT_EQ(ignored_lines(), ++asked);
    const std::vector<std::string> names = app.shell.event_names();
    // Only the first request ever sent start-uninstall.
    EXPECT_EQ(std::count(names.begin(), names.end(), "start-uninstall"), 1);
    EXPECT_TRUE(app.dialogs.shown().empty()) << "no question for a request that would be ignored";
  }

  // Creating the release file ends the first script's loop.
  std::ofstream(release).close();
  ASSERT_TRUE(app.shell.wait_for_event("uninstall-success", 1, std::chrono::seconds(30)));
  ASSERT_TRUE(testing::eventually([&] { return app.shell.app_menu_sets() >= 2; }));
  // Exactly one GET for the script across all four requests.
  const std::vector<testing::SeenRequest> seen = server.requests();
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                          [](const testing::SeenRequest& r) {
                            return r.method == "GET" && r.path == cdn_detect::kUninstallScriptPath;
                          }),
            1)
      << "one script fetched";
  // The first request had keep_config false, so the only answer line is "y".
  EXPECT_EQ(ScopedTestEnv::read_file(marker()), "y\n") << "the first request's answer alone";
  EXPECT_FALSE(uninstall_running());
  // The worker's closing rebuild turns Uninstall back on after the event, so the test polls for
  // it.
  EXPECT_TRUE(testing::eventually([&] { return uninstall_enabled(); }));
}

}  // namespace
}  // namespace orvello
