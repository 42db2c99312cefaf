#include "platform/gtk/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gtk_fixtures/gtk_fixtures.h"

namespace orvello::gtk {
namespace {

using namespace std::chrono_literals;

// Where and in which order posted work ran.
struct Runs {
  std::mutex mutex;
  std::vector<std::pair<int, std::thread::id>> ran;

  std::function<void()> work(int n) {
    return [this, n] {
      std::lock_guard<std::mutex> lock(mutex);
      ran.emplace_back(n, std::this_thread::get_id());
    };
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return ran.size();
  }
};

class MainThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::ensure_gtk()) << "needs a display (run under xvfb-run)";
    main_ = std::this_thread::get_id();
  }
  // Settles whatever an earlier case left attached to the default context.
  void TearDown() override { testing::pump_until([] { return false; }, 20ms); }
  std::thread::id main_;
};

// No loop runs and no thread owns the default context while the workers post: the work must still wait
// for the main thread instead of running on the poster.
TEST_F(MainThreadTest, WorkFromOtherThreadsRunsOnlyOnTheMainThreadInPostingOrder) {
  Runs runs;
  std::thread poster([&] {
    for (int n = 0; n < 50; ++n) EXPECT_TRUE(post_to_main(runs.work(n)));
  });
  poster.join();
  EXPECT_EQ(runs.count(), 0u) << "nothing runs before the main thread iterates its context";

  ASSERT_TRUE(testing::pump_until([&] { return runs.count() == 50; }));
  for (std::size_t i = 0; i < runs.ran.size(); ++i) {
    EXPECT_EQ(runs.ran[i].first, static_cast<int>(i));
    EXPECT_EQ(runs.ran[i].second, main_) << "work " << i << " ran off the main thread";
  }
}

TEST_F(MainThreadTest, WorkFromManyThreadsKeepsEachThreadsOrder) {
  Runs runs;
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int k = 0; k < 100; ++k) (void)post_to_main(runs.work(t * 1000 + k));
    });
  }
  // The main thread drains while they post.
  ASSERT_TRUE(testing::pump_until([&] { return runs.count() == 400; }));
  for (std::thread& p : posters) p.join();
  std::vector<int> last(4, -1);
  for (const auto& [n, thread] : runs.ran) {
    EXPECT_EQ(thread, main_);
    EXPECT_GT(n % 1000, last[n / 1000]) << "thread " << n / 1000 << " out of order";
    last[n / 1000] = n % 1000;
  }
}

TEST_F(MainThreadTest, OnTheMainThreadWorkRunsAtOnce) {
  Runs runs;
  EXPECT_TRUE(post_to_main(runs.work(1)));
  EXPECT_TRUE(run_on_main_and_wait(runs.work(2)));
  ASSERT_EQ(runs.count(), 2u);
  EXPECT_EQ(runs.ran[0].second, main_);
  EXPECT_TRUE(post_to_main([] { throw std::runtime_error("dropped"); })) << "its exception stays inside";
}

TEST_F(MainThreadTest, AWaitingWorkerReturnsOnceTheMainThreadRanItsWork) {
  Runs runs;
  std::future<bool> waited = std::async(std::launch::async, [&] { return run_on_main_and_wait(runs.work(7)); });
  EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout) << "the worker waits for the main thread";
  EXPECT_EQ(runs.count(), 0u);
  ASSERT_TRUE(testing::pump_until([&] { return waited.wait_for(0ms) == std::future_status::ready; }));
  EXPECT_TRUE(waited.get());
  ASSERT_EQ(runs.count(), 1u);
  EXPECT_EQ(runs.ran[0].second, main_);

  std::future<bool> threw = std::async(std::launch::async, [] {
    return run_on_main_and_wait([] { throw std::runtime_error("ran, then failed"); });
  });
  ASSERT_TRUE(testing::pump_until([&] { return threw.wait_for(0ms) == std::future_status::ready; }));
  EXPECT_TRUE(threw.get()) << "work that throws still ran";
}

// A queue of its own, ended here, so the process's queue stays open for the other tests.
TEST_F(MainThreadTest, AfterTheEndWorkIsDroppedAndWaitersAreReleased) {
  auto queue = std::make_unique<MainQueue>();
  Runs runs;
  std::thread([&] { EXPECT_TRUE(queue->post(runs.work(1))); }).join();
  std::future<bool> waiting_before = std::async(std::launch::async, [&] { return queue->run_and_wait(runs.work(2)); });
  ASSERT_EQ(waiting_before.wait_for(100ms), std::future_status::timeout);

  queue->end();
  EXPECT_EQ(waiting_before.wait_for(5s), std::future_status::ready) << "a waiter is let go at the end";
  EXPECT_FALSE(waiting_before.get()) << "and told its work did not run";

  struct Case {
    const char* what;
    std::function<bool()> from_worker;
  };
  const Case cases[] = {
      {"posted after the end", [&] { return queue->post(runs.work(3)); }},
      {"waited for after the end", [&] { return queue->run_and_wait(runs.work(4)); }},
  };
  for (const Case& c : cases) {
    std::future<bool> result = std::async(std::launch::async, c.from_worker);
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready) << c.what;
    EXPECT_FALSE(result.get()) << c.what;
  }

  testing::pump_until([] { return false; }, 100ms);
  EXPECT_EQ(runs.count(), 0u) << "nothing queued before or posted after the end ever runs";

  // The exit handling runs on the main thread after the end: there work still runs at once.
  EXPECT_TRUE(queue->run_and_wait(runs.work(5)));
  ASSERT_EQ(runs.count(), 1u);
  EXPECT_EQ(runs.ran[0].first, 5);

  queue.reset();
  testing::pump_until([] { return false; }, 50ms);  // a source left attached outlives its queue safely
}

}  // namespace
}  // namespace orvello::gtk
