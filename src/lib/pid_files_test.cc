#include "lib/pid_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "fixtures/fake_agent/sandbox.h"
#include "gem_updater/hot_restart_signal.h"
#include "lib/server.h"

namespace orvello {
namespace {

using testing::dead_pid;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

TEST(PidFileNameTest, PortsFollowTheUnsigned16BitRule) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"8080", 8080},  {"+8080", 8080}, {"007", 7},          {"0", 0},      {"65535", 65535},
      {"000000000000000000000080", 80}, {"", std::nullopt},  {"+", std::nullopt},
      {"x", std::nullopt},              {"70000", std::nullopt}, {"65536", std::nullopt},
      {"-1", std::nullopt},             {"++1", std::nullopt},   {" 80", std::nullopt},
      {"80 ", std::nullopt},            {"８０", std::nullopt},
  };
  for (const auto& [middle, port] : cases) EXPECT_EQ(parse_server_port(middle), port) << "'" << middle << "'";

  EXPECT_EQ(pid_file_middle("pimsey-master-8080.pid"), "8080");
  EXPECT_EQ(pid_file_middle("pimsey-master-.pid"), "");
  EXPECT_EQ(pid_file_middle("pimsey-master-\xff.pid"), "\xff");
  for (const char* other : {"pimsey-master.pid", "pimsey-master-8080.pid.tmp", "orvello-master-8080.pid",
                            "Pimsey-master-8080.pid", "pimsey-master-8080", "xpimsey-master-8080.pid"}) {
    EXPECT_FALSE(pid_file_middle(other)) << other;
  }
}

TEST(PidFileTextTest, ProcessIdsAreTrimmedUnsignedAndInRange) {
  const std::pair<const char*, std::optional<pid_t>> cases[] = {
      {"4242", 4242},
      {"  4242\n", 4242},
      {"+4242", 4242},
      {"\t\r\n 0042 \x0b\x0c", 42},
      {"\xc2\xa0" "4242\xe3\x80\x80", 4242},  // no-break space and ideographic space are white space too
      {"2147483647", 2147483647},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"4294967295", std::nullopt},
      {"2147483648", std::nullopt},
      {"", std::nullopt},
      {" \n ", std::nullopt},
      {"+", std::nullopt},
      {"42 42", std::nullopt},
      {"42\n43", std::nullopt},
      {"0x10", std::nullopt},
      {"4242\xff", std::nullopt},       // not UTF-8
      {"\xc0\xb4" "2", std::nullopt},   // an overlong encoding is not UTF-8 either
  };
  for (const auto& [text, pid] : cases) {
    EXPECT_EQ(parse_server_pid(text), pid) << "'" << text << "'";
  }
  EXPECT_EQ(parse_server_pid(std::string_view("4242\0", 5)), std::nullopt) << "an embedded NUL";
}

// A private temporary directory for find_active_server and the restart signal.
class PidDirTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("TMPDIR", dir_.path()); }
  std::string file(const std::string& name, const std::string& text) {
    write_text(dir_ / name, text);
    return dir_ / name;
  }
  TempDir dir_;
  TempDir elsewhere_;
  ScopedEnv env_;
};

// A child that SIGUSR1 ends (its default action), so the signal can be observed through its exit.
pid_t sleeping_child() {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

int wait_signal(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST_F(PidDirTest, OnlyLiveOwnRegularFilesWithValidNamesCount) {
  // A live process that a stray SIGUSR1 would end, so a wrong restart signal shows in the later cases.
  const pid_t child = sleeping_child();
  const std::string live = std::to_string(child);
  const std::string dead = std::to_string(dead_pid());
  struct Case {
    const char* what;
    std::function<void()> make;
    std::optional<std::uint16_t> port;
    bool restart_ignores;  // nothing here may receive the restart signal either
  };
  const Case cases[] = {
      {"a live id", [&] { file("pimsey-master-8080.pid", live); }, 8080, false},
      {"a plus sign in the name", [&] { file("pimsey-master-+8080.pid", live); }, 8080, false},
      {"leading zeros", [&] { file("pimsey-master-007.pid", "  " + live + "\n"); }, 7, false},
      {"an ended process", [&] { file("pimsey-master-8080.pid", dead); }, std::nullopt, true},
      {"an empty middle part", [&] { file("pimsey-master-.pid", live); }, std::nullopt, false},
      {"a port of x", [&] { file("pimsey-master-x.pid", live); }, std::nullopt, false},
      {"a port of 70000", [&] { file("pimsey-master-70000.pid", live); }, std::nullopt, false},
      {"the texts 0, -1 and 4294967295",
       [&] {
         file("pimsey-master-1.pid", "0");
         file("pimsey-master-2.pid", "-1");
         file("pimsey-master-3.pid", "4294967295");
       },
       std::nullopt, true},
      {"a symbolic link to a live file",
       [&] {
         const std::string target = elsewhere_ / "real.pid";
         write_text(target, live);
         std::filesystem::create_symlink(target, dir_ / "pimsey-master-8080.pid");
       },
       std::nullopt, true},
      {"a directory", [&] { std::filesystem::create_directory(dir_ / "pimsey-master-8080.pid"); },
       std::nullopt, true},
      {"a FIFO, which must not block the scan",
       [&] { mkfifo((dir_ / "pimsey-master-8080.pid").c_str(), 0600); }, std::nullopt, true},
      {"a live id padded past the size of a pid file",
       [&] { file("pimsey-master-8080.pid", live + std::string(kMaxPidFileBytes, ' ')); }, std::nullopt, true},
      {"a live id padded to exactly the size of a pid file",
       [&] { file("pimsey-master-8080.pid", live + std::string(kMaxPidFileBytes - live.size(), ' ')); }, 8080,
       false},
      {"a sparse file of 2 GB, which must not be read",
       [&] {
         const std::string path = file("pimsey-master-8080.pid", live + "\n");
         ASSERT_EQ(truncate(path.c_str(), 2LL << 30), 0);
       },
       std::nullopt, true},
      {"an unreadable file next to a live one",
       [&] {
         file("pimsey-master-1.pid", "garbage");
         file("pimsey-master-2.pid", live);
       },
       2, false},
  };
  for (const Case& c : cases) {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove_all(entry);
    c.make();
    EXPECT_EQ(find_active_server(), c.port) << c.what;
    if (c.restart_ignores) {
      EXPECT_FALSE(gem_updater::send_hot_restart_signal()) << c.what;
    }
  }
  kill(child, SIGKILL);
  EXPECT_EQ(wait_signal(child), SIGKILL) << "no case sent the restart signal";
}

TEST_F(PidDirTest, FilesOfAnotherUserAreIgnored) {
  file("pimsey-master-8080.pid", std::to_string(getpid()));
  ASSERT_EQ(find_active_server(), 8080);
  // Only root can give a file away; as anyone else, no such file can appear in a private directory.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create a file owned by another user";
  ASSERT_EQ(chown((dir_ / "pimsey-master-8080.pid").c_str(), 65534, 65534), 0);
  EXPECT_EQ(find_active_server(), std::nullopt);
  EXPECT_FALSE(gem_updater::send_hot_restart_signal());
}

TEST_F(PidDirTest, TheFirstLiveFileInListingOrderWins) {
  const std::string live = std::to_string(getpid());
  for (int port = 9000; port < 9005; ++port) file("pimsey-master-" + std::to_string(port) + ".pid", live);
  DIR* d = opendir(dir_.path().c_str());
  std::optional<std::uint16_t> first;
  while (const dirent* e = readdir(d)) {
    if (auto middle = pid_file_middle(e->d_name); middle && !first) first = parse_server_port(*middle);
  }
  closedir(d);
  EXPECT_EQ(find_active_server(), first);
}

TEST_F(PidDirTest, AnUnlistableDirectoryFindsNothing) {
  env_.set("TMPDIR", dir_ / "missing");
  EXPECT_EQ(find_active_server(), std::nullopt);
  EXPECT_FALSE(gem_updater::send_hot_restart_signal());
}

TEST_F(PidDirTest, TheRestartSignalGoesToTheFirstLiveFileWhateverItsMiddlePart) {
  const pid_t child = sleeping_child();
  file("pimsey-master-1.pid", std::to_string(dead_pid()));
  file("pimsey-master-x.pid", "  " + std::to_string(child) + "\n");
  EXPECT_EQ(find_active_server(), std::nullopt) << "x is not a port";
  EXPECT_TRUE(gem_updater::send_hot_restart_signal());
  EXPECT_EQ(wait_signal(child), SIGUSR1);

  // The same child's id behind a link, or in a file another user owns, is never signalled.
  const pid_t guarded = sleeping_child();
  std::filesystem::remove(dir_ / "pimsey-master-x.pid");
  write_text(elsewhere_ / "target", std::to_string(guarded));
  std::filesystem::create_symlink(elsewhere_ / "target", dir_ / "pimsey-master-8080.pid");
  EXPECT_FALSE(gem_updater::send_hot_restart_signal());
  if (geteuid() == 0) {
    file("pimsey-master-8081.pid", std::to_string(guarded));
    ASSERT_EQ(chown((dir_ / "pimsey-master-8081.pid").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(gem_updater::send_hot_restart_signal());
  }
  kill(guarded, SIGKILL);
  EXPECT_EQ(wait_signal(guarded), SIGKILL) << "the guarded child was never sent SIGUSR1";
}

}  // namespace
}  // namespace orvello
