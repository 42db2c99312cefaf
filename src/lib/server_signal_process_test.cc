// The stop against real processes of the test's own user: the fake agent started through the login shell,
// a shell whose command merely mentions the agent, stand-ins with command lines close to the agent's, and
// (as root) agents of another user.
#include "lib/server_signal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures/fake_agent/sandbox.h"
#include "fixtures/server_stand_in.h"
#include "fixtures/stop_record.h"
#include "lib/pid_files.h"
#include "lib/server.h"

namespace orvello {
namespace {

using testing::ServerStandIn;
using testing::StandInOptions;

// `bash -c "<script>"` in a process group of its own (the shell and the `sleep` it waits for), killed with
// its group when the object goes.
class ShellBystander {
 public:
  explicit ShellBystander(const std::string& script)
      : command_line_(std::string("bash\0-c\0", 8) + script + '\0') {
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(pid_, pid_);  // whichever of the two runs first
  }
  ~ShellBystander() {
    if (pid_ > 0) end();
  }
  pid_t pid() const { return pid_; }
  // Whether its command line reads as given, which it does once bash runs.
  bool runs() const { return testing::read_text("/proc/" + std::to_string(pid_) + "/cmdline") == command_line_; }
  // Kills the group; returns the signal that ended the shell.
  int end() {
    kill(-pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  std::string command_line_;
  pid_t pid_ = -1;
};

// Whether the unreaped child `pid` has not ended.
bool still_runs(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

TEST(ServerStopTest, TheStopEndsTheAgentsAndNoProcessThatOnlyMentionsThem) {
  testing::AgentSandbox sandbox;
  ASSERT_TRUE(do_start_server_inner().ok());
  ASSERT_EQ(sandbox.agent_pids().size(), 1u);
  const pid_t agent = sandbox.agent_pids()[0];

  ShellBystander notes("sleep 300; echo notes about orvello server");
  ASSERT_TRUE(testing::eventually([&] { return notes.runs(); }));
  // Command lines that are the agent's (their stand-ins ignore SIGTERM, so that what reached them is read
  // from the record alone).
  ServerStandIn pimsey({"/x/pimsey", "server"});
  ServerStandIn with_options({"ruby", "-W0", "/x/bin/orvello", "server", "--port", "1"});
  // Command lines close to it, ended by a SIGTERM should one reach them.
  const StandInOptions ends_on_term{.ignores_term = false};
  std::vector<std::vector<std::string>> near_misses = {
      {"vim", "notes", "about", "orvello", "server"},
      {"/bin/bash", "-l", "-c", "exec orvello server"},
      {"orvello-server"},
      {"xorvello", "server"},
      {"orvello", "serverx"},
      {"orvello server"},
  };
  std::vector<std::unique_ptr<ServerStandIn>> left;
  for (const auto& argv : near_misses) left.push_back(std::make_unique<ServerStandIn>(argv, ends_on_term));

  do_stop_server();
  // "orvello" in the first pass, "pimsey" in the second; /proc lists by id within each.
  std::vector<SignalledServer> expected = {{agent, "orvello", SIGTERM}, {with_options.pid(), "orvello", SIGTERM}};
  if (with_options.pid() < agent) std::swap(expected[0], expected[1]);
  expected.push_back({pimsey.pid(), "pimsey", SIGTERM});
  EXPECT_EQ(sandbox.signalled(), expected);
  EXPECT_TRUE(testing::eventually([&] { return sandbox.pid_files().empty(); })) << "the agent ended on SIGTERM";

  EXPECT_TRUE(still_runs(notes.pid())) << "the shell that only mentions the agent runs on";
  EXPECT_EQ(notes.end(), SIGKILL);
  for (std::size_t i = 0; i < left.size(); ++i) {
    // A SIGTERM delivered to them would already have decided how they end.
    EXPECT_EQ(left[i]->end(), SIGKILL) << ::testing::PrintToString(near_misses[i]);
  }
}

// The tests' confinement, which keeps every C++ test from ending another program's agents: an agent of
// this user that is no descendant of the test process (its parent ended, so it was handed on to init or to
// a subreaper outside the test) is left alone.
TEST(ServerStopTest, UnderTheTestsConfinementAProcessOutsideTheTestIsLeftAlone) {
  int ids[2];
  ASSERT_EQ(pipe2(ids, O_CLOEXEC), 0);
  const pid_t middle = fork();
  if (middle == 0) {
    const pid_t orphan = fork();
    if (orphan == 0) {
      signal(SIGTERM, SIG_IGN);  // as the stand-ins do: another program's stop must not end it early
      char* const argv[] = {const_cast<char*>("orvello"), const_cast<char*>("server"), nullptr};
      execv(ORVELLO_TEST_IDLE_PROGRAM, argv);
      _exit(127);
    }
    (void)!write(ids[1], &orphan, sizeof orphan);
    _exit(0);
  }
  close(ids[1]);
  pid_t orphan = -1;
  ASSERT_EQ(read(ids[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
  close(ids[0]);
  waitpid(middle, nullptr, 0);
  struct Kill {
    pid_t pid;
    ~Kill() { kill(pid, SIGKILL); }
  } kill_at_end{orphan};
  const std::string cmdline = "/proc/" + std::to_string(orphan) + "/cmdline";
  const std::string agents_line("orvello\0server\0", 15);
  ASSERT_TRUE(testing::eventually([&] { return testing::read_text(cmdline) == agents_line; }));
  ASSERT_TRUE(own_server_program(orphan).has_value()) << "it is this user's agent by its command line";

  testing::StopWitnesses inside;
  do_stop_server();
  EXPECT_TRUE(inside.stopped()) << "the test's own agents are stopped, and nothing else";
}

// As root the stop could reach every user's processes; it reaches root's own only. One of the others runs
// as nobody altogether; the other has nobody's real user id but root's effective one, so its files in /proc
// are root's and only the real user id tells it apart.
TEST(ServerStopTest, AgentsOfAnotherUserAreNeverSignalled) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to start processes of another user";
  constexpr uid_t kNobody = 65534;
  testing::StopWitnesses own;  // made first, so the record holds the stop below alone
  ServerStandIn nobodys({"orvello", "server"},
                        {.ignores_term = false, .real_uid = kNobody, .effective_uid = kNobody});
  ServerStandIn half({"/x/pimsey", "server"}, {.ignores_term = false, .real_uid = kNobody, .effective_uid = 0});
  struct stat st {};
  ASSERT_EQ(stat(("/proc/" + std::to_string(nobodys.pid()) + "/cmdline").c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, kNobody);
  ASSERT_EQ(testing::read_text("/proc/" + std::to_string(nobodys.pid()) + "/cmdline"),
            std::string("orvello\0server\0", 15))
      << "the stand-in runs as nobody";
  ASSERT_EQ(stat(("/proc/" + std::to_string(half.pid()) + "/cmdline").c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, 0u);

  do_stop_server();
  EXPECT_TRUE(own.stopped()) << "root's own agents are stopped";
  EXPECT_EQ(nobodys.end(), SIGKILL) << "nobody's agent was never sent SIGTERM";
  EXPECT_EQ(half.end(), SIGKILL) << "nor the agent with nobody's real user id";
}

}  // namespace
}  // namespace orvello
