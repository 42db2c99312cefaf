#include "utils/subprocess.h"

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
#include <mutex>
#include <unordered_set>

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
// pid, and an unreaped leader keeps that id from being given to anyone else.
struct ChildGroups {
  std::mutex mutex;
  std::unordered_set<pid_t> groups;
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
  unlist_group(pid);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void end_child_groups() {
  ChildGroups& g = child_groups();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.ended = true;
  for (const pid_t leader : g.groups) ::kill(-leader, SIGKILL);
}

void allow_child_groups_for_testing() {
  ChildGroups& g = child_groups();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.ended = false;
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
  // Kills the child when the deadline has passed; true then.
  auto expired = [&] {
    if (!options.deadline || std::chrono::steady_clock::now() < *options.deadline) return false;
    run.timed_out = true;
    kill_child();
    return true;
  };
  while (!killed && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
    if (expired()) break;
    int timeout_ms = -1;
    if (options.deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*options.deadline - std::chrono::steady_clock::now());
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
  // A child may close its outputs and go on running; the deadline holds for it all the same.
  while (!killed && options.deadline) {
    siginfo_t info{};
    const int r = ::waitid(P_PID, static_cast<id_t>(child.value().pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == child.value().pid) {
      release_child(child.value().pid);
      run.exit_code = exit_code_of(status_of(info));
      return run;
    }
    if ((r < 0 && errno != EINTR) || expired()) break;
    ::usleep(5000);
  }
  Result<int> code = wait_child(child.value().pid);
  if (code.ok()) run.exit_code = code.value();
  return run;
}

}  // namespace orvello::utils
