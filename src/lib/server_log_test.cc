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

// Names long enough to live on the heap and of different lengths, so a comparison that read a released
// name would pick the wrong file.
TEST(ServerLogFileTest, NewestIsTheHighestNameWhateverTheListingOrder) {
  const struct {
    std::vector<std::string> names;
    std::string newest;
  } cases[] = {
      {{"pimsey-b.log", "pimsey-a.log"}, "pimsey-b.log"},
      {{"pimsey-2024-05-01-000000000001.log", "pimsey-2024-05-02.log", "pimsey-2024-04-30-999999999.log"},
       "pimsey-2024-05-02.log"},
      {{"pimsey-.log", "pimsey-0.log", "pimsey-zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz.log", "pimsey-z.log"},
       "pimsey-zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz.log"},
      {{"pimsey-\xc3\xa9-long-name-of-a-log-file.log", "pimsey-e-long-name-of-a-log-file.log"},
       "pimsey-\xc3\xa9-long-name-of-a-log-file.log"},
  };
  for (const auto& c : cases) {
    ScopedTestEnv env;
    const std::string dir = env.home() + "/.pimsey/logger";
    for (const std::string& name : c.names) env.write_file(dir + "/" + name, name);
    for (int i = 0; i < 20; ++i) env.write_file(dir + "/other-file-that-is-not-a-log-" + std::to_string(i), "x");
    EXPECT_EQ(newest_server_log(dir), std::filesystem::path(dir + "/" + c.newest)) << c.newest;
  }
}

}  // namespace
}  // namespace orvello
