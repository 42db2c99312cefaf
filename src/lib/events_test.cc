/*
 * Tests for the event helpers, each run against a FakeApp whose shell records every emitted
 * event's name and JSON text. They check that object payloads go out compact and key-sorted
 * whatever order they were filled in, how scalar and string payloads are written, which event
 * names pass, that a bad name sends nothing, and that concurrent senders each keep their own
 * order.
 */
#include "lib/events.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake/fake_platform.h"

namespace orvello {
namespace {

using nlohmann::json;

TEST(EventsTest, ObjectPayloadsGoOutKeySorted) {
  testing::FakeApp fake;
  // The keys are set out of alphabetical order, so the comparison below shows they are re-sorted
  // rather than kept in insertion order.
  json state;
  state["starting"] = false;
  state["installed"] = true;
  state["server_running"] = false;
  state["network_error"] = false;
  state["has_install_params"] = true;
  emit_all(fake.handle(), "initial-state", state);
  json step;
  step["step"] = 3;
  step["total"] = 4;
  step["label"] = "安装";
  emit_all(fake.handle(), "install-step", step);

  auto events = fake.shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload,
            R"({"has_install_params":true,"installed":true,"network_error":false,"server_running":false,"starting":false})");
  EXPECT_EQ(events[1].payload, R"({"label":"安装","step":3,"total":4})");
}

TEST(EventsTest, PayloadKinds) {
  EXPECT_EQ(payload_to_json(nullptr), "null");
  EXPECT_EQ(payload_to_json(true), "true");
  EXPECT_EQ(payload_to_json("line with \"quotes\"\t"), R"("line with \"quotes\"\t")");
  // Invalid UTF-8 in a line is replaced rather than taking the sender down.
  EXPECT_EQ(payload_to_json(std::string("a\xff") + "b"), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(EventsTest, OnlyLowerCaseHyphenatedNamesAreSent) {
  // Each pair is a name and whether it should pass; each false case breaks one rule: empty, an
  // upper-case letter, an underscore, a space or a digit.
  const std::pair<const char*, bool> cases[] = {{"install-log", true}, {"server-status", true}, {"", false},
                                                {"Install-log", false}, {"install_log", false},
                                                {"install log", false}, {"a1", false}};
  for (const auto& [name, valid] : cases) EXPECT_EQ(is_valid_event_name(name), valid) << name;
  testing::FakeApp fake;
  emit_all(fake.handle(), "Bad_Name", nullptr);
  EXPECT_TRUE(fake.shell.events().empty());
}

TEST(EventsTest, EachThreadsEventsKeepTheirOrder) {
  testing::FakeApp fake;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) emit_all(fake.handle(), "install-log", json{{"t", t}, {"i", i}});
    });
  }
  for (auto& th : threads) th.join();
  // next[t] is the index expected next from thread t: events from different threads may
  // interleave, but each thread's own i values must arrive as 0, 1, 2 and so on.
  std::vector<int> next(kThreads, 0);
  auto events = fake.shell.events();
  ASSERT_EQ(events.size(), static_cast<size_t>(kThreads * kPerThread));
  for (const auto& e : events) {
    json p = json::parse(e.payload);
    int t = p["t"];
    EXPECT_EQ(p["i"].get<int>(), next[t]++);
  }
}

}  // namespace
}  // namespace orvello
