#include "utils/remove_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/fake_agent/sandbox.h"
#include "fixtures/scoped_mounts.h"

namespace orvello::utils {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

bool present(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

TEST(RemoveTreeTest, RemovesEverythingInsideAndNothingALinkPointsTo) {
  TempDir root;
  fs::create_directories(root / "outside/dir");
  testing::write_text(root / "outside/file", "kept");
  testing::write_text(root / "outside/dir/inner", "kept");
  fs::create_directories(root / "tree/a/b/c");
  testing::write_text(root / "tree/a/b/c/deep", "x");
  testing::write_text(root / "tree/top", "x");
  fs::create_symlink(root / "outside/file", root / "tree/a/link-to-file");
  fs::create_symlink(root / "outside/dir", root / "tree/a/b/link-to-dir");
  fs::create_symlink(root / "nowhere", root / "tree/dangling");
  ::mkfifo((root / "tree/fifo").c_str(), 0600);

  ASSERT_TRUE(remove_tree_no_follow(root / "tree").ok());
  EXPECT_FALSE(present(root / "tree"));
  EXPECT_EQ(testing::read_text(root / "outside/file"), "kept");
  EXPECT_EQ(testing::read_text(root / "outside/dir/inner"), "kept");
}

TEST(RemoveTreeTest, ALinkOrAFileAtThePathItselfIsRemovedAlone) {
  TempDir root;
  fs::create_directories(root / "target");
  testing::write_text(root / "target/inside", "kept");
  fs::create_symlink(root / "target", root / "link");
  ASSERT_TRUE(remove_tree_no_follow(root / "link").ok());
  EXPECT_FALSE(present(root / "link"));
  EXPECT_EQ(testing::read_text(root / "target/inside"), "kept");

  testing::write_text(root / "plain", "x");
  ASSERT_TRUE(remove_tree_no_follow(root / "plain").ok());
  EXPECT_FALSE(present(root / "plain"));
  EXPECT_TRUE(remove_tree_no_follow(root / "missing").ok());
}

TEST(RemoveTreeTest, AnEntryThatCannotGoIsReportedAndTheRestStillGoes) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may remove from a read-only directory";
  TempDir root;
  fs::create_directories(root / "tree/locked");
  testing::write_text(root / "tree/locked/stuck", "x");
  testing::write_text(root / "tree/loose", "x");
  ::chmod((root / "tree/locked").c_str(), 0500);
  TreeRemoval removed = remove_tree_no_follow(root / "tree");
  ::chmod((root / "tree/locked").c_str(), 0700);
  EXPECT_FALSE(removed.ok());
  EXPECT_FALSE(present(root / "tree/loose"));
  EXPECT_TRUE(present(root / "tree/locked/stuck"));
  // Only what could not go itself is named, not the folders that hold it.
  EXPECT_EQ(removed.named, std::vector<std::string>{root / "tree/locked/stuck"});
  EXPECT_EQ(removed.left, 1u);
}

// A file system mounted inside the tree is neither entered nor emptied, whether it is another device or
// a bind mount of a folder on the same one; everything around it goes, and it is named as left.
TEST(RemoveTreeTest, AMountInsideIsLeftWholeAndNamed) {
  TempDir root;
  fs::create_directories(root / "outside/dir");
  testing::write_text(root / "outside/dir/inner", "kept");
  testing::write_text(root / "outside/file", "kept");
  fs::create_directories(root / "tree/sub/tmp");
  fs::create_directories(root / "tree/bound");
  testing::write_text(root / "tree/sub/bound-file", "");
  testing::write_text(root / "tree/loose", "x");
  testing::ScopedMounts mounts;
  const struct {
    const char* what;
    std::string at;
    bool mounted;
  } cases[] = {
      {"a tmpfs", root / "tree/sub/tmp", mounts.tmpfs(root / "tree/sub/tmp")},
      {"a bind mount of a folder", root / "tree/bound", mounts.bind(root / "outside/dir", root / "tree/bound")},
      {"a bind mount of a file", root / "tree/sub/bound-file", mounts.bind(root / "outside/file", root / "tree/sub/bound-file")},
  };
  for (const auto& c : cases) {
    if (!c.mounted) GTEST_SKIP() << "this process may not mount (" << c.what << "): " << std::strerror(errno);
  }
  testing::write_text(root / "tree/sub/tmp/on-tmpfs", "kept");

  const TreeRemoval removed = remove_tree_no_follow(root / "tree");
  EXPECT_FALSE(removed.ok());
  EXPECT_EQ(removed.left, std::size(cases));
  for (const auto& c : cases) {
    EXPECT_NE(std::find(removed.named.begin(), removed.named.end(), c.at), removed.named.end()) << c.what;
  }
  EXPECT_EQ(testing::read_text(root / "tree/sub/tmp/on-tmpfs"), "kept");
  EXPECT_EQ(testing::read_text(root / "outside/dir/inner"), "kept");
  EXPECT_EQ(testing::read_text(root / "outside/file"), "kept");
  EXPECT_FALSE(present(root / "tree/loose"));
}

// A tree deeper than the bound is not followed to its end: the removal stops at the bound and names where.
TEST(RemoveTreeTest, ATreeDeeperThanTheBoundIsLeftAndNamed) {
  TempDir root;
  std::string deep = root / "tree";
  for (int i = 0; i < 300; ++i) deep += "/d";
  fs::create_directories(deep);
  const TreeRemoval removed = remove_tree_no_follow(root / "tree", 4);
  EXPECT_EQ(removed.left, 1u);
  ASSERT_EQ(removed.named.size(), 1u);
  EXPECT_TRUE(removed.named[0].starts_with(root / "tree/d/d/")) << removed.named[0];
  EXPECT_TRUE(present(removed.named[0]));
  fs::remove_all(root / "tree");
}

// However many entries stay, only the first few are named; all are counted.
TEST(RemoveTreeTest, NamesAtMostTheBoundButCountsAll) {
  TempDir root;
  testing::ScopedMounts mounts;
  for (int i = 0; i < 5; ++i) {
    fs::create_directories(root / ("tree/m" + std::to_string(i)));
    if (!mounts.tmpfs(root / ("tree/m" + std::to_string(i)))) GTEST_SKIP() << "this process may not mount";
  }
  const TreeRemoval removed = remove_tree_no_follow(root / "tree", 2);
  EXPECT_EQ(removed.left, 5u);
  EXPECT_EQ(removed.named.size(), 2u);
}

}  // namespace
}  // namespace orvello::utils
