#include "utils/remove_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fixtures/fake_agent/sandbox.h"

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
  Status removed = remove_tree_no_follow(root / "tree");
  ::chmod((root / "tree/locked").c_str(), 0700);
  EXPECT_FALSE(removed.ok());
  EXPECT_FALSE(present(root / "tree/loose"));
  EXPECT_TRUE(present(root / "tree/locked/stuck"));
}

}  // namespace
}  // namespace orvello::utils
