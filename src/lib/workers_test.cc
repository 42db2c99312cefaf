#include "lib/workers.h"

#include <gtest/gtest.h>

#include "fake/fake_platform.h"
#include "fixtures/fake_agent/sandbox.h"
#include "fixtures/server_stand_in.h"
#include "lib/detached_thread.h"
#include "lib/server.h"
#include "lib/tray_menu.h"

namespace orvello {
namespace {

// Starters whose worker thread cannot be created must not leave the tray busy.
class NoThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TMPDIR", tmp_.path());
    ASSERT_TRUE(fake_.shell.create_tray("main", "png", {}).ok());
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
    starter(fake_.handle());
    ASSERT_EQ(fake_.shell.events().size(), 2u);
    EXPECT_EQ(fake_.shell.events()[0].name, "install-error");
    EXPECT_EQ(fake_.shell.events()[0].payload, R"("failed to spawn thread")");
    EXPECT_EQ(fake_.shell.events()[1].name, "server-status");
    EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Idle);
    EXPECT_EQ(fake_.shell.tray_menu()->at(2).text, "Start");
    EXPECT_TRUE(fake_.shell.tray_menu()->at(2).enabled);
    EXPECT_EQ(fake_.shell.tray_menu_sets(), 2) << "busy, then closed";
  }
}

TEST_F(NoThreadTest, StopAndRestartStartersCloseWithoutAnInstallError) {
  for (void (*starter)(const AppHandle&) : {&launch_stop_server, &hot_restart_server}) {
    fake_.shell.clear();
    starter(fake_.handle());
    ASSERT_EQ(fake_.shell.event_names(), std::vector<std::string>{"server-status"});
    EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Idle);
    EXPECT_EQ(fake_.shell.tray_menu()->at(3).text, "Stop");
  }
}

TEST(ClosingStepsTest, IdleThenStatusThenBothMenus) {
  testing::TempDir tmp;
  testing::ScopedEnv env;
  env.set("TMPDIR", tmp.path());
  testing::ServerStandIn server;
  testing::write_text(tmp / "pimsey-master-4500.pid", server.pid_text());
  testing::FakeApp fake;
  ASSERT_TRUE(fake.shell.create_tray("main", "png", {}).ok());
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
