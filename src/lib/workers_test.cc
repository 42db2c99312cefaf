/*
 * Tests the guarantee that no starter or worker leaves the tray busy or the flow gate held. It
 * covers a worker thread that cannot be created, a worker that throws, which WorkerScope's
 * destructor then handles, and the order of the closing steps.
 */
#include "lib/workers.h"

#include <gtest/gtest.h>

#include "fake/fake_platform.h"
#include "fixtures/throwing_shell.h"
#include "fixtures/fake_agent/sandbox.h"
#include "fixtures/server_stand_in.h"
#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>

#include "fixtures/test_env.h"
#include "lib/detached_thread.h"
#include "lib/flow_gate.h"
#include "lib/login_shell.h"
#include "lib/server.h"
#include "lib/tray_menu.h"
#include "lib/uninstall.h"
#include "log/installer_log.h"

namespace orvello {
namespace {

// Starters whose worker thread cannot be created must not leave the tray busy.
class NoThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TMPDIR", tmp_.path());
    ASSERT_TRUE(fake_.shell.create_tray("main", "png", {}).ok());
    // From here every spawn_detached fails, so each starter goes down its own error path.
    set_spawn_failure_for_testing(true);
  }
  void TearDown() override {
    set_spawn_failure_for_testing(false);
    set_tray_busy_state(TrayBusyState::Idle);
  }
  testing::TempDir tmp_;
  testing::ScopedEnv env_;
  testing::FakeApp fake_;
};

TEST_F(NoThreadTest, InstallAndStartStartersReportAnErrorAndClose) {
  for (bool (*starter)(const AppHandle&) : {&retry_install, &reinstall, &launch_start_server}) {
    fake_.shell.clear();
    // start_worker gives the gate back itself, sends install-error and runs the closing steps, so
    // exactly two events reach the page.
    starter(fake_.handle());
    ASSERT_EQ(fake_.shell.events().size(), 2u);
    EXPECT_EQ(fake_.shell.events()[0].name, "install-error");
    EXPECT_EQ(fake_.shell.events()[0].payload, R"("failed to spawn thread")");
    EXPECT_EQ(fake_.shell.events()[1].name, "server-status");
    EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Idle);
    // The rebuild after the state went idle leaves Start enabled.
    EXPECT_EQ(fake_.shell.tray_menu()->at(2).text, "Start");
    EXPECT_TRUE(fake_.shell.tray_menu()->at(2).enabled);
    EXPECT_EQ(fake_.shell.tray_menu_sets(), 2) << "busy, then closed";
  }
}

TEST_F(NoThreadTest, StopAndRestartStartersCloseWithoutAnInstallError) {
  for (void (*starter)(const AppHandle&) : {&launch_stop_server, &hot_restart_server}) {
    fake_.shell.clear();
    starter(fake_.handle());
    // The stop and restart starters send no install-error, only the closing status.
    ASSERT_EQ(fake_.shell.event_names(), std::vector<std::string>{"server-status"});
    EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Idle);
    EXPECT_EQ(fake_.shell.tray_menu()->at(3).text, "Stop");
  }
}

// Whether the menu's Start item ("app_start", wherever it sits) is enabled.
bool start_usable(const MenuModel& menu) {
  // Depth first: returns the enabled flag of the first "app_start" entry. A submenu whose Start is
  // disabled does not end the search, and with no such entry the result is false.
  for (const MenuEntry& e : menu) {
    if (e.id == "app_start") return e.enabled;
    if (start_usable(e.children)) return true;
  }
  return false;
}

// A worker that throws gives back the gate and the busy state all the same, tells the page, and the next
// request runs.
TEST(WorkerScopeTest, AWorkerThatThrowsGivesTheGateAndTheBusyStateBack) {
  struct Case {
    const char* what;
    const char* logged;
    const char* error_event;
    std::function<void(const AppHandle&)> start;
  } cases[] = {
      {"start", "[start] stopped by an unexpected error", "install-error",
       [](const AppHandle& app) { EXPECT_TRUE(launch_start_server(app)); }},
      {"reinstall", "[reinstall] stopped by an unexpected error", "install-error",
       [](const AppHandle& app) { EXPECT_TRUE(reinstall(app)); }},
      {"uninstall", "[uninstall] stopped by an unexpected error", "uninstall-error",
       [](const AppHandle& app) { launch_uninstall(app, false); }},
  };
  testing::ScopedTestEnv env;
  log::init_log_file();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeApp fake;
    testing::ThrowingShell shell("install-step");
    AppHandle app = fake.handle();
    app.shell = &shell;
    ASSERT_TRUE(shell.create_tray("main", "png", {}).ok());
    set_installed_cache(true);
    // The start may return before or after the worker throws; the checks below only wait on
    // results.
    c.start(app);  // the worker may already have thrown by the time this returns
    ASSERT_TRUE(shell.wait_for_event("server-status", 1, std::chrono::seconds(30)));
    // The busy state is set back on the worker thread, so it is polled rather than read once.
    EXPECT_TRUE(testing::eventually([&] { return get_tray_busy_state() == TrayBusyState::Idle; }));
    // The scope gave the gate back in its destructor, so no flow is left running.
    EXPECT_EQ(running_flow(), std::nullopt) << "the gate is free again";
    const std::vector<std::string> names = shell.event_names();
    const auto error = std::find(names.begin(), names.end(), c.error_event);
    ASSERT_NE(error, names.end());
    // The destructor sends error_event with "unexpected error" before its closing steps.
    EXPECT_EQ(shell.events()[error - names.begin()].payload, R"("unexpected error")");
    // The page leaves its progress screen on the error before the status arrives.
    EXPECT_LT(error - names.begin(), std::find(names.begin(), names.end(), "server-status") - names.begin());
    ASSERT_TRUE(testing::eventually([&] { return shell.tray_menu() && shell.tray_menu()->at(2).enabled; }))
        << "the menus were rebuilt with Start usable";
    // The application menu is the closing steps' last act: once it shows Start usable the worker touches
    // the shell no more, and the shell may go with this case.
    ASSERT_TRUE(testing::eventually([&] {
      const std::optional<MenuModel> menu = shell.app_menu();
      return menu && start_usable(*menu);
    })) << "the application menu was rebuilt with Start usable";
    const std::vector<std::string> logged = testing::installer_log_entries();
    // Logged once per throwing worker; the scope's destructor writes the line only when close()
    // was never reached.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), c.logged), 1);
    // Taking the gate succeeds, so nothing still holds it.
    EXPECT_TRUE(begin_flow(Flow::Install, "next")) << "the next request runs";
    end_flow();
  }
  // Process-wide state reset for the tests that follow.
  set_installed_cache(std::nullopt);
  set_tray_busy_state(TrayBusyState::Idle);
}

TEST(ClosingStepsTest, IdleThenStatusThenBothMenus) {
  testing::TempDir tmp;
  testing::ScopedEnv env;
  env.set("TMPDIR", tmp.path());
  testing::ServerStandIn server;
  testing::write_text(tmp / "pimsey-master-4500.pid", server.pid_text());
  testing::FakeApp fake;
  ASSERT_TRUE(fake.shell.create_tray("main", "png", {}).ok());
  // A non-idle state, so the test can show that the closing steps set Idle before the menus are
  // built.
  set_tray_busy_state(TrayBusyState::Stopping);
  run_closing_steps(fake.handle());
  EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Idle);
  ASSERT_EQ(fake.shell.event_names(), std::vector<std::string>{"server-status"});
  EXPECT_EQ(fake.shell.events()[0].payload, "true");
  // The menus were built after the state went idle: Stop is enabled and reads "Stop".
  EXPECT_TRUE(fake.shell.tray_menu()->at(3).enabled);
  EXPECT_TRUE(fake.shell.app_menu()->at(3).enabled);
  EXPECT_EQ(fake.shell.app_menu()->at(3).text, "Stop");
}

}  // namespace
}  // namespace orvello
