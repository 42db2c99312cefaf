#include "platform/gtk/page_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "gtk_fixtures/web_view_fixture.h"

namespace orvello::gtk {
namespace {

using orvello::gtk::testing::pump_until;

class PageEventsTest : public orvello::gtk::testing::WebViewFixture {
 protected:
  void TearDown() override {
    if (events_) {
      events_->close();
      events_->detach();
    }
    WebViewFixture::TearDown();
  }
  std::shared_ptr<PageEvents> events_;
};

// The page counts what it receives and checks the order itself, so that the test reads back a few numbers
// rather than every line.
constexpr const char* kCounter = R"(
  window.__seen = { count: 0, outOfOrder: 0, next: 0, first: null };
  window.orvello.listen("install-log", (line) => {
    const s = window.__seen;
    const n = Number(line.split(" ")[1]);
    if (n !== s.next) s.outOfOrder++;
    s.next = n + 1;
    s.count++;
  });
  window.orvello.listen("initial-state", (p) => { window.__seen.first = window.__seen.count; });
  return true;)";

TEST_F(PageEventsTest, EventsSentBeforeThePageLoadsReachItsListenersInOrder) {
  events_ = PageEvents::create();
  events_->attach(web_.get());
  // Sent from a worker before there is any document; they wait, then the bridge holds them until the
  // page subscribes.
  std::thread worker([this] {
    events_->send("initial-state", R"({"installed":false})");
    for (int i = 0; i < 100; ++i) events_->send("install-log", "\"line " + std::to_string(i) + "\"");
  });
  worker.join();
  load_own_page();
  ASSERT_EQ(run_js(kCounter), "true");
  std::string seen;
  ASSERT_TRUE(pump_until([&] {
    seen = run_js("return window.__seen;");
    return nlohmann::json::parse(seen, nullptr, false).value("count", 0) == 100;
  })) << seen;
  EXPECT_EQ(nlohmann::json::parse(seen), nlohmann::json::parse(R"({"count":100,"outOfOrder":0,"next":100,"first":0})"));
}

TEST_F(PageEventsTest, ASlowPageSlowsTheSenderAndLosesNothing) {
  events_ = PageEvents::create({/*max_events=*/64, /*max_bytes=*/1 << 20});
  events_->attach(web_.get());
  load_own_page();
  ASSERT_EQ(run_js(kCounter), "true");
  // Every event costs the page a little time, so the sender outruns it.
  ASSERT_EQ(run_js(R"(
    window.orvello.listen("install-log", () => { const until = performance.now() + 0.05; while (performance.now() < until) {} });
    return true;)"), "true");
  constexpr int kLines = 4000;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    for (int i = 0; i < kLines; ++i) events_->send("install-log", "\"line " + std::to_string(i) + "\"");
    done = true;
  });
  std::string seen;
  const bool all = pump_until(
      [&] {
        if (!done) return false;
        seen = run_js("return window.__seen;");
        return nlohmann::json::parse(seen, nullptr, false).value("count", 0) == kLines;
      },
      std::chrono::seconds(60));
  events_->close();  // releases the reader should the page have stopped taking events
  reader.join();
  ASSERT_TRUE(all) << seen;
  EXPECT_EQ(nlohmann::json::parse(seen), nlohmann::json::parse(R"({"count":4000,"outOfOrder":0,"next":4000,"first":null})"));
  const EventQueueStats stats = events_->stats();
  EXPECT_LE(stats.most_events, 64u);
  EXPECT_GT(stats.waits, 0u) << "the sender waited for the page";
  EXPECT_LT(stats.batches, static_cast<std::size_t>(kLines)) << "events went out in batches";
}

// A page whose own code throws on an event has still run the batch: it must not get it again (and again:
// it would throw each time), and what follows must still reach it. Here the page's error reporting throws
// too, so the throw leaves the bridge's emit function.
TEST_F(PageEventsTest, APageThatThrowsOnABatchIsNotSentItAgain) {
  events_ = PageEvents::create();
  events_->attach(web_.get());
  load_own_page();
  ASSERT_EQ(run_js(R"(
    window.__thrown = 0;
    window.__after = null;
    console.error = () => { throw new Error("reporting failed"); };
    window.orvello.listen("orvello-upgrade-log", () => { window.__thrown++; throw new Error("handler failed"); });
    window.orvello.listen("show-log", () => { window.__after = window.__thrown; });
    return true;)"), "true");
  events_->send("orvello-upgrade-log", "\"x\"");
  ASSERT_TRUE(pump_until([&] { return run_js("return window.__thrown;") != "0"; }));
  events_->send("show-log", "null");
  std::string after;
  EXPECT_TRUE(pump_until([&] {
    after = run_js("return window.__after;");
    return after != "null";
  })) << "the next event never came";
  EXPECT_EQ(after, "1");
  EXPECT_EQ(run_js("return window.__thrown;"), "1");
  EXPECT_LE(events_->stats().batches, 2u);
}

TEST_F(PageEventsTest, ClosingReleasesASenderWaitingForAPageThatNeverCame) {
  events_ = PageEvents::create({/*max_events=*/4, /*max_bytes=*/1 << 20});
  events_->attach(web_.get());  // no page is ever loaded
  std::atomic<int> sent{0};
  std::thread reader([&] {
    for (int i = 0; i < 100; ++i) {
      events_->send("install-log", "\"x\"");
      ++sent;
    }
  });
  ASSERT_TRUE(pump_until([&] { return events_->stats().waits > 0; }));
  EXPECT_LT(sent.load(), 100);
  events_->close();
  reader.join();
  EXPECT_EQ(sent.load(), 100);
}

}  // namespace
}  // namespace orvello::gtk
