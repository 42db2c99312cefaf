/*
 * Checks PageRecovery's counting of process losses at fixed times, the log lines and dialog it
 * produces, and the retry a Show gives after it stops reloading. Times are passed as offsets from
 * one start so the one-minute window is exact, and a FakeApp records the dialogs asked for.
 */
#include "lib/page_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "fixtures/test_env.h"
#include "lang/lang.h"
#include "log/installer_log.h"

namespace orvello {
namespace {

using namespace std::chrono_literals;
using Clock = PageRecovery::Clock;

std::vector<std::string> logged() { return testing::installer_log_entries(); }

TEST(PageRecoveryTest, ReloadsUntilTheThirdLossWithinAMinute) {
  struct Case {
    const char* what;
    std::vector<std::chrono::seconds> losses;  // since the first
    std::vector<bool> reloads;
  };
  // A loss leaves the window once it is 60 s old or more, so at 60 s only two count; in the sixth
  // case the losses at 0 and 30 s are gone by 100 s, leaving 100, 101 and 102 to end the
  // reloading.
  const Case cases[] = {
      {"one loss", {0s}, {true}},
      {"two at once", {0s, 0s}, {true, true}},
      {"three within a minute", {0s, 10s, 59s}, {true, true, false}},
      {"the first has left the minute", {0s, 10s, 60s}, {true, true, true}},
      {"spread out", {0s, 61s, 122s, 183s}, {true, true, true, true}},
      {"older losses leave the minute", {0s, 30s, 100s, 101s, 102s}, {true, true, true, true, false}},
      {"given up stays given up", {0s, 1s, 2s, 600s}, {true, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeApp fake;
    PageRecovery recovery;
    const Clock::time_point start = Clock::now();
    std::vector<bool> reloads;
    for (std::chrono::seconds at : c.losses) reloads.push_back(recovery.on_process_lost(fake.handle(), "crashed", start + at));
    EXPECT_EQ(reloads, c.reloads);
    // Giving up shows one dialog; later losses only log, so the count stays one however many
    // follow.
    const bool gave_up = std::find(c.reloads.begin(), c.reloads.end(), false) != c.reloads.end();
    EXPECT_EQ(fake.dialogs.shown().size(), gave_up ? 1u : 0u) << "one dialog when the reloading ends";
  }
}

TEST(PageRecoveryTest, EachLossIsLoggedAndTheDialogSpeaksTheCurrentLanguage) {
  const std::pair<const char*, const char*> languages[] = {
      {"en", "The window's page stopped working 3 times within a minute and is no longer reloaded. Choose Show "
             "in the menu to load it once more, or quit the launcher and start it again."},
      {"zh", "窗口页面在一分钟内 3 次停止工作，已不再重新加载。可在菜单中选择“显示窗口”再加载一次，或退出启动器后重新启动。"},
  };
  for (const auto& [lang, text] : languages) {
    SCOPED_TRACE(lang);
    testing::ScopedTestEnv env;
    log::init_log_file();
    // The language is process-wide and read when the dialog's text is looked up; it is set back to
    // "en" after the loop so later tests start from it.
    lang::set_current_lang(lang);
    testing::FakeApp fake;
    PageRecovery recovery;
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(recovery.on_process_lost(fake.handle(), "crashed", start));
    EXPECT_TRUE(recovery.on_process_lost(fake.handle(), "ran out of memory", start + 1s));
    EXPECT_FALSE(recovery.on_process_lost(fake.handle(), "crashed", start + 2s));
    EXPECT_FALSE(recovery.on_process_lost(fake.handle(), "crashed", start + 3s));
    // The fourth loss, after giving up, logs the shorter line and asks for no second dialog.
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "the window's web process ended (crashed); reloading the page",
                            "the window's web process ended (ran out of memory); reloading the page",
                            "the window's web process ended (crashed) 3 times within a minute; the page is no longer "
                            "reloaded",
                            "the window's web process ended (crashed); the page is no longer reloaded",
                        }));
    ASSERT_EQ(fake.dialogs.shown().size(), 1u);
    EXPECT_EQ(fake.dialogs.shown()[0].title, "Orvello");
    EXPECT_EQ(fake.dialogs.shown()[0].text, text);
    EXPECT_FALSE(fake.dialogs.shown()[0].confirmation);
  }
  lang::set_current_lang("en");
}

TEST(PageRecoveryTest, AShowAfterTheReloadingEndedLoadsThePageOnceMore) {
  testing::ScopedTestEnv env;
  log::init_log_file();
  testing::FakeApp fake;
  PageRecovery recovery;
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(recovery.retry_on_show()) << "nothing to retry while the page is reloaded by itself";
  for (int i = 0; i < 3; ++i) recovery.on_process_lost(fake.handle(), "crashed", start + std::chrono::seconds(i));
  ASSERT_EQ(fake.dialogs.shown().size(), 1u);

  EXPECT_TRUE(recovery.retry_on_show());
  EXPECT_FALSE(recovery.retry_on_show()) << "once per end of the reloading";
  // Lost again within the minute: the reloading ends again, and says so again.
  EXPECT_FALSE(recovery.on_process_lost(fake.handle(), "crashed", start + std::chrono::seconds(5)));
  EXPECT_EQ(fake.dialogs.shown().size(), 2u);
  EXPECT_TRUE(recovery.retry_on_show());
  // Much later, the page is reloaded by itself again.
  EXPECT_TRUE(recovery.on_process_lost(fake.handle(), "crashed", start + std::chrono::seconds(300)));
  const std::vector<std::string> entries = logged();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "the window was asked for; loading the page again"), 2);
}

}  // namespace
}  // namespace orvello
