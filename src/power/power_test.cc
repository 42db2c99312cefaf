#include "power/power.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "fake/fake_platform.h"
#include "fixtures/fake_agent/sandbox.h"
#include "fixtures/server_stand_in.h"
#include "lib/app.h"
#include "lib/server.h"
#include "menu/menu_actions.h"

namespace orvello::power {
namespace {

class PowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.path());
    env_.set("TMPDIR", tmp_.path());
    inner::allow_sleep(fake_.handle());  // the slot is process-wide
    PREVENT_SLEEP_ENABLED = false;
  }
  void TearDown() override {
    inner::allow_sleep(fake_.handle());
    PREVENT_SLEEP_ENABLED = false;
  }
  std::string flag() const { return home_.path() + "/.pimsey/prevent-sleep.flag"; }
  testing::TempDir home_, tmp_;
  testing::ScopedEnv env_;
  testing::FakeApp fake_;
};

TEST_F(PowerTest, TheFlagFileIsTheSetting) {
  EXPECT_EQ(prevent_sleep_flag_path(), flag());
  EXPECT_FALSE(is_prevent_sleep_enabled());
  disable_prevent_sleep();  // a missing file is no error

  enable_prevent_sleep();  // ~/.pimsey is missing and is created
  ASSERT_TRUE(std::filesystem::is_regular_file(flag()));
  EXPECT_EQ(std::filesystem::file_size(flag()), 0u);
  EXPECT_TRUE(is_prevent_sleep_enabled());

  testing::write_text(flag(), "left over");
  enable_prevent_sleep();
  EXPECT_EQ(std::filesystem::file_size(flag()), 0u) << "an existing flag file is emptied";

  disable_prevent_sleep();
  EXPECT_FALSE(std::filesystem::exists(flag()));
  EXPECT_FALSE(is_prevent_sleep_enabled());

  std::filesystem::create_directories(flag());
  EXPECT_TRUE(is_prevent_sleep_enabled()) << "any kind of entry counts";
}

TEST_F(PowerTest, AnUnwritableDataDirectoryIsIgnored) {
  testing::write_text(home_.path() + "/.pimsey", "a file where the folder should be");
  enable_prevent_sleep();
  EXPECT_FALSE(is_prevent_sleep_enabled());
  disable_prevent_sleep();
}

TEST_F(PowerTest, AtMostOneAssertionIsHeld) {
  inner::allow_sleep(fake_.handle());
  EXPECT_EQ(fake_.keep_awake.created(), 0) << "releasing with nothing held does nothing";

  inner::prevent_sleep(fake_.handle());
  inner::prevent_sleep(fake_.handle());
  EXPECT_EQ(fake_.keep_awake.created(), 1);
  EXPECT_EQ(fake_.keep_awake.held(), 1);
  EXPECT_EQ(fake_.keep_awake.reasons(), std::vector<std::string>{"Orvello server running"});
  EXPECT_TRUE(inner::assertion_held());

  inner::allow_sleep(fake_.handle());
  EXPECT_EQ(fake_.keep_awake.held(), 0);
  EXPECT_FALSE(inner::assertion_held());
  inner::allow_sleep(fake_.handle());
  inner::prevent_sleep(fake_.handle());
  EXPECT_EQ(fake_.keep_awake.created(), 2) << "a later take creates a new assertion";
}

TEST_F(PowerTest, ConcurrentTakesHoldOneAssertion) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        inner::prevent_sleep(fake_.handle());
        if (k % 3 == 0) inner::allow_sleep(fake_.handle());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(fake_.keep_awake.held(), inner::assertion_held() ? 1 : 0);
}

TEST_F(PowerTest, TheToggleWritesTheFileAndTakesOnlyWithARunningServer) {
  // On with no server: the file, no assertion.
  toggle_prevent_sleep(fake_.handle());
  EXPECT_TRUE(PREVENT_SLEEP_ENABLED.load());
  EXPECT_TRUE(std::filesystem::exists(flag()));
  EXPECT_EQ(fake_.keep_awake.held(), 0);
  EXPECT_EQ(fake_.shell.app_menu_sets(), 1) << "the menus are rebuilt";

  // Off: the file goes; on again with a live pid file: the assertion is taken.
  toggle_prevent_sleep(fake_.handle());
  EXPECT_FALSE(std::filesystem::exists(flag()));
  testing::ServerStandIn server;
  testing::write_text(tmp_.path() + "/pimsey-master-4200.pid", server.pid_text());
  toggle_prevent_sleep(fake_.handle());
  EXPECT_EQ(fake_.keep_awake.held(), 1);

  // Off while the server runs: released at once.
  toggle_prevent_sleep(fake_.handle());
  EXPECT_FALSE(PREVENT_SLEEP_ENABLED.load());
  EXPECT_EQ(fake_.keep_awake.held(), 0);
  EXPECT_FALSE(std::filesystem::exists(flag()));
}

// A keep-awake capability that does its work on the main thread and waits for it there, as the desktop's
// session inhibitor does. While a worker's take or release waits so, the main thread acts on the
// assertion itself (Quit, the exit, the toggle, a take); it must never wait for that worker in turn, and
// the assertion must end as the last call asked.
TEST_F(PowerTest, TheMainThreadNeverWaitsForAWorkerThatWaitsForIt) {
  using Action = std::function<void(const AppHandle&)>;
  struct Case {
    const char* what;
    bool worker_releases;  // the stop worker's release waits, else a worker's take
    Action on_main;
    bool held_after;
  };
  const Action take = [](const AppHandle& app) { inner::prevent_sleep(app); };
  const Case cases[] = {
      {"Quit from the application menu during a take", false,
       [](const AppHandle& app) { dispatch_menu_event(app, "app_quit"); }, false},
      {"Quit from the tray menu during a take", false,
       [](const AppHandle& app) { dispatch_menu_event(app, "quit"); }, false},
      {"the exit handling during a take", false, [](const AppHandle& app) { on_exit(app); }, false},
      {"the toggle turned off during a take", false,
       [](const AppHandle& app) {
         PREVENT_SLEEP_ENABLED = true;
         toggle_prevent_sleep(app);
       },
       false},
      {"a take on the main thread during a take", false, take, true},
      {"a take on the main thread during the stop worker's release", true, take, true},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Everything the threads share lives on the heap: if the main thread is stuck, it stays there with them.
    struct Stage {
      testing::FakeApp fake;
      std::promise<void> ready, go, acted;
      std::atomic<bool> worker_done{false};
    };
    auto* stage = new Stage();
    stage->fake.keep_awake.work_on_main_thread_of(&stage->fake.shell);
    const AppHandle app = stage->fake.handle();
    const bool worker_releases = c.worker_releases;

    std::thread main_thread([stage, app, &c, worker_releases] {
      stage->fake.shell.make_main_thread();
      if (worker_releases) inner::prevent_sleep(app);  // the assertion the worker is to release
      stage->ready.set_value();
      stage->go.get_future().wait();
      c.on_main(app);
      stage->acted.set_value();
      stage->fake.shell.drain_main_until([stage] { return stage->worker_done.load(); });
    });
    stage->ready.get_future().wait();
    std::thread worker([stage, app, worker_releases] {
      if (worker_releases) {
        launch_stop_server_worker(app);
      } else {
        inner::prevent_sleep(app);
      }
      stage->worker_done = true;
    });
    ASSERT_TRUE(stage->fake.shell.wait_for_pending_main_work(1)) << "the worker waits for the main thread";
    std::future<void> acted = stage->acted.get_future();
    stage->go.set_value();
    if (acted.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Deadlocked: the threads cannot be joined, and the slot's lock stays taken for any later case.
      main_thread.detach();
      worker.detach();
      FAIL() << "the main thread is stuck waiting for the worker";
    }
    main_thread.join();
    worker.join();

    EXPECT_EQ(stage->fake.keep_awake.held(), c.held_after ? 1 : 0);
    EXPECT_EQ(inner::assertion_held(), c.held_after);
    EXPECT_LE(stage->fake.keep_awake.created(), worker_releases ? 2 : 1) << "never a second assertion at once";

    stage->fake.shell.make_main_thread();
    inner::allow_sleep(app);
    APP_IS_QUITTING = false;
    PREVENT_SLEEP_ENABLED = false;
    delete stage;
  }
}

}  // namespace
}  // namespace orvello::power
