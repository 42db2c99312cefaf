#include "utils/remove_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/deep_tree.h"
#include "fixtures/fake_agent/sandbox.h"
#include "fixtures/scoped_mounts.h"
#include "utils/bounded_text.h"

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

// Any depth goes, and with a handful of descriptors: in a child limited to a dozen free ones, a chain of
// 5,000 levels (far deeper than a descriptor per level would allow) is removed completely, and the link
// at its bottom is removed, not followed.
TEST(RemoveTreeTest, ATreeOfFiveThousandLevelsGoesWithADozenDescriptors) {
  TempDir root;
  fs::create_directories(root / "outside");
  testing::write_text(root / "outside/keep", "kept");
  fs::create_directories(root / "tree");
  const int bottom = testing::make_deep_chain(root / "tree", 5000, root / "outside");
  ASSERT_GE(bottom, 0);
  ::close(bottom);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlim_t limit = testing::nofile_limit_leaving(12);
    const rlimit tight{limit, limit};
    if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) ::_exit(2);
    const TreeRemoval removed = remove_tree_no_follow(root / "tree");
    ::_exit(removed.ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: something was left; 2: no limit";
  EXPECT_FALSE(present(root / "tree"));
  EXPECT_EQ(testing::read_text(root / "outside/keep"), "kept");
  if (present(root / "tree")) (void)remove_tree_no_follow(root / "tree");
}

// What stays far down is named by a path that is cut to a bound, however deep it lies.
TEST(RemoveTreeTest, AMountFarDownIsLeftAndNamedByABoundedPath) {
  TempDir root;
  fs::create_directories(root / "tree");
  const int bottom = testing::make_deep_chain(root / "tree", 3000, {});
  ASSERT_GE(bottom, 0);
  ASSERT_EQ(::mkdirat(bottom, "mnt", 0700), 0);
  // Its path is too long to name, so the mount is made from inside.
  const fs::path cwd = fs::current_path();
  ASSERT_EQ(::fchdir(bottom), 0);
  const bool mounted = ::mount("tmpfs", "mnt", "tmpfs", 0, "size=1m") == 0;
  const int mount_errno = errno;
  if (mounted) testing::write_text("mnt/keep", "kept");
  fs::current_path(cwd);
  if (!mounted) {
    ::close(bottom);
    (void)remove_tree_no_follow(root / "tree");
    GTEST_SKIP() << "this process may not mount: " << std::strerror(mount_errno);
  }

  const TreeRemoval removed = remove_tree_no_follow(root / "tree");
  ASSERT_EQ(::fchdir(bottom), 0);
  const std::string kept = testing::read_text("mnt/keep");
  ::umount2("mnt", MNT_DETACH);
  fs::current_path(cwd);
  ::close(bottom);
  EXPECT_EQ(kept, "kept");
  EXPECT_EQ(removed.left, 1u);
  ASSERT_EQ(removed.named.size(), 1u);
  const std::string& named = removed.named[0];
  EXPECT_TRUE(named.starts_with(root / "tree/d/d/d/")) << named.substr(0, 200);
  EXPECT_TRUE(named.ends_with(kCutMark)) << named.substr(named.size() - 50);
  EXPECT_LE(named.size(), 4096u + 2 + kCutMark.size());
  EXPECT_TRUE(remove_tree_no_follow(root / "tree").ok()) << "unmounted, it goes";
  EXPECT_FALSE(present(root / "tree"));
}

// A directory swapped for a link to an outside folder, and a deep branch moved between two folders while
// the removal is inside it, again and again while it runs: nothing outside is touched, and what the race
// left goes in a later removal. The branch stays put for a moment each time, long enough for the walk to
// climb out of it through a ".." that is no longer the parent it came from.
TEST(RemoveTreeTest, DirectoriesSwappedAndMovedDuringTheWalkNeverLeadOutside) {
  TempDir root;
  fs::create_directories(root / "outside/dir");
  testing::write_text(root / "outside/keep", "kept");
  testing::write_text(root / "outside/dir/inner", "kept");
  constexpr int kSwapped = 40;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < kSwapped; ++i) {
      const std::string dir = root / ("tree/s" + std::to_string(i));
      fs::create_directories(dir + "/sub");
      for (int f = 0; f < 5; ++f) testing::write_text(dir + "/sub/f" + std::to_string(f), "x");
    }
    fs::create_directories(root / "tree/p1");
    fs::create_directories(root / "tree/p2");
    fs::create_directories(root / "tree/p1/branch");
    ::close(testing::make_deep_chain(root / "tree/p1/branch", 60, {}));

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load()) {
        for (int i = 0; i < kSwapped && !stop.load(); ++i) {
          const std::string dir = root / ("tree/s" + std::to_string(i));
          if (::rename(dir.c_str(), (dir + ".away").c_str()) != 0) continue;
          if (::symlink((root / "outside").c_str(), dir.c_str()) == 0) ::unlink(dir.c_str());
          ::rename((dir + ".away").c_str(), dir.c_str());
        }
      }
    });
    std::thread mover([&] {
      for (bool there = false; !stop.load(); there = !there) {
        const std::string from = root / (there ? "tree/p2/branch" : "tree/p1/branch");
        const std::string to = root / (there ? "tree/p1/branch" : "tree/p2/branch");
        ::rename(from.c_str(), to.c_str());
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
    (void)remove_tree_no_follow(root / "tree");
    stop.store(true);
    swapper.join();
    mover.join();

    EXPECT_EQ(testing::read_text(root / "outside/keep"), "kept");
    EXPECT_EQ(testing::read_text(root / "outside/dir/inner"), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "outside"), fs::directory_iterator()), 2);
    EXPECT_TRUE(remove_tree_no_follow(root / "tree").ok());
    EXPECT_FALSE(present(root / "tree"));
  }
}

// A path that is itself a mount point cannot go; emptied, the removal has done all it can and says so.
TEST(RemoveTreeTest, APathThatIsItselfAMountPointIsEmptiedAndThatIsSuccess) {
  TempDir root;
  fs::create_directories(root / "mounted");
  testing::ScopedMounts mounts;
  if (!mounts.tmpfs(root / "mounted")) GTEST_SKIP() << "this process may not mount: " << std::strerror(errno);
  fs::create_directories(root / "mounted/a/b");
  testing::write_text(root / "mounted/a/b/file", "x");
  testing::write_text(root / "mounted/top", "x");
  const TreeRemoval removed = remove_tree_no_follow(root / "mounted");
  EXPECT_TRUE(removed.ok()) << (removed.named.empty() ? "" : removed.named[0]);
  EXPECT_TRUE(fs::is_directory(root / "mounted"));
  EXPECT_TRUE(fs::is_empty(root / "mounted"));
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
