/*
 * Checks shell and flag selection against a table of $SHELL values. It also checks how
 * is_installed probes and caches, using a fake shell that logs each start and a fake agent that is
 * put on PATH on demand. The cache is process-wide, so each fixture test clears it before and
 * after it runs.
 */
#include "lib/login_shell.h"

#include <gtest/gtest.h>

#include "fixtures/test_env.h"

namespace orvello {
namespace {

using orvello::testing::ScopedTestEnv;
using Args = std::vector<std::string>;

TEST(UserShellAndArgsTest, Table) {
  ScopedTestEnv env;
  const struct {
    std::optional<std::string> shell;
    std::string program;
    Args args;
  } cases[] = {
      {std::nullopt, "/bin/zsh", {"-i", "-l", "-c", "cmd"}},
      {"/bin/zsh", "/bin/zsh", {"-i", "-l", "-c", "cmd"}},
      {"/opt/homebrew/bin/fish", "/opt/homebrew/bin/fish", {"-c", "cmd"}},
      {"fish", "fish", {"-c", "cmd"}},
      {"/bin/bash", "/bin/bash", {"-l", "-c", "cmd"}},
      {"/bin/sh", "/bin/sh", {"-l", "-c", "cmd"}},
      {"/bin/zsh5", "/bin/zsh5", {"-l", "-c", "cmd"}},
      {"/bin/ZSH", "/bin/ZSH", {"-l", "-c", "cmd"}},
      {"/usr/bin/zsh/", "/usr/bin/zsh/", {"-i", "-l", "-c", "cmd"}},
      {"/", "/", {"-l", "-c", "cmd"}},
      {"", "", {"-l", "-c", "cmd"}},
      {"/bin/\xff", "/bin/zsh", {"-i", "-l", "-c", "cmd"}},  // not text: the default shell
  };
  // An unset $SHELL and the non-text "/bin/\xff" both fall back to "/bin/zsh". In contrast, "" and
  // "/" are kept as the program and get the generic flags.
  for (const auto& c : cases) {
    if (c.shell) {
      env.set("SHELL", *c.shell);
    } else {
      env.unset("SHELL");
    }
    const ShellCommand cmd = user_shell_and_args("cmd");
    EXPECT_EQ(cmd.program, c.program) << c.shell.value_or("(unset)");
    EXPECT_EQ(cmd.args, c.args) << c.shell.value_or("(unset)");
  }
}

// A shell that records each start in a file and runs its last argument with /bin/sh, and a fake agent
// command on PATH.
class IsInstalledTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_installed_cache(std::nullopt);
    calls_ = env.root() + "/shell-calls";
    // The script appends its arguments as one line to calls_, so shell_starts equals the line
    // count. It then leaves the last argument in $last and runs it with /bin/sh.
    env.write_file(env.root() + "/bin/fakesh",
                   "#!/bin/sh\necho \"$*\" >> '" + calls_ + "'\nfor last; do :; done\nexec /bin/sh -c \"$last\"\n",
                   0755);
    env.set("SHELL", env.root() + "/bin/fakesh");
    // The agent folder comes first on PATH but holds no "orvello" until install_fake_agent writes
    // one.
    env.set("PATH", env.root() + "/agent:/usr/bin:/bin");
  }
  void TearDown() override { set_installed_cache(std::nullopt); }
  void install_fake_agent() { env.write_file(env.root() + "/agent/orvello", "#!/bin/sh\nexit 0\n", 0755); }
  int shell_starts() {
    const std::string text = ScopedTestEnv::read_file(calls_);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  ScopedTestEnv env;
  std::string calls_;
};

TEST_F(IsInstalledTest, NotFoundIsCachedAndNotProbedAgain) {
  EXPECT_FALSE(is_installed());
  EXPECT_EQ(installed_cache(), std::optional<bool>(false));
  // The fake shell's file name matches neither "fish" nor "zsh", so it gets "-l -c" followed by
  // the whole command line.
  EXPECT_EQ(ScopedTestEnv::read_file(calls_), "-l -c which orvello\n");
  install_fake_agent();
  EXPECT_FALSE(is_installed());  // the cached answer, no new shell
  EXPECT_EQ(shell_starts(), 1);
}

TEST_F(IsInstalledTest, FoundAgentAndForgetting) {
  install_fake_agent();
  EXPECT_TRUE(is_installed());
  EXPECT_EQ(cached_install_state(), std::optional<bool>(true));
  // Clearing the slot forces a new probe, which now sees the agent removed, making two starts in
  // all.
  set_installed_cache(std::nullopt);  // what a retry does
  std::filesystem::remove(env.root() + "/agent/orvello");
  EXPECT_FALSE(is_installed());
  EXPECT_EQ(shell_starts(), 2);
}

TEST_F(IsInstalledTest, StoredTrueIsReturnedWithoutAProbe) {
  set_installed_cache(true);
  EXPECT_TRUE(is_installed());
  EXPECT_EQ(shell_starts(), 0);
}

TEST_F(IsInstalledTest, ShellThatCannotStartCountsAsNotInstalled) {
  // The empty $SHELL is valid text and is used as it stands, not replaced by "/bin/zsh". Neither
  // program starts, and false is cached for both.
  for (const std::string& shell : std::vector<std::string>{"", env.root() + "/bin/no-such-shell"}) {
    set_installed_cache(std::nullopt);
    env.set("SHELL", shell);
    EXPECT_FALSE(is_installed()) << shell;
    EXPECT_EQ(installed_cache(), std::optional<bool>(false)) << shell;
  }
}

TEST_F(IsInstalledTest, RealBashLoginShellReadsTheUsersProfile) {
  // The agent's folder is only on PATH through the login profile, as when a version manager installed it.
  install_fake_agent();
  // PATH lacks the agent folder, so "which" succeeds only if the "-l" flag makes bash read the
  // .bash_profile written into the fixture's home.
  env.set("PATH", "/usr/bin:/bin");
  env.write_file(env.home() + "/.bash_profile", "export PATH='" + env.root() + "/agent':\"$PATH\"\n");
  env.set("SHELL", "/bin/bash");
  EXPECT_TRUE(is_installed());
}

}  // namespace
}  // namespace orvello
