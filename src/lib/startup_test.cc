#include "lib/startup.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake/fake_platform.h"
#include "fixtures/fake_agent/sandbox.h"

namespace orvello {
namespace {

TEST(StartupFlowTest, TheCaseTableSelectsTheFlow) {
  struct Row {
    bool installed, force, resume_or_start;
    StartupFlow flow;
  };
  const Row rows[] = {
      {false, false, false, StartupFlow::None},
      {false, false, true, StartupFlow::InstallUnforced},
      {false, true, false, StartupFlow::InstallForced},
      {false, true, true, StartupFlow::InstallForced},
      {true, true, false, StartupFlow::InstallForced},
      {true, true, true, StartupFlow::InstallForced},
      {true, false, true, StartupFlow::InstallUnforced},
      {true, false, false, StartupFlow::DirectStart},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(startup_flow(r.installed, r.force, r.resume_or_start), r.flow)
        << r.installed << r.force << r.resume_or_start;
  }
}

TEST(ServerStatusWatcherTest, ReportsAChangeOnceWithinFiveSecondsAndNoBlipBetweenPolls) {
  testing::TempDir tmp;
  testing::ScopedEnv env;
  env.set("TMPDIR", tmp.path());
  testing::FakeApp fake;
  ASSERT_TRUE(fake.shell.create_tray("main", "png", {}).ok());
  const std::string pid_file = tmp / "pimsey-master-4300.pid";

  std::jthread watcher(
      [&](std::stop_token stop) { watch_server_status(fake.handle(), stop, std::chrono::seconds(5)); });
  // Up and down again well inside the first interval: never reported.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  testing::write_text(pid_file, std::to_string(getpid()));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::filesystem::remove(pid_file);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_TRUE(fake.shell.events().empty()) << "neither the first observation nor the blip is sent";
  const int menus_before = fake.shell.tray_menu_sets();

  // Up for good: one "server-status" true within one interval, with the menus rebuilt.
  testing::write_text(pid_file, std::to_string(getpid()));
  const auto up = std::chrono::steady_clock::now();
  ASSERT_TRUE(fake.shell.wait_for_event("server-status", 1, std::chrono::milliseconds(5500)));
  EXPECT_LE(std::chrono::steady_clock::now() - up, std::chrono::milliseconds(5200));
  EXPECT_EQ(fake.shell.events()[0].payload, "true");
  // The watcher rebuilds the menus just after it sends the event.
  const auto rebuilt_by = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (fake.shell.tray_menu_sets() == menus_before && std::chrono::steady_clock::now() < rebuilt_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(fake.shell.tray_menu_sets(), menus_before + 1);
  EXPECT_FALSE(fake.shell.wait_for_event("server-status", 2, std::chrono::milliseconds(5500)))
      << "an unchanged state is not sent again";
  watcher.request_stop();
}

}  // namespace
}  // namespace orvello
