#include "lib/startup.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "fake/fake_platform.h"
#include "fixtures/fake_agent/sandbox.h"
#include "fixtures/server_stand_in.h"
#include "lib/server_status.h"
#include "lib/workers.h"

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

// Hands the watcher its polls one at a time, so the test knows exactly what each poll saw.
class PollGate {
 public:
  // The watcher's wait: returns once the test allows the next poll, false when the gate is closed.
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waits_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return closed_ || allowed_ >= waits_; });
    return !closed_;
  }
  // Waits until the watcher has made its first observation and stands in its first wait.
  bool started() { return waited_at_least(1); }
  // Lets one poll run and waits until it is finished, change report and menus included.
  bool poll_once() {
    std::size_t target;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++allowed_;
      target = waits_ + 1;
    }
    changed_.notify_all();
    return waited_at_least(target);
  }
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

 private:
  bool waited_at_least(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waits_ >= n; });
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t waits_ = 0, allowed_ = 0;
  bool closed_ = false;
};

TEST(ServerStatusWatcherTest, ReportsEachChangeOnceAtTheNextPollAndNoBlipBetweenPolls) {
  testing::TempDir tmp;
  testing::ScopedEnv env;
  env.set("TMPDIR", tmp.path());
  testing::FakeApp fake;
  ASSERT_TRUE(fake.shell.create_tray("main", "png", {}).ok());
  const std::string pid_file = tmp / "pimsey-master-4300.pid";
  testing::ServerStandIn server;
  const int menus_at_start = fake.shell.tray_menu_sets();

  forget_sent_server_state_for_testing();
  PollGate gate;
  std::thread watcher([&] { watch_server_status(fake.handle(), [&] { return gate.wait(); }); });
  ASSERT_TRUE(gate.started());

  // Up and down again between two polls: never reported.
  testing::write_text(pid_file, server.pid_text());
  std::filesystem::remove(pid_file);
  ASSERT_TRUE(gate.poll_once());
  EXPECT_TRUE(fake.shell.events().empty()) << "neither the first observation nor the blip is sent";
  EXPECT_EQ(fake.shell.tray_menu_sets(), menus_at_start);

  // Up for good: one "server-status" true at the next poll, with the menus rebuilt; not sent again.
  testing::write_text(pid_file, server.pid_text());
  ASSERT_TRUE(gate.poll_once());
  ASSERT_EQ(fake.shell.event_names(), std::vector<std::string>{"server-status"});
  EXPECT_EQ(fake.shell.events()[0].payload, "true");
  EXPECT_EQ(fake.shell.tray_menu_sets(), menus_at_start + 1);
  EXPECT_EQ(fake.shell.app_menu_sets(), 1);
  ASSERT_TRUE(gate.poll_once());
  EXPECT_EQ(fake.shell.events().size(), 1u) << "an unchanged state is not sent again";

  // Down: false, once.
  std::filesystem::remove(pid_file);
  ASSERT_TRUE(gate.poll_once());
  ASSERT_TRUE(gate.poll_once());
  ASSERT_EQ(fake.shell.events().size(), 2u);
  EXPECT_EQ(fake.shell.events()[1].payload, "false");
  EXPECT_EQ(fake.shell.tray_menu_sets(), menus_at_start + 2);

  gate.close();
  watcher.join();
}

// A start's closing steps tell the page "running"; a server that dies before the watcher's next poll is
// then reported stopped at that poll, although the watcher itself never saw it run.
TEST(ServerStatusWatcherTest, ComparesWithTheStateLastSentToThePageByAnyone) {
  testing::TempDir tmp;
  testing::ScopedEnv env;
  env.set("TMPDIR", tmp.path());
  testing::FakeApp fake;
  ASSERT_TRUE(fake.shell.create_tray("main", "png", {}).ok());
  const std::string pid_file = tmp / "pimsey-master-4301.pid";
  testing::ServerStandIn server;
  forget_sent_server_state_for_testing();

  PollGate gate;
  std::thread watcher([&] { watch_server_status(fake.handle(), [&] { return gate.wait(); }); });
  ASSERT_TRUE(gate.started());  // first look: stopped

  testing::write_text(pid_file, server.pid_text());
  run_closing_steps(fake.handle());  // as a start ends: "server-status" true
  std::filesystem::remove(pid_file);  // and the server is gone before the next poll
  ASSERT_TRUE(gate.poll_once());
  ASSERT_EQ(fake.shell.event_names(), (std::vector<std::string>{"server-status", "server-status"}));
  EXPECT_EQ(fake.shell.events()[0].payload, "true");
  EXPECT_EQ(fake.shell.events()[1].payload, "false") << "the page is told that it stopped";
  EXPECT_EQ(last_sent_server_state(), false);
  ASSERT_TRUE(gate.poll_once());
  EXPECT_EQ(fake.shell.events().size(), 2u) << "and told once";

  // The other way round: a result that said stopped while the watcher last saw it running.
  testing::write_text(pid_file, server.pid_text());
  ASSERT_TRUE(gate.poll_once());
  ASSERT_EQ(fake.shell.events().size(), 3u);
  EXPECT_EQ(fake.shell.events()[2].payload, "true");
  emit_server_status(fake.handle(), false);
  ASSERT_TRUE(gate.poll_once());
  ASSERT_EQ(fake.shell.events().size(), 5u);
  EXPECT_EQ(fake.shell.events()[4].payload, "true");

  gate.close();
  watcher.join();
  forget_sent_server_state_for_testing();
}

}  // namespace
}  // namespace orvello
