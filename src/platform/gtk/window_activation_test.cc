/*
 * Checks startup_id_time against a table: the last _TIME part wins, 4294967295 is the largest
 * accepted value, and a missing, signed, spaced, trailing-junk or absent number gives no time.
 */
#include "platform/gtk/window_activation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvello::gtk {
namespace {

TEST(StartupIdTime, IsTheLastTimePartOfTheIdWhenItIsAWholeNumberThatFits) {
  struct Case {
    std::string id;
    std::optional<std::uint32_t> time;
  };
  const std::vector<Case> cases = {
      {"xfce4-panel-1234-host-orvello_TIME95483", 95483},
      {"_TIME0", 0},
      {"_TIME4294967295", 4294967295u},
      {"a_TIME1_TIME22", 22},
      {"_TIME4294967296", std::nullopt},
      {"launcher-7-host_TIME", std::nullopt},
      {"launcher_TIME12x", std::nullopt},
      {"launcher_TIME-5", std::nullopt},
      {"launcher_TIME 5", std::nullopt},
      {"8c5b3b9e-4f00-4b6c-9d1f-2f0c1e1b7a64", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(startup_id_time(c.id), c.time) << c.id;
}

}  // namespace
}  // namespace orvello::gtk
