/*
 * Tests XdgAutostart against a temporary home: the fixture points HOME at it and unsets
 * XDG_CONFIG_HOME, so entries land under <home>/.config/autostart unless a test sets the variable
 * itself. The tests cover the exact entry text and the enable/disable round trip, reading the
 * variable at call time, how Hidden is read, Exec surviving paths full of special characters, and
 * the errors for an unwritable location and a missing home.
 */
#include "platform/gtk/xdg_autostart.h"

#include <gtest/gtest.h>

#include "gtk_fixtures/desktop_launch.h"
#include "gtk_fixtures/gtk_fixtures.h"

namespace orvello::gtk {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

class XdgAutostartTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so home_ exists before home_env_ reads its path.
  XdgAutostartTest()
      : home_env_("HOME", home_.path()), config_env_("XDG_CONFIG_HOME", std::nullopt) {}
  std::string default_entry() const { return home_ / ".config/autostart/orvello.desktop"; }

  TempDir home_;
  ScopedEnv home_env_;
  ScopedEnv config_env_;
  XdgAutostart autostart_{"orvello", "/opt/Orvello/orvello-launcher"};
};

TEST_F(XdgAutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
  // The home starts empty, so a missing entry must report false rather than an error.
  ASSERT_EQ(autostart_.is_enabled().value(), false);
  ASSERT_TRUE(autostart_.enable().ok());
  // The expected text fixes the key order and the Exec holding the bare path.
  EXPECT_EQ(testing::read_file(default_entry()),
            std::string("[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=Orvello\n"
                        "Exec=/opt/Orvello/orvello-launcher\n"
                        "Icon=orvello\n"
                        "Terminal=false\n"
                        "X-GNOME-Autostart-enabled=true\n"));
  EXPECT_EQ(autostart_.is_enabled().value(), true);
  // Enabling again replaces the entry rather than failing on it.
  ASSERT_TRUE(autostart_.enable().ok());
  ASSERT_TRUE(autostart_.disable().ok());
  EXPECT_FALSE(testing::read_file(default_entry()).has_value());
  EXPECT_EQ(autostart_.is_enabled().value(), false);
  // Disabling what is not there is not an error.
  EXPECT_TRUE(autostart_.disable().ok());
}

TEST_F(XdgAutostartTest, FollowsXdgConfigHomeReadAtCallTime) {
  TempDir config;
  {
    // The inner scope bounds the variable to this block, so the checks after it see
    // XDG_CONFIG_HOME unset again.
    ScopedEnv set("XDG_CONFIG_HOME", config.path());
    ASSERT_TRUE(autostart_.enable().ok());
    EXPECT_TRUE(testing::read_file(config / "autostart/orvello.desktop").has_value());
    EXPECT_EQ(autostart_.is_enabled().value(), true);
  }
  // Unset again: the entry under the home directory is meant, and there is none.
  EXPECT_EQ(autostart_.is_enabled().value(), false);
  // A relative value must fall back to the home-based path, not be joined onto the working
  // directory.
  ScopedEnv relative("XDG_CONFIG_HOME", "relative/dir");
  EXPECT_EQ(autostart_.entry_path().value(), default_entry());
}

TEST_F(XdgAutostartTest, HiddenEntriesCountAsDisabled) {
  struct Case {
    const char* text;
    bool enabled;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=/x\nHidden=true\n", false},
      {"[Desktop Entry]\nType=Application\nExec=/x\nHidden=false\n", true},
      {"[Desktop Entry]\nType=Application\nExec=/x\n", true},
      {"not a key file at all", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Every case overwrites the same entry file; the unparseable text must still count as enabled
    // because the file exists.
    testing::write_file(default_entry(), c.text);
    Result<bool> enabled = autostart_.is_enabled();
    ASSERT_TRUE(enabled.ok()) << enabled.error();
    EXPECT_EQ(enabled.value(), c.enabled);
  }
}

// The entry must start exactly the executable, with no argument, whatever its path holds, as a desktop
// starts it (GIO).
TEST_F(XdgAutostartTest, ExecNamesTheExecutableAloneAsOneArgument) {
  const std::string paths[] = {
      home_ / "opt/Orvello Launcher/orvello",
      home_ / "opt/it's \"q\"/$HOME/`id`/back\\slash/100%/run",
      home_ / "opt/plain/orvello",
  };
  for (const auto& exe : paths) {
    SCOPED_TRACE(exe);
    // Each path holds characters that need escaping in Exec (space, quotes, $, backticks,
    // backslash, %); the expected argv is the path alone, so any quoting slip shows as a split or
    // altered argument.
    testing::write_argv_recorder(exe);
    XdgAutostart autostart("orvello", exe);
    ASSERT_TRUE(autostart.enable().ok());
    EXPECT_EQ(testing::launched_argv(default_entry(), {}, home_ / "argv"), std::vector<std::string>{exe});
  }
}

TEST_F(XdgAutostartTest, ReportsWhatKeepsTheEntryFromBeingWritten) {
  // A plain file where the configuration directory should be: no directory can be made below it, even
  // for root.
  testing::write_file(home_ / "blocked", "");
  // A plain file as the configuration directory makes both directory creation and reading fail
  // with "Not a directory", which enable and is_enabled must both pass on in their messages.
  ScopedEnv config("XDG_CONFIG_HOME", home_ / "blocked");
  Status s = autostart_.enable();
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("Not a directory"), std::string::npos) << s.error();
  Result<bool> enabled = autostart_.is_enabled();
  ASSERT_FALSE(enabled.ok());
  EXPECT_NE(enabled.error().find("Not a directory"), std::string::npos) << enabled.error();
}

// A plain TEST without the fixture, so no temporary home is set; with both variables unset,
// entry_path fails and enable must return its message unchanged.
TEST(XdgAutostart, NeedsAHomeDirectoryWithoutXdgConfigHome) {
  ScopedEnv home("HOME", std::nullopt);
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  XdgAutostart autostart("orvello", "/x");
  EXPECT_EQ(autostart.enable().error(), "Failed to get home directory");
}

}  // namespace
}  // namespace orvello::gtk
