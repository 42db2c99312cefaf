#include "utils/subprocess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

#include "fixtures/fake_agent/sandbox.h"

namespace orvello::utils {
namespace {

TEST(ExitStatusTextTest, StandardWords) {
  const std::pair<int, const char*> cases[] = {
      {W_EXITCODE(0, 0), "exit status: 0"},
      {W_EXITCODE(2, 0), "exit status: 2"},
      {W_EXITCODE(255, 0), "exit status: 255"},
      {W_EXITCODE(0, SIGKILL), "signal: 9 (SIGKILL)"},
      {W_EXITCODE(0, SIGTERM), "signal: 15 (SIGTERM)"},
      {W_EXITCODE(0, SIGSEGV) | WCOREFLAG, "signal: 11 (SIGSEGV) (core dumped)"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(exit_status_text(status), text) << status;
}

TEST(WaitChildTest, RawStatusAndExitCodeOfRealChildren) {
  Result<Child> exits = spawn_child("sh", {"-c", "exit 3"}, ChildOutput::Null, ChildOutput::Null);
  ASSERT_TRUE(exits.ok()) << exits.error();
  Result<int> status = wait_child_status(exits.value().pid);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(exit_status_text(status.value()), "exit status: 3");

  Result<Child> killed = spawn_child("sh", {"-c", "kill -9 $$"}, ChildOutput::Null, ChildOutput::Null);
  ASSERT_TRUE(killed.ok()) << killed.error();
  Result<int> code = wait_child(killed.value().pid);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code.value(), -1);
}

// The state letter of a process in /proc ('R', 'S', 'T', 'Z', ...), or 0 once it is gone.
char state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

// Ended: gone, or a zombie that only waits for whoever reaps it.
bool ended(pid_t pid) {
  const char state = state_of(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

// Reads `fd` up to its `lines`-th line feed.
std::string read_lines(int fd, int lines) {
  std::string text;
  char c;
  while (lines > 0 && ::read(fd, &c, 1) == 1) {
    text += c;
    if (c == '\n') --lines;
  }
  return text;
}

// The exit ends a child together with what it started, and a child started after the exit is ended as
// soon as it is made.
TEST(ChildGroupsTest, TheExitEndsEveryChildWithWhatItStarted) {
  Result<Child> child = spawn_child("sh", {"-c", "sleep 300 & echo $!; exec sleep 300"}, ChildOutput::Pipe,
                                    ChildOutput::Null);
  ASSERT_TRUE(child.ok()) << child.error();
  const pid_t grandchild = std::stoi(read_lines(child.value().stdout_fd, 1));
  ::close(child.value().stdout_fd);
  ASSERT_FALSE(ended(grandchild));
  EXPECT_EQ(::getpgid(child.value().pid), child.value().pid) << "a group of its own";
  EXPECT_EQ(::getpgid(grandchild), child.value().pid);

  end_child_groups();
  Result<int> status = wait_child_status(child.value().pid);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(exit_status_text(status.value()), "signal: 15 (SIGTERM)") << "asked to end first";
  EXPECT_TRUE(testing::eventually([&] { return ended(grandchild); }));

  Result<Child> late = spawn_child("sleep", {"300"}, ChildOutput::Null, ChildOutput::Null);
  ASSERT_TRUE(late.ok()) << late.error();
  Result<int> late_status = wait_child_status(late.value().pid);
  allow_child_groups_for_testing();
  ASSERT_TRUE(late_status.ok());
  EXPECT_EQ(exit_status_text(late_status.value()), "signal: 9 (SIGKILL)");

  Result<int> again = wait_child(spawn_child("sh", {"-c", "exit 4"}, ChildOutput::Null, ChildOutput::Null).value().pid);
  EXPECT_EQ(again.value(), 4) << "children run again once allowed";
}

// One child as a worker runs it: started, its output read to the end, waited for and released on a
// thread of its own, while the exit ends the groups.
class Worker {
 public:
  explicit Worker(const std::string& script) {
    Result<Child> child = spawn_child("sh", {"-c", script}, ChildOutput::Pipe, ChildOutput::Null);
    EXPECT_TRUE(child.ok()) << child.error();
    if (!child.ok()) return;
    child_ = child.value();
    ready_ = read_lines(child_.stdout_fd, 1);
    thread_ = std::thread([this] {
      char buf[256];
      while (::read(child_.stdout_fd, buf, sizeof buf) > 0) {
      }
      ::close(child_.stdout_fd);
      Result<int> status = wait_child_status(child_.pid);
      if (status.ok()) status_ = status.value();
    });
  }
  ~Worker() {
    if (thread_.joinable()) thread_.join();
  }
  // The first line the child wrote, once it was ready.
  const std::string& ready() const { return ready_; }
  // How the child ended; only after the exit has ended it.
  std::string how_it_ended() {
    if (thread_.joinable()) thread_.join();
    return status_ ? exit_status_text(*status_) : "not waited for";
  }

 private:
  Child child_;
  std::string ready_;
  std::thread thread_;
  std::optional<int> status_;
};

// The exit asks first: a child that cleans up on SIGTERM gets to finish (even when that takes a moment
// and its leader is already gone), one that ignores it is killed, and the whole stays within the bound.
TEST(ChildGroupsTest, TheExitAsksEveryGroupToEndBeforeItKillsWhatIsLeft) {
  testing::TempDir dir;
  const std::string marker = dir / "cleaned";
  const std::string late_marker = dir / "cleaned-late";
  // Cleans up at once on SIGTERM.
  Worker tidy("trap 'echo term > " + marker + "; exit 0' TERM; echo ready; while :; do sleep 1; done");
  // The leader ends on SIGTERM; a helper in its group takes a moment to clean up. The helper itself says
  // it is ready, once its trap is set: a SIGTERM before that would end it with no clean-up at all. It
  // waits in `wait`, which a trapped signal ends at once; a foreground `sleep` in a loop would hold the
  // trap back until it ran out, and a SIGTERM that reached a `sleep` between its fork and its exec (while
  // it still had the shell's handler) would not end it, so on a loaded machine the trap could start more
  // than a second late and the clean-up end after the grace. What is left is the clean-up's own moment
  // (about 0.1 s), well within kEndGrace.
  Worker slow("(trap 'sleep 0.1; echo term > " + late_marker + "; exit 0' TERM; sleep 300 & echo ready; wait) & "
              "exec sleep 300");
  // Ignores SIGTERM, and so does its helper.
  Worker deaf("trap '' TERM; sleep 300 & echo $!; exec sleep 300");
  // Stopped (as by a terminal's ^Z): it can act on SIGTERM only once it is let go on.
  const std::string stopped_marker = dir / "cleaned-stopped";
  Worker stopped("trap 'echo term > " + stopped_marker + "; exit 0' TERM; echo $$; kill -STOP $$; "
                 "while :; do sleep 1; done");
  ASSERT_EQ(tidy.ready(), "ready\n");
  ASSERT_EQ(slow.ready(), "ready\n");
  const pid_t deaf_helper = std::stoi(deaf.ready());
  const pid_t stopped_pid = std::stoi(stopped.ready());
  ASSERT_TRUE(testing::eventually([&] { return state_of(stopped_pid) == 'T'; }));

  const auto start = std::chrono::steady_clock::now();
  end_child_groups();
  const auto took = std::chrono::steady_clock::now() - start;
  std::printf("end_child_groups with a child that ignores SIGTERM: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

  EXPECT_EQ(testing::read_text(marker), "term\n") << "SIGTERM came first and the child cleaned up";
  EXPECT_EQ(testing::read_text(late_marker), "term\n") << "the helper outlived its leader and finished too";
  EXPECT_EQ(tidy.how_it_ended(), "exit status: 0");
  EXPECT_EQ(slow.how_it_ended(), "signal: 15 (SIGTERM)");
  EXPECT_EQ(deaf.how_it_ended(), "signal: 9 (SIGKILL)");
  EXPECT_EQ(testing::read_text(stopped_marker), "term\n") << "the stopped child was let go on to end";
  EXPECT_EQ(stopped.how_it_ended(), "exit status: 0");
  EXPECT_TRUE(testing::eventually([&] { return ended(deaf_helper); }));
  // A safety net, not a measurement: the bound is kEndGrace + kKillWait.
  EXPECT_LT(took, std::chrono::seconds(5));
  allow_child_groups_for_testing();
}

// The input is sent while the output is read: `cat` echoes a megabyte, far more than a pipe holds either
// way, so writing it all before reading would stall both sides.
TEST(CaptureTest, InputIsSentWhileTheOutputIsRead) {
  std::string input;
  for (int i = 0; input.size() < (1u << 20); ++i) input += std::to_string(i) + "\n";
  CaptureOptions options;
  options.input = input;
  Result<CapturedRun> run = run_and_capture_both("cat", {}, options);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run.value().out, input);
  EXPECT_EQ(run.value().exit_code, 0);

  // A child that ends without reading its input leaves the launcher standing (no SIGPIPE).
  Result<CapturedRun> deaf = run_and_capture_both("sh", {"-c", "echo done"}, options);
  ASSERT_TRUE(deaf.ok()) << deaf.error();
  EXPECT_EQ(deaf.value().out, "done\n");
  EXPECT_EQ(deaf.value().exit_code, 0);

  // An empty input is an immediate end of input, not the null device left open.
  options.input = "";
  Result<CapturedRun> empty = run_and_capture_both("cat", {}, options);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().out, "");
}

TEST(CaptureTest, ADeadlineOrAnOutputBoundEndsTheChild) {
  const auto start = std::chrono::steady_clock::now();
  CaptureOptions late;
  // Time for the shell to start and write its line first, also on a loaded machine (where 200 ms were
  // once not enough); the child then sleeps far past the deadline.
  late.deadline = start + std::chrono::seconds(2);
  Result<CapturedRun> slow = run_and_capture_both("sh", {"-c", "echo started; exec sleep 30"}, late);
  ASSERT_TRUE(slow.ok());
  EXPECT_TRUE(slow.value().timed_out);
  EXPECT_FALSE(slow.value().out_overflowed);
  EXPECT_EQ(slow.value().exit_code, -1);
  EXPECT_EQ(slow.value().out, "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  // A child that closes its outputs and stays is held to the deadline too.
  CaptureOptions quiet_late;
  quiet_late.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  Result<CapturedRun> silent = run_and_capture_both("sh", {"-c", "exec >&- 2>&-; exec sleep 30"}, quiet_late);
  ASSERT_TRUE(silent.ok());
  EXPECT_TRUE(silent.value().timed_out);
  EXPECT_EQ(silent.value().exit_code, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  CaptureOptions bounded;
  bounded.max_out = 1000;
  Result<CapturedRun> loud = run_and_capture_both("sh", {"-c", "exec yes"}, bounded);
  ASSERT_TRUE(loud.ok());
  EXPECT_TRUE(loud.value().out_overflowed);
  EXPECT_FALSE(loud.value().timed_out);
  EXPECT_EQ(loud.value().exit_code, -1);
  EXPECT_LT(loud.value().out.size(), 1000u + 16384u);

  // Within both, nothing is cut.
  CaptureOptions roomy;
  roomy.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  roomy.max_out = 6;
  Result<CapturedRun> fits = run_and_capture_both("sh", {"-c", "printf 123456; echo oops >&2; exit 4"}, roomy);
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(fits.value().out, "123456");
  EXPECT_EQ(fits.value().err, "oops\n");
  EXPECT_EQ(fits.value().exit_code, 4);
  EXPECT_FALSE(fits.value().timed_out || fits.value().out_overflowed);
}

// The silence bound counts from the last output or CPU time used by the child's group: a child that keeps
// talking or computing runs to its end, one that goes quiet and idle (also with its outputs closed) is
// asked to end with its group and killed when it will not.
TEST(CaptureTest, ASilentChildIsEndedAndATalkingOneIsNot) {
  testing::TempDir dir;
  const std::string marker = dir / "term";
  struct Case {
    const char* what;
    std::string script;
    std::chrono::milliseconds silence;  // far above a busy machine's start-up time of sh
    bool silenced;
    int exit_code;
    std::string out;
  } cases[] = {
      {"talks every 0.25 s for longer than the bound",
       "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16; do echo $i; sleep 0.25; done", std::chrono::seconds(3),
       false, 0, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n"},
      {"computes without a word for longer than the bound",
       "end=$(($(date +%s) + 5)); while [ \"$(date +%s)\" -lt \"$end\" ]; do :; done; echo done",
       std::chrono::seconds(2), false, 0, "done\n"},
      {"goes quiet", "echo started; exec sleep 30", std::chrono::seconds(2), true, -1, "started\n"},
      {"closes its outputs and stays", "exec >&- 2>&-; exec sleep 30", std::chrono::seconds(2), true, -1, ""},
      {"cleans up on SIGTERM",
       // Waits on one sleep rather than starting one a second: each new process is CPU time of the
       // group, which keeps a silent command alive.
       "trap 'echo term > " + marker + "; exit 3' TERM; echo started; sleep 30 & wait",
       std::chrono::seconds(2), true, 3, "started\n"},
      {"ignores SIGTERM", "trap '' TERM; echo started; exec sleep 30", std::chrono::seconds(2), true, -1,
       "started\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    CaptureOptions options;
    options.max_silence = c.silence;
    Result<CapturedRun> run = run_and_capture_both("sh", {"-c", c.script}, options);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run.value().silenced, c.silenced);
    EXPECT_FALSE(run.value().timed_out);
    EXPECT_EQ(run.value().exit_code, c.exit_code);
    EXPECT_EQ(run.value().out, c.out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  EXPECT_EQ(testing::read_text(marker), "term\n") << "SIGTERM came before any SIGKILL";
}

}  // namespace
}  // namespace orvello::utils
