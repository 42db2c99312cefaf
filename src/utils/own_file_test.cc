/*
 * Checks open_own_file and read_own_file against what can be planted at a name. Each case builds
 * one kind of entry at the same path in a fresh environment and reads it with a bound of eight
 * bytes.
 */
#include "utils/own_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "fixtures/test_env.h"

namespace orvello::utils {
namespace {

using orvello::testing::ScopedTestEnv;

TEST(OwnFileTest, OnlyARegularFileOfThisUserWithinTheBoundIsRead) {
  // Each case has a label, how to make the planted entry, whether the read succeeds, and the
  // expected text.
  const struct {
    const char* what;
    std::function<void(ScopedTestEnv&, const std::string&)> make;
    bool ok;
    std::string text;
  } cases[] = {
      {"a file", [](ScopedTestEnv& env, const std::string& p) { env.write_file(p, "4242\n"); }, true, "4242\n"},
      {"exactly the bound", [](ScopedTestEnv& env, const std::string& p) { env.write_file(p, "12345678"); }, true,
       "12345678"},
      {"one byte over", [](ScopedTestEnv& env, const std::string& p) { env.write_file(p, "123456789"); }, false,
       ""},
      {"empty", [](ScopedTestEnv& env, const std::string& p) { env.write_file(p, ""); }, true, ""},
      {"missing", [](ScopedTestEnv&, const std::string&) {}, false, ""},
      {"a symbolic link to a file",
       [](ScopedTestEnv& env, const std::string& p) {
         std::filesystem::create_symlink(env.write_file(env.root() + "/target", "x"), p);
       },
       false, ""},
      {"a directory", [](ScopedTestEnv&, const std::string& p) { std::filesystem::create_directory(p); }, false,
       ""},
      {"a FIFO without a writer", [](ScopedTestEnv&, const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       false, ""},
  };
  for (const auto& c : cases) {
    ScopedTestEnv env;
    const std::string path = env.tmp() + "/planted";
    c.make(env, path);
    // With a bound of 8, "12345678" is read whole and "123456789" fails. A link fails in openat
    // because of O_NOFOLLOW. A directory or a FIFO opens but fails the regular-file check, and the
    // FIFO does so without waiting because of O_NONBLOCK.
    Result<std::string> text = read_own_file(AT_FDCWD, path, 8);
    ASSERT_EQ(text.ok(), c.ok) << c.what << ": " << (text.ok() ? text.value() : text.error());
    if (c.ok) {
      EXPECT_EQ(text.value(), c.text) << c.what;
    }
  }
}

// After the checks O_NONBLOCK must be cleared, while the caller's O_APPEND and the added
// close-on-exec flag stay.
TEST(OwnFileTest, TheOpenedFileBlocksAgainAndKeepsItsFlags) {
  ScopedTestEnv env;
  const std::string path = env.tmp() + "/log";
  Result<int> fd = open_own_file(AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  ASSERT_TRUE(fd.ok()) << fd.error();
  const int flags = fcntl(fd.value(), F_GETFL);
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  EXPECT_NE(flags & O_APPEND, 0);
  EXPECT_NE(fcntl(fd.value(), F_GETFD) & FD_CLOEXEC, 0);
  close(fd.value());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(OwnFileTest, AFileOfAnotherUserIsRefused) {
  // Root is needed to give the file to another user id. Running as root, the effective user is 0,
  // so the owner check refuses the file for reading and for writing alike.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create a file owned by another user";
  ScopedTestEnv env;
  const std::string path = env.write_file(env.tmp() + "/theirs", "1", 0666);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(read_own_file(AT_FDCWD, path, 8).ok());
  EXPECT_FALSE(open_own_file(AT_FDCWD, path, O_WRONLY).ok());
}

}  // namespace
}  // namespace orvello::utils
