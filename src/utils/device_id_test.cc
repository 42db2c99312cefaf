#include "utils/device_id.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "fixtures/test_env.h"
#include "utils/siphash.h"

namespace orvello::utils {
namespace {

using orvello::testing::ScopedTestEnv;

const std::regex kIdPattern("inst-[0-9a-f]{16}");

TEST(DeviceIdTest, MakeHashesHostSeparatorNanosAndPid) {
  const std::string message = std::string("box\xff") + std::string("\x15\xcd\x5b\x07", 4) + std::string("\x39\x30\x00\x00", 4);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash13(0, 0, message)));
  EXPECT_EQ(make_device_id("box", 123456789, 12345), std::string("inst-") + hex);
  // Small hashes keep their leading zeros.
  for (std::uint32_t n = 0; n < 2000; ++n) EXPECT_EQ(make_device_id("h", n, 1).size(), 21u);
}

TEST(DeviceIdTest, FileCases) {
  ScopedTestEnv env;
  const std::string path = env.home() + "/.config/orvello/device_id";
  EXPECT_EQ(device_id_path(), path);

  // Missing: a new identifier is made and written without a line end.
  const std::string made = load_or_create_device_id();
  EXPECT_TRUE(std::regex_match(made, kIdPattern)) << made;
  EXPECT_EQ(ScopedTestEnv::read_file(path), made);
  EXPECT_EQ(load_or_create_device_id(), made);

  const struct {
    std::string content;
    std::optional<std::string> kept;  // nothing: replaced by a new identifier
  } cases[] = {
      {"inst-0123456789abcdef\n", "inst-0123456789abcdef"},
      {"  custom id of any form \r\n", "custom id of any form"},
      {"   \n\t", std::nullopt},
      {"", std::nullopt},
      {"bad\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    env.write_file(path, c.content);
    const std::string id = load_or_create_device_id();
    if (c.kept) {
      EXPECT_EQ(id, *c.kept);
      EXPECT_EQ(ScopedTestEnv::read_file(path), c.content);  // a kept file is not rewritten
    } else {
      EXPECT_TRUE(std::regex_match(id, kIdPattern)) << id;
      EXPECT_EQ(ScopedTestEnv::read_file(path), id);
    }
  }
}

TEST(DeviceIdTest, ConfigHomeAndFallbacks) {
  ScopedTestEnv env;
  env.set("XDG_CONFIG_HOME", env.root() + "/xdg");
  EXPECT_EQ(device_id_path(), env.root() + "/xdg/orvello/device_id");
  env.set("XDG_CONFIG_HOME", "relative/ignored");
  EXPECT_EQ(device_id_path(), env.home() + "/.config/orvello/device_id");
}

TEST(DeviceIdTest, UnwritableFolderStillGivesAnIdentifier) {
  ScopedTestEnv env;
  // A file where the folder should be: nothing can be created below it, whoever runs the test.
  env.write_file(env.root() + "/blocked", "");
  env.set("XDG_CONFIG_HOME", env.root() + "/blocked");
  const std::string a = load_or_create_device_id();
  EXPECT_TRUE(std::regex_match(a, kIdPattern)) << a;
}

}  // namespace
}  // namespace orvello::utils
