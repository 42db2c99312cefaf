// The start-up worker's rows run for real: the installed check and the server start through the login
// shell of a private HOME, the install script from a server on 127.0.0.1, the script host's probe.
#include "lib/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "fake/fake_platform.h"
#include "fixtures/fake_agent/sandbox.h"
#include "fixtures/fake_agent/loopback_http.h"
#include "fixtures/scoped_mounts.h"
#include "fixtures/test_env.h"
#include "lib/flow_gate.h"
#include "lib/initial_state.h"
#include "lib/install_params.h"
#include "lib/login_shell.h"
#include "lib/process_args.h"
#include "lib/server.h"
#include "lib/tray_menu.h"
#include "log/installer_log.h"
#include "power/power.h"

namespace orvello {
namespace {

using nlohmann::json;
using Trace = std::vector<std::string>;

// The start-up worker's three switches, all off by default; each test names only the ones it sets.
struct Flags {
  bool resume = false, start = false, force = false;
};

// Each test gets an agent sandbox (installed or not), a fake app, and two loopback HTTP servers on
// one private address. One server serves the script on a free port; the other, on port 80, answers
// the origin probe. SetUp and TearDown reset every process-wide value the worker reads or sets:
// install parameters, the installed cache, the sleep guard, the tray state and the network error.
// Without this, one test's values would leak into the next.
class StartupTest : public ::testing::Test {
 protected:
  explicit StartupTest(bool installed) : sandbox_(installed) {}
  void SetUp() override {
    // Closed first so that each test's worker opens the installer log itself.
    log::close_log_file_for_testing();
    set_installed_cache(std::nullopt);
    set_install_params({});
    power::inner::allow_sleep(fake_.handle());
    PREVENT_SLEEP_ENABLED = false;
    set_tray_busy_state(TrayBusyState::Idle);
    NETWORK_ERROR_CACHE = false;
    script_host_.add_file("/install.sh", sandbox_.install_script());
    // The tray comes with its first menu, which is the first of the sets tray_menu_sets counts.
    ASSERT_TRUE(fake_.shell.create_tray("main", "png", {}).ok());
  }
  void TearDown() override {
    // Stops any agent a test started, so none outlives its test.
    do_stop_server();
    set_installed_cache(std::nullopt);
    set_install_params({});
    set_process_args({});
    power::inner::allow_sleep(fake_.handle());
    PREVENT_SLEEP_ENABLED = false;
    set_tray_busy_state(TrayBusyState::Idle);
    NETWORK_ERROR_CACHE = false;
    log::close_log_file_for_testing();
  }

  // Runs the worker to its end with the command line naming `script_url` when given, and a brand name
  // when asked.
  void run(Flags flags, std::optional<std::string> script_url, bool brand = true) {
    std::vector<std::string> args = {"orvello-launcher"};
    // Without a script URL the worker makes no probe and reports no network error, as in the tests
    // passing std::nullopt.
    if (script_url) args.push_back("--script-url=" + *script_url);
    // The brand name is what gives the worker named install parameters; with a script URL alone
    // initial-state reports none.
    if (brand) args.push_back("--brand-name=Orvello");
    set_process_args(args);
    startup_worker(fake_.handle(), flags.resume, flags.start, flags.force);
  }
  // Reduces the recorded events to a comparable trace: install steps become "step n/total", only
  // the resume and error lines of the install log are kept, and any other event becomes its name
  // and raw payload.
  Trace trace() const {
    Trace out;
    for (const testing::RecordedEvent& e : fake_.shell.events()) {
      if (e.name == "install-step") {
        const json p = json::parse(e.payload);
        out.push_back("step " + std::to_string(p["step"].get<int>()) + "/" + std::to_string(p["total"].get<int>()));
      } else if (e.name == "install-log") {
        const std::string line = json::parse(e.payload).get<std::string>();
        if (line.starts_with("==> Resuming") || line.starts_with("[error]")) out.push_back("log " + line);
      } else {
        out.push_back(e.name + " " + e.payload);
      }
    }
    return out;
  }
  // True only when exactly Show and then Focus were requested, the pair the worker sends when it
  // brings the window forward.
  bool window_brought_forward() const {
    return fake_.shell.window_requests() == std::vector<WindowRequest>{WindowRequest::Show, WindowRequest::Focus};
  }
  std::string installer_log() const { return testing::read_text(sandbox_.tmp() + "/orvello_install.log"); }
  // The script's URL on a host whose origin answers the probe (port 80 of a private loopback address).
  std::string answered_script_url() {
    // Binding port 80 needs privilege; without it the test is marked failed here, yet the URL is
    // still returned.
    if (!origin_.ok()) ADD_FAILURE() << "cannot listen on " << address_ << ":80 (needs the privilege for port 80)";
    return script_host_.url("/install.sh");
  }

  testing::AgentSandbox sandbox_;
  // One address for both servers, so the probe of the script URL's origin reaches origin_ on port
  // 80.
  const std::string address_ = testing::private_loopback_address();
  testing::LoopbackHttpServer script_host_{address_, 0};
  testing::LoopbackHttpServer origin_{address_, 80};
  testing::FakeApp fake_;
};

// The expected initial-state line, built with the same to_event_json the worker uses, so only the
// field values can differ.
std::string initial(bool installed, bool running, bool starting, bool params, bool network_error) {
  return "initial-state " + to_event_json({installed, running, starting, params, network_error}).dump();
}

class InstalledStartupTest : public StartupTest {
 protected:
  InstalledStartupTest() : StartupTest(true) {}
};
class FreshStartupTest : public StartupTest {
 protected:
  FreshStartupTest() : StartupTest(false) {}
};

// Installed with no flags gives DirectStart; as no flag is set, the window is not brought forward.
TEST_F(InstalledStartupTest, NoFlagsStartsTheServerDirectlyAndShowsTheDashboard) {
  run({}, answered_script_url());
  EXPECT_EQ(trace(), (Trace{initial(true, false, false, true, false), "show-dashboard true", "server-status true"}));
  EXPECT_TRUE(fake_.shell.window_requests().empty()) << "nothing for the page to show first";
  EXPECT_EQ(fake_.keep_awake.held(), 1) << "a start at launch keeps awake whatever the setting";
  EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Idle);
  EXPECT_EQ(fake_.shell.tray_menu_sets(), 3) << "the first menu, busy, closed";
  EXPECT_FALSE(fake_.autostart.enabled()) << "a direct start leaves start at login alone";
  const std::string log = installer_log();
  EXPECT_NE(log.find("] installer version: 0.4.6\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] emit initial-state: network_error=false\n"), std::string::npos) << log;
  EXPECT_FALSE(NETWORK_ERROR_CACHE.load());
}

// The test holds the flow gate as the page would, so the worker's begin_flow fails and it returns
// right after initial-state.
TEST_F(FreshStartupTest, AnInstallationAskedForMeanwhileKeepsTheStartUpFromInstallingToo) {
  // The page's own installation already runs (it asked before the start-up got this far).
  ASSERT_TRUE(begin_flow(Flow::Install, "retry_install"));
  run({.resume = false, .start = true}, answered_script_url());
  end_flow();
  EXPECT_EQ(trace(), (Trace{initial(false, false, true, true, false)})) << "the state, and nothing installed";
  EXPECT_EQ(script_host_.requests(), 0) << "no script fetched";
  EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Idle) << "the busy state is the running flow's";
  EXPECT_NE(installer_log().find("] [start-up] an installation is already running; request ignored\n"), std::string::npos)
      << installer_log();
}

TEST_F(InstalledStartupTest, AServerAlreadyRunningIsReportedAndNotStartedAgain) {
  // An agent is already running before the worker: initial-state reports it, and the direct start
  // does not start a second one.
  ASSERT_TRUE(do_start_server_inner().ok());
  run({}, std::nullopt);
  EXPECT_EQ(trace(), (Trace{initial(true, true, false, true, false), "show-dashboard true", "server-status true"}));
  EXPECT_EQ(sandbox_.agent_starts().size(), 1u);
  EXPECT_EQ(fake_.keep_awake.held(), 1);
}

TEST_F(InstalledStartupTest, AFailedDirectStartSendsTheErrorWithoutTheErrorLine) {
  // With the fake agent in its "exit" mode, the direct start fails and the error goes out as
  // install-error.
  sandbox_.env().set("FAKE_AGENT_MODE", "exit");
  run({}, std::nullopt);
  EXPECT_EQ(trace(), (Trace{initial(true, false, false, true, false), R"(install-error "SERVER_START_FAILED")",
                            "server-status false"}));
  // No keep-awake was created, since prevent_sleep runs only when the outcome is ok.
  EXPECT_EQ(fake_.keep_awake.created(), 0);
}

TEST_F(InstalledStartupTest, ResumeOnAnInstalledAgentRunsTheSuccessPathOfAnInstallation) {
  // Installed plus resume gives InstallUnforced, whose installation returns at once, so only step
  // 5/5 and the success events follow the resume line.
  run({.resume = true}, answered_script_url());
  EXPECT_EQ(trace(), (Trace{initial(true, false, true, true, false), "log ==> Resuming installation after restart...",
                            "step 5/5", "install-success true", "server-status true"}));
  EXPECT_TRUE(window_brought_forward());
  EXPECT_EQ(script_host_.requests(), 0) << "nothing was installed";
  EXPECT_TRUE(fake_.autostart.enabled());
  EXPECT_EQ(fake_.keep_awake.held(), 1);
}

// force gives InstallForced, which runs all four install steps on an installed agent. starting
// stays false because only start or resume set it.
TEST_F(InstalledStartupTest, ForceReinstallInstallsAgainButIsNotStarting) {
  run({.force = true}, answered_script_url());
  EXPECT_EQ(trace(), (Trace{initial(true, false, false, true, false), "step 1/4", "step 2/4", "step 3/4", "step 4/4",
                            "step 5/5", "install-success true", "server-status true"}));
  EXPECT_TRUE(window_brought_forward());
}

TEST_F(FreshStartupTest, NotInstalledWithoutFlagsLeavesTheNextStepToThePage) {
  // Not installed and no flags gives flow None, so the worker ends after initial-state. The window
  // is still brought forward, since bring_forward stays true when nothing is installed.
  run({}, answered_script_url(), /*brand=*/false);
  EXPECT_EQ(trace(), (Trace{initial(false, false, false, false, false)})) << "only a script URL: no params";
  EXPECT_TRUE(window_brought_forward());
  EXPECT_EQ(fake_.shell.tray_menu_sets(), 1) << "the busy state was never set";
  EXPECT_EQ(fake_.keep_awake.created(), 0);
}

TEST_F(FreshStartupTest, StartInstallInstallsUnforcedStartsAndEnablesStartAtLogin) {
  run({.start = true}, answered_script_url());
  EXPECT_EQ(trace(), (Trace{initial(false, false, true, true, false), "step 1/4", "step 2/4", "step 3/4", "step 4/4",
                            "step 5/5", "install-success true", "server-status true"}));
  EXPECT_TRUE(fake_.autostart.enabled());
  EXPECT_EQ(fake_.keep_awake.held(), 1);
  EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Idle);
}

TEST_F(FreshStartupTest, ResumeBeginsThePagesRecordOfTheInstallationWithItsFirstLine) {
  // On a fresh agent the worker begins the page history before it emits the resume line, so that
  // line is the history's second event after initial-state.
  run({.resume = true}, answered_script_url());
  const std::vector<testing::RecordedEvent> kept = fake_.shell.page_history();
  ASSERT_GE(kept.size(), 2u);
  EXPECT_EQ(kept[0].name + " " + kept[0].payload, initial(false, false, true, false, false));
  EXPECT_EQ(kept[1].name + " " + kept[1].payload, R"(install-log "==> Resuming installation after restart...")");
  std::size_t lines = 0, kept_lines = 0;
  for (const testing::RecordedEvent& e : fake_.shell.events()) lines += e.name == "install-log";
  for (const testing::RecordedEvent& e : kept) kept_lines += e.name == "install-log";
  EXPECT_EQ(kept_lines, lines) << "a page loaded again shows every line the live one did";
}

TEST_F(FreshStartupTest, AnUnreachableScriptHostStopsEverythingAfterTheInitialState) {
  // The script itself is served, but the origin (port 80 of a host where nothing listens) is not.
  const testing::LoopbackHttpServer lone_script_host(testing::private_loopback_address(), 0);
  // Even with resume and start, the network error makes the worker return before a flow is chosen:
  // no resume line, and the tray is never set busy.
  run({.resume = true, .start = true}, lone_script_host.url("/install.sh"));
  EXPECT_EQ(trace(), (Trace{initial(false, false, true, true, true)})) << "no resume line, nothing installed";
  EXPECT_TRUE(window_brought_forward());
  EXPECT_TRUE(NETWORK_ERROR_CACHE.load());
  EXPECT_NE(installer_log().find("] emit initial-state: network_error=true\n"), std::string::npos);
  EXPECT_EQ(fake_.shell.tray_menu_sets(), 1);
  // The cached error is what get_initial_state answers when asked after the worker ran.
  EXPECT_TRUE(get_initial_state(fake_.handle()).network_error);
}

// What a killed launcher left in the temporary directory goes at start-up, and the installer log, already
// open by then, says so after its version line; a folder a mount keeps from going is named as such.
TEST_F(FreshStartupTest, TheSweepOfLeftoverFoldersIsLoggedAfterTheVersionLine) {
  // A leftover folder with content; the sweep must remove all of it.
  const std::string gone = sandbox_.tmp() + "/orvello-install-a1B2c3";
  std::filesystem::create_directories(gone + "/sub");
  testing::write_text(gone + "/sub/install.sh", "exit 0\n");
  const std::string kept = sandbox_.tmp() + "/orvello-gem-Z9y8x7";
  std::filesystem::create_directories(kept + "/mnt");
  testing::ScopedMounts mounts;
  // A tmpfs mounted inside the second folder keeps the sweep from removing all of it. Where
  // mounting is refused, that folder is dropped and only the first is checked.
  const bool mounted = mounts.tmpfs(kept + "/mnt");
  if (!mounted) std::filesystem::remove_all(kept);

  run({}, std::nullopt, /*brand=*/false);
  // The sweep runs on its own thread once the page has its first state.
  ASSERT_TRUE(testing::eventually([&] { return !std::filesystem::exists(gone); }));
  std::string log;
  ASSERT_TRUE(testing::eventually([&] {
    log = installer_log();
    return log.find("] [startup] removed leftover folder " + gone + "\n") != std::string::npos &&
           (!mounted || log.find(kept + " only partly removed") != std::string::npos);
  })) << log;
  // The version line is written once the log opens, so it must come before the sweep's line in the
  // same file.
  const std::size_t version = log.find("] installer version: 0.4.6\n");
  const std::size_t removed = log.find("] [startup] removed leftover folder " + gone + "\n");
  ASSERT_NE(version, std::string::npos) << log;
  EXPECT_LT(version, removed);
  EXPECT_FALSE(std::filesystem::exists(gone));
  if (mounted) {
    EXPECT_NE(log.find("] [startup] leftover folder " + kept + " only partly removed: 1 left\n"), std::string::npos)
        << log;
  }
}

// Lists, when "initial-state" is sent, which of the given folders are still there.
class InitialStateWatch : public testing::FakeShell {
 public:
  // A fake shell that notes how many of the folders exist at the moment initial-state is emitted.
  explicit InitialStateWatch(std::vector<std::string> folders) : folders_(std::move(folders)) {}
  void emit(const std::string& event, std::string payload_json) override {
    if (event == "initial-state") {
      std::size_t there = 0;
      for (const std::string& f : folders_) there += std::filesystem::exists(f) ? 1 : 0;
      there_at_initial_state = there;
    }
    FakeShell::emit(event, std::move(payload_json));
  }
  std::atomic<std::size_t> there_at_initial_state{0};

 private:
  std::vector<std::string> folders_;
};

// The page's first state does not wait for the sweep of a killed launcher's folders, which comes after it;
// past a few dozen folders the installer log gets their count, not a line for each.
TEST_F(FreshStartupTest, TheInitialStateComesBeforeTheSweepAndManyFoldersAreCounted) {
  // 32 is exactly kNamedLeftovers, the most the log still names one by one; 40 is past it, so the
  // folders are counted.
  struct Case {
    std::size_t folders;
    bool named;
  } cases[] = {{32, true}, {40, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folders);
    // A fresh log per case, so the second case's lines do not mix with the first's.
    log::close_log_file_for_testing();
    std::filesystem::remove(sandbox_.tmp() + "/orvello_install.log");
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < c.folders; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/orvello-install-%06zu", i);
      folders.push_back(sandbox_.tmp() + name);
      std::filesystem::create_directories(folders.back() + "/sub");
    }
    InitialStateWatch watch(folders);
    AppHandle app = fake_.handle();
    // The watching shell replaces the fake's own for this run only; the events are read from it.
    app.shell = &watch;
    set_process_args({"orvello-launcher"});
    startup_worker(app, false, false, false);
    // A fresh agent with no flags gives flow None, so initial-state is the only event.
    EXPECT_EQ(watch.event_names(), std::vector<std::string>{"initial-state"});
    EXPECT_EQ(watch.there_at_initial_state.load(), c.folders) << "nothing was swept before the first state";
    ASSERT_TRUE(testing::eventually([&] {
      return std::none_of(folders.begin(), folders.end(), [](const std::string& f) { return std::filesystem::exists(f); });
    }));
    const std::string counted = "[startup] removed " + std::to_string(c.folders) + " leftover folders";
    const std::string first_named = "[startup] removed leftover folder " + folders[0];
    ASSERT_TRUE(testing::eventually([&] {
      const std::vector<std::string> logged = testing::installer_log_entries();
      return std::find(logged.begin(), logged.end(), c.named ? first_named : counted) != logged.end();
    }));
    // A pause so that any further sweep lines would be written before they are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // nothing more of the sweep follows
    std::size_t named_lines = 0;
    for (const std::string& line : testing::installer_log_entries()) {
      named_lines += line.starts_with("[startup] removed leftover folder ") ? 1 : 0;
    }
    // Either one named line per folder, or none at all when the count line replaced them.
    EXPECT_EQ(named_lines, c.named ? c.folders : 0u);
  }
}

}  // namespace
}  // namespace orvello
