/*
 * Tests the flow gate end to end. Every page command, command and menu path that starts an
 * installation, a start or an uninstallation is tried with the gate free and with each flow
 * holding it. A refusal must send nothing, ask nothing, leave the menus alone and log one line,
 * while a free gate lets the request run. Spawning a worker thread is made to fail, so a request
 * that runs ends at once with its error event. Further tests cover the raw gate calls and a
 * restart that falls back to a start.
 */
#include "lib/flow_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "fixtures/recording_reply.h"
#include "fixtures/test_env.h"
#include "lib/detached_thread.h"
#include "fixtures/fake_agent/sandbox.h"
#include "lib/login_shell.h"
#include "lib/server.h"
#include "lib/tray_menu.h"
#include "lib/uninstall.h"
#include "lib/workers.h"
#include "log/installer_log.h"
#include "menu/menu_actions.h"

namespace orvello {
namespace {

// Every way of starting an installation, a start or an uninstallation, against every flow that may hold
// the gate. Worker threads cannot be created here, so a request that runs shows itself at once and
// deterministically: its starter reports the failed thread ("install-error" or "uninstall-error").
class FlowGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::init_log_file();
    ASSERT_TRUE(fake_.shell.create_tray("main", "png", {}).ok());
    // Makes every worker-thread spawn fail, so a starter that passes the gate reports its error
    // event synchronously instead of starting real work.
    set_spawn_failure_for_testing(true);
    set_tray_busy_state(TrayBusyState::Idle);
  }
  void TearDown() override {
    set_spawn_failure_for_testing(false);
    set_tray_busy_state(TrayBusyState::Idle);
    set_installed_cache(std::nullopt);
    // Frees the gate even if a failing test left a flow holding it, since the gate is
    // process-wide.
    end_flow();
  }
  // Counts exact matches of one log line, so a test can compare the count before and after a
  // request without depending on earlier entries.
  int ignored_lines(const std::string& line) const {
    int n = 0;
    for (const std::string& entry : testing::installer_log_entries()) n += entry == line ? 1 : 0;
    return n;
  }

  testing::ScopedTestEnv env_;
  testing::FakeApp fake_;
};

// One way of asking for a flow. what names it in traces, logged_as is the bracketed request name
// the refusal line must carry, and ask performs the request against the app.
struct Request {
  const char* what;
  const char* logged_as;
  const char* error_event;  // what the starter sends when it runs and cannot make its thread
  std::function<void(const AppHandle&, testing::FakeApp&)> ask;
};

const std::vector<Request>& requests() {
  static const std::vector<Request> list = {
      {"the page's retry_install", "retry_install", "install-error",
       [](const AppHandle& app, testing::FakeApp&) {
         // The command answers JSON null whether it is refused or runs, so the reply alone tells
         // nothing; the events and log lines decide.
         EXPECT_EQ(testing::invoke(app, "retry_install", {})->text(), "null");
       }},
      {"the command reinstall", "reinstall", "install-error",
       [](const AppHandle& app, testing::FakeApp&) { EXPECT_EQ(testing::invoke(app, "reinstall", {})->text(), "null"); }},
      {"the page's start_server", "start", "install-error",
       [](const AppHandle& app, testing::FakeApp&) {
         EXPECT_EQ(testing::invoke(app, "start_server", {})->text(), "null");
       }},
      {"the menu's Start", "start", "install-error",
       [](const AppHandle& app, testing::FakeApp&) { menu::handle_menu_event(app, "app_start"); }},
      {"the command uninstall_orvello", "uninstall", "uninstall-error",
       [](const AppHandle& app, testing::FakeApp&) {
         EXPECT_EQ(testing::invoke(app, "uninstall_orvello", {{"keepConfig", false}})->text(), "null");
       }},
      {"the menu's Uninstall, confirmed", "uninstall", "uninstall-error",
       [](const AppHandle& app, testing::FakeApp& fake) {
         // The confirmation is answered yes in advance, so the confirm worker goes on to request
         // the uninstallation.
         fake.dialogs.queue_answer(true);
         menu::uninstall_confirm_worker(app);
       }},
  };
  return list;
}

TEST_F(FlowGateTest, EachRequestIsRefusedWhileAnyFlowRunsAndRunsWhenNoneDoes) {
  struct Holder {
    const char* what;
    std::optional<Flow> flow;
    const char* running;
  };
  // The first holder holds nothing, so each request must run; the others hold each flow in turn,
  // paired with the text the refusal line uses for it.
  const Holder holders[] = {
      {"no flow", std::nullopt, nullptr},
      {"an installation", Flow::Install, "an installation"},
      {"a start", Flow::Start, "a start"},
      {"an uninstallation", Flow::Uninstall, "an uninstallation"},
  };
  for (const Holder& holder : holders) {
    for (const Request& request : requests()) {
      SCOPED_TRACE(std::string(request.what) + " while " + holder.what + " runs");
      fake_.shell.clear();
      const std::size_t questions = fake_.dialogs.shown().size();
      // Resets the cached installed state before each request, so the refused-retry check can see
      // it left untouched.
      set_installed_cache(true);
      if (holder.flow) {
        ASSERT_TRUE(begin_flow(*holder.flow, "test"));
      }
      // For example, the menu's Start while an uninstallation holds the gate expects "[start] an
      // uninstallation is already running; request ignored".
      const std::string line = holder.flow ? "[" + std::string(request.logged_as) + "] " + holder.running +
                                                 " is already running; request ignored"
                                           : std::string();
      const int before = holder.flow ? ignored_lines(line) : 0;

      request.ask(fake_.handle(), fake_);

      if (holder.flow) {
        EXPECT_TRUE(fake_.shell.events().empty()) << "refused: nothing is sent";
        EXPECT_EQ(fake_.shell.tray_menu_sets(), 0) << "refused: the menus stay as they are";
        EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Idle);
        EXPECT_EQ(ignored_lines(line), before + 1) << line;
        EXPECT_EQ(fake_.dialogs.shown().size(), questions) << "no question for a request that is refused";
        EXPECT_EQ(running_flow(), holder.flow) << "the holder keeps the gate";
        if (std::string(request.logged_as) == "retry_install") {
          EXPECT_EQ(installed_cache(), true) << "a refused retry leaves the cached state alone";
        }
        // Gives the gate back so the next request starts from a free gate.
        end_flow();
      } else {
        const std::vector<std::string> names = fake_.shell.event_names();
        EXPECT_NE(std::find(names.begin(), names.end(), request.error_event), names.end()) << "it ran";
        EXPECT_EQ(running_flow(), std::nullopt) << "a starter whose thread failed gives the gate back";
      }
    }
  }
}

TEST_F(FlowGateTest, TheGateIsTakenOnceAndFreeAgainWhenGivenBack) {
  EXPECT_TRUE(begin_flow(Flow::Install, "a"));
  EXPECT_FALSE(begin_flow(Flow::Install, "b"));
  EXPECT_FALSE(begin_flow(Flow::Uninstall, "c"));
  EXPECT_EQ(running_flow(), Flow::Install);
  EXPECT_TRUE(refuse_while_flow_runs("d"));
  end_flow();
  EXPECT_FALSE(refuse_while_flow_runs("e"));
  EXPECT_TRUE(begin_flow(Flow::Uninstall, "f"));
  // The test expects uninstall_running to report true exactly while an uninstallation holds the
  // gate.
  EXPECT_TRUE(uninstall_running());
  end_flow();
  EXPECT_FALSE(uninstall_running());
  const std::vector<std::string> entries = testing::installer_log_entries();
  // Only the refused calls b, c and d log; a, e and f log nothing, which is why exactly three
  // entries are expected.
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "[b] an installation is already running; request ignored"), 1);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "[c] an installation is already running; request ignored"), 1);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "[d] an installation is already running; request ignored"), 1);
  EXPECT_EQ(entries.size(), 3u);
}

// A restart that finds no server to signal starts one afresh: a start like any other, which an
// installation or uninstallation holding the gate refuses. With the gate free it starts the server.
TEST(FlowGateRestartTest, TheStartAfterAFailedRestartWaitsForNoFlowButTakesTheGate) {
  testing::AgentSandbox sandbox;  // `orvello server` on the login shell's path: a start would succeed
  log::close_log_file_for_testing();  // the log goes into this sandbox's temporary directory
  log::init_log_file();
  testing::FakeApp fake;
  ASSERT_TRUE(fake.shell.create_tray("main", "png", {}).ok());
  ASSERT_TRUE(begin_flow(Flow::Uninstall, "test"));
  // With an uninstallation holding the gate, the restart finds no server, is refused as a start,
  // and only reports the server as not running.
  hot_restart_server_worker(fake.handle());
  EXPECT_EQ(fake.shell.event_names(), std::vector<std::string>{"server-status"}) << "no step 5 of 5";
  EXPECT_EQ(fake.shell.events()[0].payload, "false");
  EXPECT_EQ(find_active_server(), std::nullopt);
  const std::vector<std::string> logged = testing::installer_log_entries();
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "[restart] an uninstallation is already running; request ignored"),
            1);
  EXPECT_EQ(running_flow(), Flow::Uninstall);
  end_flow();

  fake.shell.clear();
  // With the gate free, the same restart starts a real server from the sandbox and then gives the
  // gate back.
  hot_restart_server_worker(fake.handle());
  EXPECT_TRUE(find_active_server().has_value());
  EXPECT_EQ(running_flow(), std::nullopt) << "the start gave the gate back";
  ASSERT_FALSE(fake.shell.events().empty());
  EXPECT_EQ(fake.shell.events().back().payload, "true");
  // Stops the started server and resets the tray state and log so later tests start clean.
  do_stop_server();
  set_tray_busy_state(TrayBusyState::Idle);
  log::close_log_file_for_testing();
}

}  // namespace
}  // namespace orvello
