#include "lib/server_log.h"

#include <gtest/gtest.h>

#include "fixtures/test_env.h"

namespace orvello {
namespace {

using orvello::testing::ScopedTestEnv;

TEST(ServerLogFileTest, NameFilter) {
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {"pimsey-2024-05-01.log", true}, {"pimsey-.log", true},   {"pimsey-b\xff.log", true},
      {"pimsey-", false},              {"pimsey.log", false},   {"pimseyx-a.log", false},
      {"other-a.log", false},          {"pimsey-a.txt", false}, {"Pimsey-a.log", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_server_log_file_name(c.name), c.accepted) << c.name;
}

TEST(ServerLogFileTest, NewestIsTheHighestNameAndNeedsHome) {
  ScopedTestEnv env;
  const std::string dir = env.home() + "/.pimsey/logger";
  EXPECT_EQ(newest_server_log(dir), std::nullopt);
  env.write_file(dir + "/pimsey-2024-05-01.log", "old");
  env.write_file(dir + "/pimsey-2024-05-02.log", "new");
  env.write_file(dir + "/pimsey-2024-05-03.txt", "not a log");
  env.write_file(dir + "/zzz.log", "not ours");
  ASSERT_EQ(server_log_dir(), std::filesystem::path(dir));
  EXPECT_EQ(newest_server_log(dir), std::filesystem::path(dir + "/pimsey-2024-05-02.log"));
  env.unset("HOME");
  EXPECT_EQ(server_log_dir(), std::nullopt);
}

}  // namespace
}  // namespace orvello
