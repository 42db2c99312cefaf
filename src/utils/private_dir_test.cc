/*
 * Exercises PrivateDir against a private TMPDIR that the fixture points at a fresh folder, so
 * create and remove_leftovers work only inside it. It covers the leftover sweep across planted
 * names and kinds of entries, a folder locked by another process before and after that process
 * dies, and the exit path that removes live folders and refuses new ones.
 */
#include "utils/private_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/fake_agent/sandbox.h"
#include "utils/subprocess.h"

namespace orvello::utils {
namespace {

namespace fs = std::filesystem;

class PrivateDirTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("TMPDIR", tmp_.path()); }
  std::string in_tmp(const std::string& name) const { return tmp_ / name; }

  testing::TempDir tmp_;
  testing::ScopedEnv env_;
};

// symlink_status does not follow a link, so a link counts as present even when its target is gone.
bool present(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Only folders of the launcher's names, real directories of this user that nobody holds locked, are
// taken for what a killed launcher left behind.
TEST_F(PrivateDirTest, OnlyUnusedFoldersOfOurOwnAreTakenAsLeftovers) {
  // This folder matches a swept prefix but stays, because the sweep opens it anew and flock on a
  // separate open file conflicts even within one process.
  Result<PrivateDir> live = PrivateDir::create(kInstallDirPrefix);
  ASSERT_TRUE(live.ok()) << live.error();
  const std::string elsewhere = tmp_ / "elsewhere";
  fs::create_directory(elsewhere);
  testing::write_text(elsewhere + "/keep", "keep");

  enum class Make { Dir, DirWithFiles, Link, File, OthersDir };
  struct Case {
    const char* name;
    Make make;
    bool removed;
  };
  const Case cases[] = {
      {"orvello-install-a1B2c3", Make::Dir, true},
      {"orvello-uninstall-zzzzzz", Make::DirWithFiles, true},
      {"orvello-gem-Q9q9q9", Make::DirWithFiles, true},
      {"orvello-install-abc", Make::Dir, false},      // not mkdtemp's six characters
      {"orvello-install-abcdefg", Make::Dir, false},  // nor seven
      {"orvello-install-ab.d_f", Make::Dir, false},
      {"orvello-test-abcdef", Make::Dir, false},
      {"orvello-install-link00", Make::Link, false},
      {"orvello-install-file00", Make::File, false},
      {"orvello-install-other0", Make::OthersDir, false},
  };
  // Only the three well-named plain directories count. The others are refused by their name, by
  // O_NOFOLLOW and O_DIRECTORY, or by their owner.
  int expected = 0;
  for (const Case& c : cases) {
    const std::string path = in_tmp(c.name);
    switch (c.make) {
      case Make::Dir:
        fs::create_directory(path);
        break;
      case Make::DirWithFiles:
        fs::create_directories(path + "/sub");
        testing::write_text(path + "/sub/script.sh", "exit 0\n");
        break;
      case Make::Link:
        fs::create_directory_symlink(elsewhere, path);
        break;
      case Make::File:
        testing::write_text(path, "x");
        break;
      case Make::OthersDir:
        if (::geteuid() != 0) continue;  // only root can give a folder away
        fs::create_directory(path);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        break;
    }
    if (c.removed) ++expected;
  }

  const std::vector<PrivateDir::Leftover> removed = PrivateDir::remove_leftovers();
  EXPECT_EQ(removed.size(), static_cast<std::size_t>(expected));
  for (const PrivateDir::Leftover& gone : removed) {
    EXPECT_TRUE(gone.path.starts_with(tmp_.path() + "/orvello-")) << gone.path;
    // Zero left means every entry, nested ones included, could be removed.
    EXPECT_EQ(gone.left, 0u) << gone.path;
  }
  for (const Case& c : cases) {
    if (c.make == Make::OthersDir && ::geteuid() != 0) continue;
    EXPECT_EQ(present(in_tmp(c.name)), !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(live.value().path())) << "held by this launcher";
  EXPECT_EQ(testing::read_text(elsewhere + "/keep"), "keep") << "a link is never followed";
}

// A folder locked by another live process stays; once that process has been killed, it goes.
TEST_F(PrivateDirTest, AFolderStaysWhileAnotherProcessHoldsItAndGoesAfterItWasKilled) {
  const std::string held = in_tmp("orvello-uninstall-h0ld3r");
  fs::create_directory(held);
  // With -o, flock keeps the lock itself and does not pass it to the command, so killing flock
  // alone frees the folder.
  Result<Child> holder = spawn_child("flock", {"-o", "-x", held, "sh", "-c", "echo locked; exec sleep 300"},
                                     ChildOutput::Pipe, ChildOutput::Null);
  ASSERT_TRUE(holder.ok()) << holder.error();
  char line[8] = {};
  // Reading the line waits until the lock is held, since the shell runs only after flock has taken
  // it.
  ASSERT_EQ(::read(holder.value().stdout_fd, line, 7), 7);
  ::close(holder.value().stdout_fd);
  ASSERT_STREQ(line, "locked\n");

  // While the lock is held, the sweep opens the folder but cannot lock it, so it removes nothing.
  EXPECT_TRUE(PrivateDir::remove_leftovers().empty());
  EXPECT_TRUE(fs::is_directory(held));

  ::kill(holder.value().pid, SIGKILL);
  ASSERT_TRUE(wait_child(holder.value().pid).ok());
  ::kill(-holder.value().pid, SIGKILL);  // the sleep it started
  // After the kill and the wait the kernel has dropped the lock, and the same sweep now removes
  // the folder.
  EXPECT_EQ(PrivateDir::remove_leftovers().size(), 1u);
  EXPECT_FALSE(present(held));
}

// On exit the folders still owned by workers go, and none can be made after.
TEST_F(PrivateDirTest, TheExitRemovesLiveFoldersAndRefusesNewOnes) {
  Result<PrivateDir> live = PrivateDir::create(kGemDirPrefix);
  ASSERT_TRUE(live.ok()) << live.error();
  const std::string path = live.value().path();
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(tmp_.path()));
  testing::write_text(path + "/orvello-1.0.gem", "gem");

  PrivateDir::remove_all_for_exit();
  EXPECT_FALSE(present(path));
  Result<PrivateDir> late = PrivateDir::create(kGemDirPrefix);
  // Creation is allowed again before the assertions, so a failing one cannot leave create refused
  // for later tests.
  PrivateDir::allow_create_for_testing();
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "launcher is ending");
  // The refused create had already made and locked its folder, and it removes that folder before
  // returning the error.
  EXPECT_TRUE(PrivateDir::remove_leftovers().empty()) << "nothing of the refused one is left";

  Result<PrivateDir> again = PrivateDir::create(kGemDirPrefix);
  ASSERT_TRUE(again.ok()) << again.error();
  const std::string again_path = again.value().path();
  { PrivateDir gone = std::move(again).value(); }
  EXPECT_FALSE(present(again_path)) << "removed with its object";
}

}  // namespace
}  // namespace orvello::utils
