/*
 * Drives PageHistory through sequences of events and checks what it keeps and how it replays them.
 * kept flattens the record into "name payload" strings so a whole history compares at once, and
 * the cases show the restarts, the single newest server state and Show, and the line and byte
 * bounds.
 */
#include "lib/page_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvello {
namespace {

std::vector<std::string> kept(const PageHistory& history) {
  std::vector<std::string> out;
  for (const PageEvent& e : history.events()) out.push_back(e.name + " " + e.payload_json);
  return out;
}

TEST(PageHistoryTest, KeepsTheStoryOfTheScreenSinceItsLastStart) {
  struct Case {
    const char* what;
    std::vector<PageEvent> sent;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"events that do not shape the screen are not kept",
       {{"set-lang", "\"zh\""}, {"show-log", "null"}, {"no-preferred-browser", "null"},
        {"orvello-upgrade-log", "\"x\""}, {"orvello-upgrade-complete", "true"}},
       {}},
      {"the start-up's state begins the story, a network error included",
       {{"install-log", "\"old\""}, {"initial-state", "{\"network_error\":true}"}},
       {"initial-state {\"network_error\":true}"}},
      {"an uninstallation begins its own story",
       {{"initial-state", "{}"}, {"install-log", "\"x\""}, {"start-uninstall", "null"}, {"install-log", "\"y\""},
        {"uninstall-error", "\"network_error\""}},
       {"start-uninstall null", "install-log \"y\"", "uninstall-error \"network_error\""}},
      {"a finished uninstallation keeps its story: the notice with the script's output",
       {{"initial-state", "{}"}, {"start-uninstall", "null"}, {"install-log", "\"y\""}, {"uninstall-success", "null"},
        {"server-status", "false"}},
       {"start-uninstall null", "install-log \"y\"", "uninstall-success null", "server-status false"}},
      {"only the last server state and the last Show count",
       {{"initial-state", "{}"}, {"server-status", "true"}, {"show-dashboard", "null"}, {"install-step", "{}"},
        {"server-status", "false"}, {"show-dashboard", "true"}, {"install-error", "\"e\""}},
       {"initial-state {}", "install-step {}", "server-status false", "show-dashboard true", "install-error \"e\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageHistory history;
    for (const PageEvent& e : c.sent) {
      // record must answer true exactly for the names shapes_screen accepts, whatever the history
      // already holds.
      EXPECT_EQ(history.record(e), PageHistory::shapes_screen(e.name)) << e.name;
    }
    EXPECT_EQ(kept(history), c.expected);
  }
}

TEST(PageHistoryTest, AResetStartsFromTheGivenStateAndTheReplayListsEveryEventInOrder) {
  PageHistory history;
  history.record({"initial-state", "{\"has_install_params\":true}"});
  history.record({"install-log", "\"x\""});
  history.reset("{\"starting\":true}");
  // This payload holds a non-ASCII letter, an escaped quote and a ']', so the replay must escape
  // it as a JSON string for it to come back unchanged; the earlier initial-state and line are gone
  // after the reset.
  history.record({"install-log", "\"é \\\" ]\""});
  const nlohmann::json replay = nlohmann::json::parse(history.replay_json("zh"));
  EXPECT_EQ(replay, nlohmann::json::parse(
                        R"(["set-lang", "\"zh\"", "initial-state", "{\"starting\":true}", "install-log", "\"é \\\" ]\""])"));
}

TEST(PageHistoryTest, KeepsTheNewestLinesWithinItsBoundsAndEveryOtherEvent) {
  PageHistory history;
  history.reset("{}");
  history.record({"install-step", "1"});
  const std::size_t lines = PageHistory::kMaxLogLines + 500;
  for (std::size_t i = 0; i < lines; ++i) history.record({"install-log", "\"" + std::to_string(i) + "\""});
  history.record({"install-step", "4"});
  const auto& events = history.events();
  ASSERT_EQ(events.size(), PageHistory::kMaxLogLines + 3);
  EXPECT_EQ(events[0].name, "initial-state");
  EXPECT_EQ(events[1].payload_json, "1");
  EXPECT_EQ(events[2].payload_json, "\"500\"") << "the oldest lines went first";
  EXPECT_EQ(events[events.size() - 2].payload_json, "\"" + std::to_string(lines - 1) + "\"");
  EXPECT_EQ(events.back().payload_json, "4");

  // Long lines: the byte bound holds, and the newest line stays even when it alone is over it.
  PageHistory wide;
  wide.reset("{}");
  // Each line is 307202 bytes: three make 921606, within the 1048576-byte bound, and a fourth
  // would pass it, so three stay.
  const std::string long_line = "\"" + std::string(300 * 1024, 'x') + "\"";
  for (int i = 0; i < 10; ++i) wide.record({"install-log", long_line});
  std::size_t bytes = 0;
  for (const PageEvent& e : wide.events()) bytes += e.name == "install-log" ? e.payload_json.size() : 0;
  EXPECT_LE(bytes, PageHistory::kMaxLogBytes);
  EXPECT_EQ(wide.events().size(), 4u) << "the base and the three newest lines";
  PageHistory one;
  one.reset("{}");
  // A single 2 MiB line is over the byte bound alone, yet it is kept beside the base.
  one.record({"install-log", "\"" + std::string(2 * 1024 * 1024, 'y') + "\""});
  EXPECT_EQ(one.events().size(), 2u);
}

}  // namespace
}  // namespace orvello
