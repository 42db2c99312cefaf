/*
 * Runs each case inside a ScopedTestEnv, whose temporary directory is where log_file_path points.
 * The tests expect to start with no log open, as the dropped first write shows. Together they
 * check the entry format, the 0600 mode, appending across runs, refusal of links, directories,
 * FIFOs and other users' files, the read bound, and line integrity under concurrent writers.
 */
#include "log/installer_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <thread>
#include <vector>

#include "fixtures/test_env.h"

namespace orvello::log {
namespace {

using orvello::testing::ScopedTestEnv;

// The regex allows exactly two stamped entries, which proves the write made before init_log_file
// was dropped. It also shows that "two\nlines" gets a stamp on its first physical line only.
TEST(InstallerLogTest, AppendsStampedLinesToTheFileInTmpdir) {
  ScopedTestEnv env;
  EXPECT_EQ(log_file_path(), env.tmp() + "/orvello_install.log");
  write_log_file("dropped before the log is open");
  init_log_file();
  write_log_file("==> Checking environment...");
  write_log_file("two\nlines");
  const std::string text = ScopedTestEnv::read_file(log_file_path());
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d+\] ==> Checking environment\.\.\.\n\[\d+\] two\nlines\n)")))
      << text;
  struct stat st {};
  ASSERT_EQ(stat(log_file_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(read_log_file().ok());
  EXPECT_EQ(read_log_file().value(), text);
}

TEST(InstallerLogTest, KeepsAppendingAcrossRunsAndKeepsTheFirstFile) {
  ScopedTestEnv env;
  // Content from an earlier run must survive: rfind at position 0 checks that the file starts with
  // the old line, followed directly by a new stamp.
  env.write_file(log_file_path(), "[1] earlier run\n");
  init_log_file();
  const std::string first = log_file_path();
  // Moving TMPDIR changes log_file_path, and the check below shows that the second init opened
  // nothing there.
  env.set("TMPDIR", env.root());
  init_log_file();  // a second call keeps the file opened first
  write_log_file("now");
  const std::string text = ScopedTestEnv::read_file(first);
  EXPECT_EQ(text.rfind("[1] earlier run\n[", 0), 0u) << text;
  EXPECT_FALSE(std::filesystem::exists(env.root() + "/orvello_install.log"));
}

TEST(InstallerLogTest, RefusesASymbolicLinkInTheTemporaryDirectory) {
  ScopedTestEnv env;
  // The link target must stay untouched, and read_log_file must refuse the link as well.
  const std::string victim = env.write_file(env.root() + "/victim", "precious\n");
  std::filesystem::create_symlink(victim, log_file_path());
  init_log_file();
  write_log_file("must not land in the victim");
  EXPECT_EQ(ScopedTestEnv::read_file(victim), "precious\n");
  EXPECT_FALSE(read_log_file().ok());
}

TEST(InstallerLogTest, RefusesADirectoryInPlaceOfTheLog) {
  ScopedTestEnv env;
  std::filesystem::create_directories(log_file_path());
  init_log_file();
  write_log_file("nowhere");  // must simply be dropped
  EXPECT_FALSE(read_log_file().ok());
}

// A FIFO planted under the log's name must neither block the start nor become the log. Should an open
// block, the test opens the FIFO's other end itself so that the call returns and the failure is reported.
TEST(InstallerLogTest, RefusesAFifoInPlaceOfTheLogWithoutBlocking) {
  ScopedTestEnv env;
  ASSERT_EQ(mkfifo(log_file_path().c_str(), 0600), 0);
  // Runs the call on a thread and waits up to 10 s. If the call is stuck, opening the FIFO for
  // reading and writing gives it a peer, so the thread can be joined and the test reports a
  // failure instead of hanging.
  const auto returns_without_a_peer = [&](const char* what, std::function<void()> call) {
    std::packaged_task<void()> task(std::move(call));
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    const bool returned = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
      const int peer = ::open(log_file_path().c_str(), O_RDWR | O_NONBLOCK);
      done.wait();
      ::close(peer);
    }
    thread.join();
    EXPECT_TRUE(returned) << what << " blocked on the FIFO";
  };
  returns_without_a_peer("init_log_file", [] { init_log_file(); });
  returns_without_a_peer("write_log_file", [] { write_log_file("nowhere"); });
  returns_without_a_peer("read_log_file", [] { EXPECT_FALSE(read_log_file().ok()); });
  struct stat st {};
  // lstat shows that the FIFO is still in place, neither replaced nor followed.
  ASSERT_EQ(lstat(log_file_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(InstallerLogTest, ReadsBackAtMostTheBound) {
  ScopedTestEnv env;
  init_log_file();
  const std::string path = log_file_path();
  // A file of exactly kMaxLogReadBytes NUL bytes is still read back. Growing it to 2 GiB, which is
  // past the bound, makes the read fail.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kMaxLogReadBytes)), 0);
  Result<std::string> at_bound = read_log_file();  // NUL bytes are valid UTF-8
  ASSERT_TRUE(at_bound.ok()) << at_bound.error();
  EXPECT_EQ(at_bound.value().size(), kMaxLogReadBytes);
  ASSERT_EQ(truncate(path.c_str(), 2LL << 30), 0);  // sparse: costs nothing unless it is read
  EXPECT_FALSE(read_log_file().ok());
}

TEST(InstallerLogTest, IgnoresALogThatBelongsToAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create a file owned by another user";
  ScopedTestEnv env;
  // The file is written with mode 0666 so that only the ownership check can stop the write; the
  // unchanged content proves it did.
  env.write_file(log_file_path(), "someone else's\n", 0666);
  ASSERT_EQ(chown(log_file_path().c_str(), 65534, 65534), 0);
  init_log_file();
  write_log_file("mine");
  EXPECT_EQ(ScopedTestEnv::read_file(log_file_path()), "someone else's\n");
  EXPECT_FALSE(read_log_file().ok());
}

TEST(InstallerLogTest, MissingDirectoryMeansNoLogAndNoError) {
  ScopedTestEnv env;
  // A TMPDIR that does not exist makes the open fail, and every later call quietly does nothing.
  env.set("TMPDIR", env.root() + "/does/not/exist");
  init_log_file();
  write_log_file("lost");
  EXPECT_FALSE(read_log_file().ok());
}

TEST(InstallerLogTest, LinesFromManyThreadsNeverInterleave) {
  ScopedTestEnv env;
  init_log_file();
  // Each entry is over 3000 bytes, so 8 threads writing 200 entries each give 1600 lines. Every
  // line must match the full pattern, so a torn or interleaved write would fail the check.
  const std::string payload(3000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) write_log_file(std::to_string(t) + ":" + payload);
    });
  }
  for (auto& th : threads) th.join();
  const std::string text = ScopedTestEnv::read_file(log_file_path());
  std::size_t lines = 0;
  std::size_t pos = 0;
  const std::regex line_re(R"(\[\d+\] \d:x{3000})");
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    ASSERT_NE(lf, std::string::npos);
    ASSERT_TRUE(std::regex_match(text.substr(pos, lf - pos), line_re));
    pos = lf + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 8u * 200u);
}

TEST(InstallerLogTest, StampIsZeroBeforeTheEpoch) {
  using std::chrono::system_clock;
  // -5 s and -1 ms both stamp 0. 1700000000999 ms truncates to 1700000000 seconds, and empty text
  // still yields "[0] \n".
  EXPECT_EQ(format_log_line(system_clock::time_point(std::chrono::seconds(-5)), "x"), "[0] x\n");
  EXPECT_EQ(format_log_line(system_clock::time_point(std::chrono::milliseconds(-1)), ""), "[0] \n");
  EXPECT_EQ(format_log_line(system_clock::time_point(std::chrono::milliseconds(1700000000999)), "y"),
            "[1700000000] y\n");
}

}  // namespace
}  // namespace orvello::log
