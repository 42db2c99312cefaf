// The install, reinstall and start flows end to end: a real install script from a server on 127.0.0.1,
// the fake agent started through the login shell, and the events, busy state, menus and keep-awake that
// the page and the desktop see.
#include "lib/workers.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "fake/fake_platform.h"
#include "fixtures/fake_agent/sandbox.h"
#include "fixtures/http_fixture.h"
#include "lib/app.h"
#include "lib/commands.h"
#include "lib/install_params.h"
#include "lib/login_shell.h"
#include "lib/server.h"
#include "lib/tray_menu.h"
#include "log/installer_log.h"
#include "menu/menu_actions.h"
#include "power/power.h"

namespace orvello {
namespace {

using nlohmann::json;
using Trace = std::vector<std::string>;

// Keeps the handler's answer as one string: a resolved JSON as it came, a rejection with a
// "rejected: " prefix, so a single comparison tells them apart.
class NullReply : public CommandReply {
 public:
  void resolve(std::string json) override { answer = json; }
  void reject(std::string error) override { answer = "rejected: " + error; }
  std::string answer;
};

// Runs each flow against a sandbox whose install script a local HTTP fixture serves, and a fake
// platform with a tray. The installed cache, keep-awake, busy state, install params and log file
// are process-wide, so they are reset before and after every test.
class FlowTest : public ::testing::Test {
 protected:
  // agent_on_path is passed to the sandbox; InstalledFlowTest sets it to true.
  explicit FlowTest(bool agent_on_path = false) : sandbox_(agent_on_path) {}
  void SetUp() override {
    log::close_log_file_for_testing();
    log::init_log_file();
    // With no cached state, the start flow looks for the agent itself unless a test sets the
    // cache.
    set_installed_cache(std::nullopt);
    // Keep-awake released and its setting off, so the counts on fake_.keep_awake come only from
    // this test's flow.
    power::inner::allow_sleep(fake_.handle());
    PREVENT_SLEEP_ENABLED = false;
    set_tray_busy_state(TrayBusyState::Idle);
    server_.add_file("/install.sh", sandbox_.install_script());
    // Exits with 1, which the flows report as "install.sh exited with code 1".
    server_.add_file("/fail.sh", "echo 'no luck'\nexit 1\n");
    use_script("/install.sh");
    // The tray must exist for tray_item and for the closing menu rebuilds to have a menu to set.
    ASSERT_TRUE(fake_.shell.create_tray("main", "png", {}).ok());
  }
  void TearDown() override {
    // Stops any agent a test started, so its process does not carry into the next test.
    do_stop_server();
    set_installed_cache(std::nullopt);
    set_install_params({});
    power::inner::allow_sleep(fake_.handle());
    PREVENT_SLEEP_ENABLED = false;
    set_tray_busy_state(TrayBusyState::Idle);
    log::close_log_file_for_testing();
  }
  // Brand, command and script URL; only the script path differs between tests.
  void use_script(const std::string& path) { set_install_params({"brand", "cmd", server_.url(path)}); }

  // Runs a command as the page would and waits for the flow's closing "server-status".
  void run_command(const char* name) {
    auto reply = std::make_shared<NullReply>();
    ASSERT_TRUE(invoke_handler(fake_.handle(), name, json::object(), reply));
    // A command answers "null" at once; the flow's outcome reaches the page only as events.
    EXPECT_EQ(reply->answer, "null") << name << " answers at once";
    // The starter sets the busy state before it hands the work to the worker thread.
    EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Busy) << name;
    // The closing steps send the first "server-status". The wait is long because a real script
    // runs.
    ASSERT_TRUE(fake_.shell.wait_for_event("server-status", 1, std::chrono::seconds(60))) << name;
    // The closing menu rebuild follows the event on the worker.
    ASSERT_TRUE(testing::eventually([&] { return fake_.shell.app_menu_sets() >= 2; }));
  }

  // The page's view: "step N/T", "log <text>" for the launcher's own lines, and "<event> <payload>".
  Trace trace() const {
    Trace out;
    for (const testing::RecordedEvent& e : fake_.shell.events()) {
      const json payload = json::parse(e.payload);
      // Steps become "step N/T". In the expected traces the installation counts 1/4 to 4/4, and
      // the server start shows as 5/5.
      if (e.name == "install-step") {
        out.push_back("step " + std::to_string(payload["step"].get<int>()) + "/" +
                      std::to_string(payload["total"].get<int>()));
      } else if (e.name == "install-log") {
        // Of the log lines, only the log-file notice and "[error]" lines are kept, so the traces
        // do not depend on the script's own output.
        const std::string line = payload.get<std::string>();
        if (line.starts_with("==> Log file")) out.push_back("log ==> Log file");
        if (line.starts_with("[error]")) out.push_back("log " + line);
      } else {
        // Other events keep their JSON payload as sent, for example install-error with a quoted
        // string.
        out.push_back(e.name + " " + e.payload);
      }
    }
    return out;
  }
  // A copy: tray_menu() hands out the menu by value.
  MenuEntry tray_item(std::size_t index) const { return fake_.shell.tray_menu()->at(index); }

  testing::AgentSandbox sandbox_;
  testing::FixtureServer server_;
  testing::FakeApp fake_;
};

// retry_install forgets the cache and runs a forced installation, so a cache at true changes
// nothing. The expected trace is four install steps, the start step, success, then the closing
// status.
TEST_F(FlowTest, RetryInstallInstallsStartsAndKeepsAwake) {
  set_installed_cache(true);  // the installation is forced whatever the cache says
  ::testing::internal::CaptureStderr();
  run_command("retry_install");
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(trace(), (Trace{"log ==> Log file", "step 1/4", "step 2/4", "step 3/4", "step 4/4", "step 5/5",
                            "install-success true", "server-status true"}));
  // A successful flow wrote no line containing "error" to standard error.
  EXPECT_EQ(stderr_text.find("error"), std::string::npos) << stderr_text;
  EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Idle);
  EXPECT_TRUE(find_active_server());
  // reinstall_worker calls prevent_sleep without checking PREVENT_SLEEP_ENABLED, which SetUp left
  // false.
  EXPECT_EQ(fake_.keep_awake.held(), 1) << "always after a reinstallation, the setting being off";
  // The reinstall worker turns start at login on only when it was off and an autostart handle
  // exists.
  EXPECT_TRUE(fake_.autostart.enabled()) << "start at login is turned on when it was off";
  EXPECT_EQ(installed_cache(), true);
  // Tray index 2 is Start and 3 is Stop; the closing steps rebuild them after the state went idle.
  EXPECT_TRUE(tray_item(3).enabled) << "Stop is usable again once idle";
  EXPECT_FALSE(tray_item(2).enabled) << "Start is not, with a server running";
}

// A failed installation writes its line to standard error with the "Reinstall error: " prefix
// before install-error is sent. The status is false because no server started.
TEST_F(FlowTest, AFailedRetryReportsOnStandardErrorThenInstallErrorThenStatus) {
  use_script("/fail.sh");
  set_installed_cache(true);
  ::testing::internal::CaptureStderr();
  run_command("retry_install");
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(stderr_text.find("Reinstall error: install.sh exited with code 1\n"), std::string::npos) << stderr_text;
  EXPECT_EQ(trace(), (Trace{"log ==> Log file", "step 1/4", "step 2/4", "step 3/4",
                            R"(install-error "install.sh exited with code 1")", "server-status false"}));
  EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Idle);
  // No keep-awake was ever created, since prevent_sleep follows only a successful start.
  EXPECT_EQ(fake_.keep_awake.created(), 0);
  EXPECT_FALSE(fake_.autostart.enabled());
  // The starter cleared the cache before the worker ran, and the failed installation left it
  // cleared.
  EXPECT_EQ(installed_cache(), std::nullopt) << "the retry forgot the cached state";
  EXPECT_TRUE(tray_item(2).enabled) << "Start is usable again after the error";
}

// false is not "known installed", so the start worker installs first. The installation reports
// true, which makes installed_now true, and the worker sends install-success.
TEST_F(FlowTest, StartWithTheCacheAtFalseInstallsFirstAndSaysSo) {
  set_installed_cache(false);
  run_command("start_server");
  EXPECT_EQ(trace(), (Trace{"log ==> Log file", "step 1/4", "step 2/4", "step 3/4", "step 4/4", "step 5/5",
                            "install-success true", "server-status true"}));
  // PREVENT_SLEEP_ENABLED is false, so the start worker skips prevent_sleep.
  EXPECT_EQ(fake_.keep_awake.created(), 0) << "a start keeps awake only with the setting on";
  // launch_start_server_worker has no autostart call.
  EXPECT_FALSE(fake_.autostart.enabled()) << "a start never touches start at login";
}

// With this mode the agent fails to start: the installation succeeds, then do_start_server fails
// with SERVER_START_FAILED.
TEST_F(FlowTest, AStartThatFailsAfterAnInstallationLeavesTheCacheInstalled) {
  sandbox_.env().set("FAKE_AGENT_MODE", "exit");
  ::testing::internal::CaptureStderr();
  run_command("start_server");
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(stderr_text.find("Start error: SERVER_START_FAILED\n"), std::string::npos) << stderr_text;
  EXPECT_EQ(trace(), (Trace{"log ==> Log file", "step 1/4", "step 2/4", "step 3/4", "step 4/4", "step 5/5",
                            "log [error] SERVER_START_FAILED", R"(install-error "SERVER_START_FAILED")",
                            "server-status false"}));
  // The failed start does not clear the state the successful installation set.
  EXPECT_EQ(installed_cache(), true);

  // The next start only starts.
  sandbox_.env().unset("FAKE_AGENT_MODE");
  // Cleared so that the next trace holds only the second start.
  fake_.shell.clear();
  run_command("start_server");
  // With the cache at true the second start skips installation: no log-file line, no install
  // steps, no install-success, only the start step and the status.
  EXPECT_EQ(trace(), (Trace{"step 5/5", "server-status true"}));
}

// Four starters are called while the first installation is blocked. Each later one finds the gate
// held, logs its refusal and still answers null, and only one script is fetched.
TEST_F(FlowTest, AnInstallAskedForTwiceOrMixedWithOtherFlowsRunsOneScript) {
  // The script waits for the test, so the second requests come while the first installation runs.
  const std::string release = sandbox_.home() + "/release";
  // It fails in the end, so no server start (and no port of the agent's) is part of the test.
  server_.add_file("/slow.sh", "echo 'installing slowly'\nwhile [ ! -e '" + release + "' ]; do sleep 0.05; done\nexit 1\n");
  use_script("/slow.sh");
  // start_server takes the same gate as the installations, so it is refused as well.
  for (const char* name : {"retry_install", "retry_install", "reinstall", "start_server"}) {
    auto reply = std::make_shared<NullReply>();
    ASSERT_TRUE(invoke_handler(fake_.handle(), name, json::object(), reply));
    EXPECT_EQ(reply->answer, "null") << name;
  }
  // Waits until the script's first line reaches the page, so the release below comes while the
  // first installation is running.
  ASSERT_TRUE(testing::eventually(
      [&] {
        for (const testing::RecordedEvent& e : fake_.shell.events()) {
          if (e.name == "install-log" && e.payload == "\"installing slowly\"") return true;
        }
        return false;
      },
      std::chrono::seconds(30)));
  // The file ends the script's loop; the script then exits with 1, and the flow ends with
  // install-error.
  std::ofstream(release).close();
  ASSERT_TRUE(fake_.shell.wait_for_event("server-status", 1, std::chrono::seconds(60)));
  ASSERT_TRUE(testing::eventually([&] { return fake_.shell.app_menu_sets() >= 2; }));
  int fetched = 0;
  // Counts only GETs of /slow.sh; a second installation would have fetched it again.
  for (const testing::SeenRequest& r : server_.requests()) fetched += r.method == "GET" && r.path == "/slow.sh";
  EXPECT_EQ(fetched, 1) << "one script ran";
  EXPECT_EQ(trace(), (Trace{"log ==> Log file", "step 1/4", "step 2/4", "step 3/4",
                            R"(install-error "install.sh exited with code 1")", "server-status false"}));
  std::ifstream in(log::log_file_path());
  const std::string log_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each refused request is logged under its own request name in brackets.
  for (const char* line : {"] [retry_install] an installation is already running; request ignored\n",
                           "] [reinstall] an installation is already running; request ignored\n",
                           "] [start] an installation is already running; request ignored\n"}) {
    EXPECT_NE(log_text.find(line), std::string::npos) << line;
  }
}

// A page loaded after the flow gets the history the worker began. The start-up's state, emitted
// first by the test, is replaced by the installation's state with starting true.
TEST_F(FlowTest, APageLoadedAfterAFailedRetryIsHandedTheInstallationFromItsStart) {
  // The start-up's state as the page first saw it, with has_install_params true.
  fake_.shell.emit("initial-state", R"({"has_install_params":true,"installed":false,"network_error":false,"server_running":false,"starting":false})");
  use_script("/fail.sh");
  run_command("retry_install");
  const std::vector<testing::RecordedEvent> kept = fake_.shell.page_history();
  ASSERT_FALSE(kept.empty());
  // reinstall_worker sets only starting on a fresh InitialState, so has_install_params and the
  // rest keep their defaults.
  EXPECT_EQ(kept.front().name + " " + kept.front().payload,
            R"(initial-state {"has_install_params":false,"installed":false,"network_error":false,"server_running":false,"starting":true})")
      << "the start-up's state is replaced by the installation's";
  Trace rest;
  bool script_line = false;
  // Index 0 is the initial-state checked above. Log lines are dropped from the trace but still
  // searched for the script's "no luck".
  for (std::size_t i = 1; i < kept.size(); ++i) {
    if (kept[i].name == "install-log") {
      script_line = script_line || kept[i].payload == "\"no luck\"";
      continue;
    }
    rest.push_back(kept[i].name == "install-step" ? "install-step" : kept[i].name + " " + kept[i].payload);
  }
  EXPECT_TRUE(script_line) << "the script's output is kept";
  EXPECT_EQ(rest, (Trace{"install-step", "install-step", "install-step", R"(install-error "install.sh exited with code 1")",
                         "server-status false"}));
}

// The agent is already present in the sandbox, so a start can find it installed without running a
// script.
class InstalledFlowTest : public FlowTest {
 protected:
  InstalledFlowTest() : FlowTest(/*agent_on_path=*/true) {}
};

// With no cache, the start worker runs do_install_inner without force. It finds the agent and
// reports false, so no script is fetched and no install-success is sent.
TEST_F(InstalledFlowTest, StartWithAnAbsentCacheFindsTheAgentInstalledAndOnlyStarts) {
  PREVENT_SLEEP_ENABLED = true;
  run_command("start_server");
  EXPECT_EQ(trace(), (Trace{"log ==> Log file", "step 5/5", "server-status true"}));
  EXPECT_EQ(server_.requests().size(), 0u) << "no script was fetched";
  // The setting is on, so the start worker calls prevent_sleep after the successful start.
  EXPECT_EQ(fake_.keep_awake.held(), 1) << "the setting is on";
}

// With the cache at true, the history begins with installed true, starting true and server_running
// false, because no server ran when the start began.
TEST_F(InstalledFlowTest, APageLoadedDuringAStartIsToldTheStartRuns) {
  set_installed_cache(true);
  run_command("start_server");
  const std::vector<testing::RecordedEvent> kept = fake_.shell.page_history();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.front().name + " " + kept.front().payload,
            R"(initial-state {"has_install_params":false,"installed":true,"network_error":false,"server_running":false,"starting":true})");
  EXPECT_EQ(kept.back().name + " " + kept.back().payload, "server-status true") << "which ends it";
}

TEST_F(InstalledFlowTest, KeepAwakeFollowsTheSettingForStartsButNotForReinstalls) {
  set_installed_cache(true);
  run_command("start_server");
  EXPECT_EQ(trace(), (Trace{"step 5/5", "server-status true"}));
  EXPECT_EQ(fake_.keep_awake.created(), 0);

  // A stop, then a reinstall with the setting still off: awake again.
  fake_.shell.clear();
  // Called directly rather than as a command; its worker also ends with the closing steps.
  launch_stop_server(fake_.handle());
  ASSERT_TRUE(fake_.shell.wait_for_event("server-status"));
  // The stop worker rebuilds the menus after its event; it must be done before the counts are reset.
  ASSERT_TRUE(testing::eventually([&] { return fake_.shell.app_menu_sets() >= 2; }));
  // Cleared only after the stop's menu rebuild, so no late set from the stop is counted against
  // the reinstall.
  fake_.shell.clear();
  run_command("reinstall");
  // The reinstall holds keep-awake even though the setting is still off.
  EXPECT_EQ(fake_.keep_awake.held(), 1);

  // Quit releases it and stops the server; the exit handling finds nothing left to do.
  ASSERT_TRUE(find_active_server());
  menu::handle_menu_event(fake_.handle(), "quit");
  // Quit releases keep-awake at once, while the server stops afterwards, hence the wait below.
  EXPECT_EQ(fake_.keep_awake.held(), 0);
  EXPECT_EQ(fake_.shell.exit_code(), 0);
  ASSERT_TRUE(testing::eventually([] { return !find_active_server(); }));
  on_exit(fake_.handle());
  // created() counts over the whole test: one keep-awake, from the reinstall, and on_exit creates
  // no other.
  EXPECT_EQ(fake_.keep_awake.created(), 1);
  // Quit set APP_IS_QUITTING; it is reset here so that later tests do not start with it set.
  APP_IS_QUITTING = false;
}

}  // namespace
}  // namespace orvello
