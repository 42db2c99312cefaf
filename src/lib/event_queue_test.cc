#include "lib/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvello {
namespace {

// A drain side driven by the test: it counts requests and takes batches when told to.
struct Drainer {
  std::atomic<int> requests{0};
  std::atomic<bool> accept{true};
  std::function<bool()> request() {
    return [this] {
      ++requests;
      return accept.load();
    };
  }
};

std::vector<std::string> names(const std::vector<PageEvent>& batch) {
  std::vector<std::string> out;
  for (const PageEvent& e : batch) out.push_back(e.name + "=" + e.payload_json);
  return out;
}

TEST(EventQueueTest, HoldsEventsUntilThePageIsReadyThenHandsThemOverInOneBatchInOrder) {
  Drainer drainer;
  EventQueue queue({}, drainer.request());
  ASSERT_TRUE(queue.push({"initial-state", "{}"}, false));
  ASSERT_TRUE(queue.push({"install-step", "1"}, false));
  EXPECT_EQ(drainer.requests, 0) << "no drain is asked for while the page is not ready";
  EXPECT_TRUE(queue.take_batch().empty());

  EXPECT_TRUE(queue.set_ready(true)) << "ready with events waiting: take a batch now";
  std::vector<PageEvent> batch = queue.take_batch();
  EXPECT_EQ(names(batch), (std::vector<std::string>{"initial-state={}", "install-step=1"}));

  // While that batch is with the page, new events wait and ask for nothing; delivered() says more wait.
  ASSERT_TRUE(queue.push({"install-log", "\"a\""}, false));
  ASSERT_TRUE(queue.push({"install-log", "\"b\""}, false));
  EXPECT_EQ(drainer.requests, 0);
  EXPECT_TRUE(queue.take_batch().empty()) << "one batch at a time";
  EXPECT_TRUE(queue.delivered());
  EXPECT_EQ(names(queue.take_batch()), (std::vector<std::string>{"install-log=\"a\"", "install-log=\"b\""}));
  EXPECT_FALSE(queue.delivered());

  // With nothing in flight, the first push asks for one drain, later ones ride along.
  ASSERT_TRUE(queue.push({"server-status", "true"}, false));
  ASSERT_TRUE(queue.push({"server-status", "false"}, false));
  EXPECT_EQ(drainer.requests, 1);
  EXPECT_EQ(queue.take_batch().size(), 2u);
  EXPECT_FALSE(queue.delivered());
  EXPECT_EQ(queue.stats().batches, 3u);
}

TEST(EventQueueTest, ASlowPageSlowsTheSenderInsteadOfGrowingTheQueue) {
  Drainer drainer;
  EventQueue queue({/*max_events=*/8, /*max_bytes=*/1 << 20}, drainer.request());
  (void)queue.set_ready(true);
  constexpr int kEvents = 2000;
  std::thread sender([&] {
    for (int i = 0; i < kEvents; ++i) ASSERT_TRUE(queue.push({"install-log", std::to_string(i)}, true));
  });
  // The page takes one batch now and then; every event arrives once, in order.
  std::vector<std::string> got;
  while (static_cast<int>(got.size()) < kEvents) {
    std::vector<PageEvent> batch = queue.take_batch();
    for (const PageEvent& e : batch) got.push_back(e.payload_json);
    if (!batch.empty()) (void)queue.delivered();
    std::this_thread::yield();
  }
  sender.join();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(got[i], std::to_string(i));
  const EventQueueStats stats = queue.stats();
  EXPECT_LE(stats.most_events, 8u);
  EXPECT_GT(stats.waits, 0u);
}

TEST(EventQueueTest, TheByteBoundAlsoHoldsAndAnOversizedEventGoesAlone) {
  Drainer drainer;
  EventQueue queue({/*max_events=*/1000, /*max_bytes=*/100}, drainer.request());
  (void)queue.set_ready(true);
  ASSERT_TRUE(queue.push({"a", std::string(40, 'x')}, true));
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    ASSERT_TRUE(queue.push({"b", std::string(500, 'y')}, true));
    sent = true;
  });
  // The big event waits for the queue to empty, then goes in a batch of its own.
  while (queue.stats().waits == 0) std::this_thread::yield();
  EXPECT_FALSE(sent);
  EXPECT_EQ(names(queue.take_batch()).size(), 1u);
  sender.join();
  (void)queue.delivered();
  std::vector<PageEvent> batch = queue.take_batch();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].name, "b");
}

TEST(EventQueueTest, TheMainThreadNeverWaitsItsEventsGoOverTheBound) {
  Drainer drainer;
  EventQueue queue({/*max_events=*/2, /*max_bytes=*/1 << 20}, drainer.request());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.push({"show-log", "null"}, /*may_wait=*/false));
  EXPECT_EQ(queue.stats().queued_events, 5u);
  EXPECT_EQ(queue.stats().waits, 0u);
}

TEST(EventQueueTest, CloseReleasesWaitingSendersAndDropsLaterEvents) {
  Drainer drainer;
  EventQueue queue({/*max_events=*/1, /*max_bytes=*/1 << 20}, drainer.request());
  ASSERT_TRUE(queue.push({"install-log", "\"held\""}, true));  // the page never becomes ready
  std::atomic<int> refused{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 3; ++i) {
    senders.emplace_back([&] {
      if (!queue.push({"install-log", "\"more\""}, true)) ++refused;
    });
  }
  while (queue.stats().waits < 3) std::this_thread::yield();
  queue.close();
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(refused, 3);
  EXPECT_FALSE(queue.push({"install-log", "\"late\""}, true));
  EXPECT_FALSE(queue.set_ready(true));
  EXPECT_TRUE(queue.take_batch().empty());
  EXPECT_TRUE(queue.stats().closed);
}

TEST(EventQueueTest, ADrainThatCannotBeAskedForClosesTheQueue) {
  Drainer drainer;
  drainer.accept = false;  // the main loop is gone
  EventQueue queue({}, drainer.request());
  (void)queue.set_ready(true);
  EXPECT_TRUE(queue.push({"server-status", "true"}, true));
  EXPECT_TRUE(queue.stats().closed);
  EXPECT_FALSE(queue.push({"server-status", "false"}, true));
}

TEST(EventQueueTest, APageLoadedAgainGetsTheRecordOnceThenWhatFollowsIt) {
  Drainer drainer;
  EventQueue queue({}, drainer.request());
  ASSERT_TRUE(queue.set_ready(false) == false);
  EXPECT_FALSE(queue.hand_over_history("en")) << "not ready";
  ASSERT_TRUE(queue.set_ready(true));
  EXPECT_EQ(names(queue.take_batch()), (std::vector<std::string>{R"(page-replay=["set-lang","\"en\""])"}))
      << "nothing recorded yet: the launcher's language alone";
  queue.delivered();
  ASSERT_FALSE(queue.set_ready(false));
  ASSERT_TRUE(queue.push({"initial-state", "{}"}, false));
  ASSERT_TRUE(queue.set_ready(true));
  ASSERT_EQ(queue.take_batch().size(), 1u);
  queue.delivered();

  // The page is lost and loaded again: what was sent meanwhile waits for it, the kept events among it
  // must not come twice, and the others (a language change) must still come, in their order.
  ASSERT_FALSE(queue.set_ready(false));
  ASSERT_TRUE(queue.push({"install-log", "\"a\""}, false));
  ASSERT_TRUE(queue.push({"set-lang", "\"zh\""}, false));
  ASSERT_TRUE(queue.push({"install-log", "\"b\""}, false));
  queue.reset_history("{\"starting\":true}");
  ASSERT_TRUE(queue.push({"install-log", "\"c\""}, false));
  EXPECT_FALSE(queue.hand_over_history("zh")) << "not ready yet";
  ASSERT_TRUE(queue.set_ready(true));
  ASSERT_TRUE(queue.push({"install-log", "\"d\""}, false));
  EXPECT_EQ(names(queue.take_batch()),
            (std::vector<std::string>{R"(page-replay=["set-lang","\"zh\"","initial-state","{\"starting\":true}","install-log","\"c\""])",
                                      R"(set-lang="zh")", R"(install-log="d")"}));
  queue.delivered();
  EXPECT_EQ(queue.history().size(), 3u) << "the record goes on: base, c, d";
}

// A batch the page never ran (its process was gone before the launcher heard of it, or its document was
// replaced): what the record does not keep comes again, in its order, after a record handed over
// meanwhile and before what was queued since; the kept events come with the record alone.
TEST(EventQueueTest, ABatchThePageDidNotRunGivesBackWhatTheRecordDoesNotKeep) {
  Drainer drainer;
  EventQueue queue({}, drainer.request());
  ASSERT_FALSE(queue.set_ready(true));
  ASSERT_TRUE(queue.push({"initial-state", "{}"}, false));
  ASSERT_TRUE(queue.push({"orvello-upgrade-complete", "true"}, false));
  ASSERT_TRUE(queue.push({"install-log", "\"a\""}, false));
  ASSERT_TRUE(queue.push({"set-lang", "\"zh\""}, false));
  std::vector<PageEvent> first = queue.take_batch();
  ASSERT_EQ(first.size(), 4u);
  ASSERT_TRUE(queue.push({"server-status", "true"}, false));
  ASSERT_TRUE(queue.push({"show-log", "null"}, false));
  queue.set_page_gone();
  EXPECT_FALSE(queue.hand_over_history("zh")) << "the batch is still out";
  EXPECT_FALSE(queue.delivered(false, std::move(first))) << "no page is ready";
  ASSERT_TRUE(queue.set_ready(true));
  std::vector<PageEvent> second = queue.take_batch();
  EXPECT_EQ(names(second),
            (std::vector<std::string>{
                R"(page-replay=["set-lang","\"zh\"","initial-state","{}","install-log","\"a\"","server-status","true"])",
                "orvello-upgrade-complete=true", R"(set-lang="zh")", "show-log=null"}));

  // A batch that this page did not run either waits for the next page, without the record (the next page
  // is handed a record of its own); a batch that ran never comes again.
  EXPECT_FALSE(queue.delivered(false, std::move(second))) << "not to the same document again";
  EXPECT_TRUE(queue.take_batch().empty());
  EXPECT_FALSE(queue.hand_over_history("zh"));
  ASSERT_TRUE(queue.set_ready(true));
  const std::vector<PageEvent> third = queue.take_batch();
  ASSERT_EQ(third.size(), 4u);
  EXPECT_EQ(third[0].name, "page-replay");
  EXPECT_EQ(names({third.begin() + 1, third.end()}),
            (std::vector<std::string>{"orvello-upgrade-complete=true", R"(set-lang="zh")", "show-log=null"}));
  EXPECT_FALSE(queue.delivered(true));
  EXPECT_TRUE(queue.take_batch().empty());
}

// The page's web process may be gone before the launcher hears of it: every call to it then fails at
// once. The drain must not send the batch to that document again and again (each round a copy through
// IPC) until the news arrives; the events wait for the next document, and no sender waits meanwhile.
TEST(EventQueueTest, ABatchNotRunIsNotSentAgainToItsDocumentButToTheNext) {
  Drainer drainer;
  EventQueue queue({/*max_events=*/4, /*max_bytes=*/1 << 20}, drainer.request());
  ASSERT_FALSE(queue.set_ready(true));
  ASSERT_TRUE(queue.push({"show-log", "null"}, false));
  ASSERT_TRUE(queue.push({"orvello-upgrade-log", "\"1\""}, false));
  // The drain as the page's owner runs it, against a page whose calls all fail.
  int sends = 0;
  for (std::vector<PageEvent> batch = queue.take_batch(); !batch.empty() && sends < 100;) {
    ++sends;
    batch = queue.delivered(false, std::move(batch)) ? queue.take_batch() : std::vector<PageEvent>{};
  }
  EXPECT_EQ(sends, 1);
  EXPECT_TRUE(queue.take_batch().empty());
  std::thread reader([&] {
    for (int i = 2; i <= 6; ++i) queue.push({"orvello-upgrade-log", "\"" + std::to_string(i) + "\""}, true);
  });
  reader.join();  // would hang on the bound of 4 if a sender waited
  EXPECT_EQ(queue.stats().waits, 0u);

  // The news of the lost process comes late, or never (a document replaced): the next page gets them.
  queue.set_page_gone();
  EXPECT_FALSE(queue.hand_over_history("en"));
  ASSERT_TRUE(queue.set_ready(true));
  const std::vector<PageEvent> batch = queue.take_batch();
  ASSERT_FALSE(batch.empty());
  EXPECT_EQ(batch[0].name, "page-replay");
  EXPECT_EQ(names({batch.begin() + 1, batch.end()}),
            (std::vector<std::string>{R"(orvello-upgrade-log="3")", R"(orvello-upgrade-log="4")",
                                      R"(orvello-upgrade-log="5")", R"(orvello-upgrade-log="6")"}))
      << "within the bound, the oldest dropped first";
  EXPECT_FALSE(queue.delivered(true));
}

// Events queued again count against the bounds like any others: the oldest go first, but never a record
// waiting for its page nor an event pushed after it was handed over (no page could get those again).
TEST(EventQueueTest, EventsQueuedAgainKeepTheBounds) {
  const std::string line = "\"0123456789\"";  // with its name, 31 bytes
  struct Case {
    const char* what;
    EventQueueLimits limits;
    bool page_loaded_again;  // a page loaded again waits for its record when the answer comes
    std::vector<std::string> after;  // the batch after the record
  } cases[] = {
      {"count", {/*max_events=*/3, /*max_bytes=*/1 << 20}, false,
       {"orvello-upgrade-log=" + line, "show-log=1", "show-log=2"}},
      {"bytes, behind a record", {/*max_events=*/100, /*max_bytes=*/3 * 31 + 16}, true,
       {"orvello-upgrade-log=" + line, R"(install-log="k")", "show-log=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Drainer drainer;
    EventQueue queue(c.limits, drainer.request());
    ASSERT_FALSE(queue.set_ready(true));
    ASSERT_TRUE(queue.push({"initial-state", "{}"}, false));
    ASSERT_FALSE(queue.take_batch().empty());
    queue.delivered();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(queue.push({"orvello-upgrade-log", line}, false));
    std::vector<PageEvent> batch = queue.take_batch();
    ASSERT_EQ(batch.size(), 2u);
    if (c.page_loaded_again) {
      queue.set_page_gone();
      EXPECT_FALSE(queue.hand_over_history("en"));
      EXPECT_FALSE(queue.set_ready(true));
      ASSERT_TRUE(queue.push({"install-log", "\"k\""}, false));
    }
    ASSERT_TRUE(queue.push({"show-log", "1"}, false));
    if (!c.page_loaded_again) ASSERT_TRUE(queue.push({"show-log", "2"}, false));
    const bool now = queue.delivered(false, std::move(batch));
    EXPECT_EQ(now, c.page_loaded_again);
    if (!now) {
      EXPECT_FALSE(queue.hand_over_history("en"));
      ASSERT_TRUE(queue.set_ready(true));
    }
    const EventQueueStats stats = queue.stats();
    EXPECT_LE(stats.most_events, c.limits.max_events);
    EXPECT_LE(stats.most_bytes, c.limits.max_bytes);
    const std::vector<PageEvent> next = queue.take_batch();
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next[0].name, "page-replay");
    EXPECT_EQ(names({next.begin() + 1, next.end()}), c.after);
  }
}

// While the page's process is gone nobody takes batches: a sender must not wait for room, the events the
// record keeps need no place in the queue, and the others (which ask the next page to act) must still
// reach it, after the record.
TEST(EventQueueTest, WhileThePageIsGoneNoSenderWaitsAndTheNextPageGetsWhatItNeeds) {
  Drainer drainer;
  EventQueue queue({/*max_events=*/4, /*max_bytes=*/1 << 20}, drainer.request());
  ASSERT_TRUE(queue.set_ready(true) == false);
  ASSERT_TRUE(queue.push({"initial-state", "{}"}, false));
  ASSERT_EQ(queue.take_batch().size(), 1u);
  queue.delivered();
  // Queued for the lost page: the kept line moves to the record alone, the upgrade's end stays queued.
  ASSERT_TRUE(queue.push({"install-log", "\"0\""}, false));
  ASSERT_TRUE(queue.push({"orvello-upgrade-complete", "true"}, false));
  queue.set_page_gone();
  EXPECT_TRUE(queue.take_batch().empty()) << "no batch while gone";
  std::thread reader([&] {
    for (int i = 1; i <= 100; ++i) queue.push({"install-log", "\"" + std::to_string(i) + "\""}, true);
    queue.push({"set-lang", "\"zh\""}, true);
  });
  reader.join();  // would hang on the bound of 4 if a sender waited
  EXPECT_EQ(queue.stats().waits, 0u);
  EXPECT_EQ(queue.stats().queued_events, 2u);
  EXPECT_EQ(queue.history().size(), 102u);
  // Over the bound while gone, the oldest of the queued go first.
  for (int i = 0; i < 3; ++i) queue.push({"orvello-upgrade-log", "\"x\""}, false);
  EXPECT_EQ(queue.stats().queued_events, 4u);

  ASSERT_FALSE(queue.set_ready(false));
  EXPECT_FALSE(queue.hand_over_history("zh"));
  ASSERT_TRUE(queue.set_ready(true));
  const std::vector<PageEvent> batch = queue.take_batch();
  ASSERT_EQ(batch.size(), 5u);
  EXPECT_EQ(batch[0].name, "page-replay");
  const nlohmann::json replay = nlohmann::json::parse(batch[0].payload_json);
  ASSERT_EQ(replay.size(), 2u * (1 + 102));
  EXPECT_EQ(replay[0], "set-lang");
  EXPECT_EQ(replay[1], "\"zh\"");
  EXPECT_EQ(replay[2], "initial-state");
  EXPECT_EQ(replay[5], "\"0\"") << "the line queued for the lost page";
  EXPECT_EQ(replay[replay.size() - 1], "\"100\"");
  EXPECT_EQ(names({batch.begin() + 1, batch.end()}),
            (std::vector<std::string>{R"(set-lang="zh")", R"(orvello-upgrade-log="x")", R"(orvello-upgrade-log="x")",
                                      R"(orvello-upgrade-log="x")"}));
  queue.delivered();
  // Back to normal: a full queue makes a sender wait again.
  for (int i = 0; i < 4; ++i) queue.push({"install-log", "\"y\""}, false);
  std::atomic<bool> pushed{false};
  std::thread waiter([&] {
    queue.push({"install-log", "\"z\""}, true);
    pushed = true;
  });
  while (queue.stats().waits == 0) std::this_thread::yield();
  EXPECT_FALSE(pushed.load());
  queue.close();
  waiter.join();
}

}  // namespace
}  // namespace orvello
