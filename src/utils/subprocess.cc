#include "utils/subprocess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "utils/group_cpu_time.h"

extern char** environ;

namespace orvello::utils {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A wait status as an exit code, -1 when a signal ended the child.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// The wait status that waitpid would report for the ended child `info` describes.
int status_of(const siginfo_t& info) {
  switch (info.si_code) {
    case CLD_EXITED:
      return W_EXITCODE(info.si_status & 0xff, 0);
    case CLD_DUMPED:
      return W_EXITCODE(0, info.si_status) | WCOREFLAG;
    default:
      return W_EXITCODE(0, info.si_status);
  }
}

// The process groups of the children that have not been released yet. Each group's id is its leader's
// pid, and an unreaped leader keeps that id from being given to anyone else. Once the exit has begun,
// released children stay listed and unreaped (`parked`), so the exit's last signals still reach only
// groups of ours.
struct ChildGroups {
  std::mutex mutex;
  std::unordered_set<pid_t> groups;
  std::unordered_set<pid_t> parked;
  bool ended = false;
};

ChildGroups& child_groups() {
  // Never destroyed: workers may still start or release children while the process ends.
  static ChildGroups* groups = new ChildGroups();
  return *groups;
}

void list_group(pid_t leader) {
  ChildGroups& g = child_groups();
  std::lock_guard<std::mutex> lock(g.mutex);
  if (g.ended) {
    ::kill(-leader, SIGKILL);
    return;
  }
  g.groups.insert(leader);
}

void unlist_group(pid_t leader) {
  ChildGroups& g = child_groups();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.groups.erase(leader);
}

// Whether the unreaped child `leader` has ended. A pid that is not a child of ours counts as ended: there
// is nothing of ours to wait for.
bool leader_ended(pid_t leader) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid == leader;
    }
    if (errno != EINTR) return true;
  }
}

// The process group of the process `pid` when it still runs (not a zombie), from /proc/<pid>/stat:
// "<pid> (<name>) <state> <ppid> <pgrp> ...", the name being anything up to the last ")". The file is
// the kernel's and readable whoever owns the process (a process that made itself undumpable has its
// /proc files owned by root), so it is read without an owner check, with a bound.
std::optional<pid_t> running_group_of(const std::string& pid) {
  const int fd = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  std::size_t size = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf + size, sizeof buf - 1 - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
    if (size == sizeof buf - 1) break;
  }
  ::close(fd);
  const std::string text(buf, size);
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  const char state = text[close + 2];
  if (state == 'Z' || state == 'X' || state == 'x') return std::nullopt;
  const char* fields = text.c_str() + close + 3;
  char* end = nullptr;
  (void)std::strtol(fields, &end, 10);  // ppid
  if (end == fields) return std::nullopt;
  const char* pgrp = end;
  const long group = std::strtol(pgrp, &end, 10);
  if (end == pgrp || group <= 0) return std::nullopt;
  return static_cast<pid_t>(group);
}

// Those of `groups` (led by unreaped children of ours) that are not over: the leader still runs, or
// another process of the group does. /proc is read only when some leader has ended.
std::vector<pid_t> live_groups(const std::vector<pid_t>& groups) {
  std::vector<pid_t> live;
  std::unordered_set<pid_t> leaderless;
  for (const pid_t leader : groups) {
    if (leader_ended(leader)) {
      leaderless.insert(leader);
    } else {
      live.push_back(leader);
    }
  }
  if (leaderless.empty()) return live;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return live;
  std::unordered_set<pid_t> found;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const std::optional<pid_t> group = running_group_of(entry->d_name);
    if (group && leaderless.count(*group) != 0) found.insert(*group);
  }
  ::closedir(proc);
  live.insert(live.end(), found.begin(), found.end());
  return live;
}

// Waits, polling, until every one of `groups` is over or `until` has come; those still not over.
std::vector<pid_t> wait_groups_over(const std::vector<pid_t>& groups, std::chrono::steady_clock::time_point until) {
  constexpr auto kPoll = std::chrono::milliseconds(10);
  for (;;) {
    std::vector<pid_t> live = live_groups(groups);
    const auto now = std::chrono::steady_clock::now();
    if (live.empty() || now >= until) return live;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPoll, until - now));
  }
}

}  // namespace

Result<int> wait_child_exit(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) return status_of(info);
    if (errno == EINTR) continue;
    const int e = errno;
    // Not a child of ours to wait for, so its id is not ours to signal either.
    unlist_group(pid);
    return make_error(os_error_text(e));
  }
}

void release_child(pid_t pid) {
  {
    ChildGroups& g = child_groups();
    std::lock_guard<std::mutex> lock(g.mutex);
    if (g.ended && g.groups.count(pid) != 0) {
      g.parked.insert(pid);  // reaped at the process's end (or when children are allowed again)
      return;
    }
    g.groups.erase(pid);
  }
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void end_child_groups() {
  ChildGroups& g = child_groups();
  std::vector<pid_t> listed;
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    g.ended = true;
    listed.assign(g.groups.begin(), g.groups.end());
    for (const pid_t leader : listed) {
      ::kill(-leader, SIGTERM);
      ::kill(-leader, SIGCONT);  // a stopped process acts on SIGTERM only once it runs again
    }
  }
  const auto start = std::chrono::steady_clock::now();
  const std::vector<pid_t> left = wait_groups_over(listed, start + kEndGrace);
  // Every group, also one that looks over: its leader is unreaped, so the id is still ours, and the
  // signal costs nothing where no process is left.
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    for (const pid_t leader : listed) {
      if (g.groups.count(leader) != 0) ::kill(-leader, SIGKILL);
    }
  }
  if (!left.empty()) (void)wait_groups_over(left, start + kEndGrace + kKillWait);
}

void end_group(pid_t leader, std::chrono::milliseconds grace) {
  ::kill(-leader, SIGTERM);
  ::kill(-leader, SIGCONT);
  (void)wait_groups_over({leader}, std::chrono::steady_clock::now() + grace);
  ::kill(-leader, SIGKILL);  // the leader is unreaped: the id is still ours
}

void allow_child_groups_for_testing() {
  ChildGroups& g = child_groups();
  std::vector<pid_t> parked;
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    g.ended = false;
    parked.assign(g.parked.begin(), g.parked.end());
    for (const pid_t pid : parked) g.groups.erase(pid);
    g.parked.clear();
  }
  for (const pid_t pid : parked) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

Result<Child> spawn_child(const std::string& program, const std::vector<std::string>& args, ChildOutput out,
                          ChildOutput err, int stdin_fd) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto cleanup = [&] {
    close_fd(out_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[0]);
    close_fd(err_pipe[1]);
  };
  if (out == ChildOutput::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    cleanup();
    return make_error(os_error_text(e));
  }
  if (err == ChildOutput::Pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    cleanup();
    return make_error(os_error_text(e));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto route = [&](ChildOutput how, int target, int pipe_write) {
    if (how == ChildOutput::Pipe) posix_spawn_file_actions_adddup2(&actions, pipe_write, target);
    if (how == ChildOutput::Null) posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
  };
  if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  route(out, STDOUT_FILENO, out_pipe[1]);
  route(err, STDERR_FILENO, err_pipe[1]);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // An empty program name is not a program; posix_spawnp would report it inconsistently across libcs.
  const int rc = program.empty() ? ENOENT
                                 : posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (rc != 0) {
    cleanup();
    return make_error(os_error_text(rc));
  }
  list_group(pid);
  Child child;
  child.pid = pid;
  child.stdout_fd = out_pipe[0];
  child.stderr_fd = err_pipe[0];
  return child;
}

Result<int> wait_child_status(pid_t pid) {
  Result<int> status = wait_child_exit(pid);
  if (status.ok()) release_child(pid);
  return status;
}

Result<int> wait_child(pid_t pid) {
  Result<int> status = wait_child_status(pid);
  if (!status.ok()) return status;
  return exit_code_of(status.value());
}

std::string exit_status_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    std::string text = "signal: " + std::to_string(sig);
    if (const char* abbrev = sigabbrev_np(sig); abbrev != nullptr) text += " (SIG" + std::string(abbrev) + ")";
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "unknown wait status: " + std::to_string(status);
}

Result<std::string> run_and_capture(const std::string& program, const std::vector<std::string>& args) {
  Result<Child> child = spawn_child(program, args, ChildOutput::Pipe, ChildOutput::Null);
  if (!child.ok()) return make_error(child.error());
  std::string output;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(child.value().stdout_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(child.value().stdout_fd);
  (void)wait_child(child.value().pid);
  return output;
}

Result<CapturedRun> run_and_capture_both(const std::string& program, const std::vector<std::string>& args,
                                         const CaptureOptions& options) {
  // The input goes through a socket pair rather than a pipe, so that writing to a child that has already
  // ended fails with EPIPE instead of raising SIGPIPE in the launcher.
  int in_socket[2] = {-1, -1};
  if (options.input && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_socket) != 0) {
    return make_error(os_error_text(errno));
  }
  Result<Child> child = spawn_child(program, args, ChildOutput::Pipe, ChildOutput::Pipe, in_socket[0]);
  close_fd(in_socket[0]);
  if (!child.ok()) {
    close_fd(in_socket[1]);
    return make_error(child.error());
  }
  const std::string no_input;
  const std::string& input = options.input ? *options.input : no_input;
  std::size_t written = 0;
  if (input.empty()) close_fd(in_socket[1]);
  // The input is sent as the child takes it, between reads, so a child that answers before it has read
  // everything cannot deadlock with us.
  if (in_socket[1] >= 0) ::fcntl(in_socket[1], F_SETFL, ::fcntl(in_socket[1], F_GETFL) | O_NONBLOCK);

  CapturedRun run;
  pollfd fds[3] = {
      {child.value().stdout_fd, POLLIN, 0}, {child.value().stderr_fd, POLLIN, 0}, {in_socket[1], POLLOUT, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  char buf[16384];
  bool killed = false;
  auto kill_child = [&] {
    ::kill(-child.value().pid, SIGKILL);
    killed = true;
  };
  // The last sign of life: output, or CPU time used by the child's group since the sample before.
  auto last_output = std::chrono::steady_clock::now();
  // The group's CPU time is sampled a few times per silence time, so a group that works without a word
  // (a compiler) is never taken for silent, and one that stopped working is ended at most one sample
  // period after its silence time.
  const auto sample_period = options.max_silence
                                 ? std::max<std::chrono::milliseconds>(*options.max_silence / 5, std::chrono::milliseconds(100))
                                 : std::chrono::milliseconds(0);
  std::optional<std::uint64_t> group_ticks = options.max_silence ? group_cpu_ticks(child.value().pid) : std::nullopt;
  auto next_sample = last_output + sample_period;
  auto sample_cpu = [&](std::chrono::steady_clock::time_point now) {
    if (!options.max_silence || now < next_sample) return;
    next_sample = now + sample_period;
    const std::optional<std::uint64_t> ticks = group_cpu_ticks(child.value().pid);
    if (ticks && group_ticks && *ticks != *group_ticks) last_output = now;
    if (ticks) group_ticks = ticks;
  };
  // The next moment at which the child must be looked at, if any: the deadline, the end of its silence,
  // or the next sample of its CPU time.
  auto next_stop = [&]() -> std::optional<std::chrono::steady_clock::time_point> {
    std::optional<std::chrono::steady_clock::time_point> at = options.deadline;
    if (options.max_silence) {
      const auto quiet_until = std::min(last_output + *options.max_silence, next_sample);
      if (!at || quiet_until < *at) at = quiet_until;
    }
    return at;
  };
  // Stops the child when the deadline has passed (killed) or it has been silent too long (ended, with a
  // grace for SIGTERM); true then.
  auto stop_due = [&] {
    const auto now = std::chrono::steady_clock::now();
    sample_cpu(now);
    if (options.deadline && now >= *options.deadline) {
      run.timed_out = true;
      kill_child();
      return true;
    }
    if (options.max_silence && now - last_output >= *options.max_silence) {
      run.silenced = true;
      end_group(child.value().pid);
      killed = true;
      return true;
    }
    return false;
  };
  while (!killed && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
    if (stop_due()) break;
    int timeout_ms = -1;
    if (const auto at = next_stop()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - std::chrono::steady_clock::now());
      timeout_ms = static_cast<int>(std::clamp<long long>(left.count(), 1, 60'000));
    }
    if (::poll(fds, 3, timeout_ms) < 0) {
      if (errno == EINTR) continue;
      kill_child();
      break;
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t n = ::send(fds[2].fd, input.data() + written, input.size() - written, MSG_NOSIGNAL);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A child that closed its input (EPIPE) takes no more of it.
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) {
        ::close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
        last_output = std::chrono::steady_clock::now();
        continue;
      }
      ::close(fds[i].fd);
      fds[i].fd = -1;  // poll skips negative descriptors
    }
    if (run.out.size() > options.max_out) {
      run.out_overflowed = true;
      kill_child();
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  // A child may close its outputs and go on running; the deadline and the silence hold for it all the same.
  while (!killed && next_stop()) {
    siginfo_t info{};
    const int r = ::waitid(P_PID, static_cast<id_t>(child.value().pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == child.value().pid) {
      release_child(child.value().pid);
      run.exit_code = exit_code_of(status_of(info));
      return run;
    }
    if ((r < 0 && errno != EINTR) || stop_due()) break;
    ::usleep(5000);
  }
  Result<int> code = wait_child(child.value().pid);
  if (code.ok()) run.exit_code = code.value();
  return run;
}

}  // namespace orvello::utils
