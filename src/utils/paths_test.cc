/*
 * Checks the TMPDIR fallback of temp_dir and the slash handling of join.
 */
#include "utils/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvello {
namespace {

TEST(PathsTest, TempDirFollowsTmpdir) {
  const char* old = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate what getenv returned, and TMPDIR is restored
  // only when it was set before.
  std::string saved = old ? old : "";
  setenv("TMPDIR", "/var/tmp/x//", 1);
  EXPECT_EQ(paths::temp_dir(), "/var/tmp/x");
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(paths::temp_dir(), "/tmp");
  unsetenv("TMPDIR");
  EXPECT_EQ(paths::temp_dir(), "/tmp");
  if (old) setenv("TMPDIR", saved.c_str(), 1);
}

TEST(PathsTest, JoinAddsOneSeparator) {
  EXPECT_EQ(paths::join("/a", "b"), "/a/b");
  EXPECT_EQ(paths::join("/a/", "b"), "/a/b");
  EXPECT_EQ(paths::join("/a/", "/b"), "/a/b");
  EXPECT_EQ(paths::join("", "b"), "b");
}

}  // namespace
}  // namespace orvello
