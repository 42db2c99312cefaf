#include "power/power.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fake/fake_platform.h"
#include "fixtures/fake_agent/sandbox.h"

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
  testing::write_text(tmp_.path() + "/pimsey-master-4200.pid", std::to_string(getpid()));
  toggle_prevent_sleep(fake_.handle());
  EXPECT_EQ(fake_.keep_awake.held(), 1);

  // Off while the server runs: released at once.
  toggle_prevent_sleep(fake_.handle());
  EXPECT_FALSE(PREVENT_SLEEP_ENABLED.load());
  EXPECT_EQ(fake_.keep_awake.held(), 0);
  EXPECT_FALSE(std::filesystem::exists(flag()));
}

}  // namespace
}  // namespace orvello::power
