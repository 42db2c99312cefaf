#include "lib/server_signal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "lib/pid_files.h"

namespace orvello {
namespace {

// A parent chain longer than this is not followed further (the kernel keeps no such bound).
constexpr int kMaxAncestry = 64;

// The system calls themselves: the C library's wrappers are missing from older ones, and glibc 2.36
// declares them without C linkage for C++.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int send_through_pidfd(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Set once an attempt showed that this kernel has no process descriptors.
std::atomic<bool> NO_PIDFD{false};

// The tests' confinement: the process whose descendants alone may be signalled; 0 for none.
std::atomic<pid_t> CONFINED_TO{0};

struct Record {
  std::mutex mutex;
  std::vector<SignalledServer> signalled;
};

Record& record() {
  // Never destroyed: a detached worker may still stop the server while the process ends.
  static Record* r = new Record();
  return *r;
}

// A process id from a name of /proc ("self", "sys" and the like are none).
std::optional<pid_t> pid_of_entry(std::string_view name) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The parent of `pid`, from /proc/<pid>/stat: the fourth field, counted after the name in parentheses
// (which may itself hold blanks and parentheses, hence the last ')').
std::optional<pid_t> parent_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
  }
  close(fd);
  if (n <= 0) return std::nullopt;
  const std::string_view stat(buffer, static_cast<std::size_t>(n));
  const std::size_t name_end = stat.rfind(')');
  // ") S <ppid> ": the state is one character.
  if (name_end == std::string_view::npos || name_end + 4 >= stat.size()) return std::nullopt;
  const std::string_view rest = stat.substr(name_end + 4);
  pid_t parent = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), parent);
  if (error != std::errc() || end == rest.data() + rest.size() || *end != ' ') return std::nullopt;
  return parent;
}

bool descends_from(pid_t pid, pid_t ancestor) {
  for (int depth = 0; depth < kMaxAncestry; ++depth) {
    const std::optional<pid_t> parent = parent_of(pid);
    if (!parent || *parent <= 0) return false;
    if (*parent == ancestor) return true;
    pid = *parent;
  }
  return false;
}

// Sends `signal` to `pid` if `is_target(pid)` holds once the process is held (see the header). True when
// the signal was delivered.
bool signal_if(pid_t pid, int signal, const std::function<bool(pid_t)>& is_target) {
  if (!NO_PIDFD.load(std::memory_order_relaxed)) {
    const int pidfd = open_pidfd(pid);
    if (pidfd >= 0) {
      const bool sent = is_target(pid) && send_through_pidfd(pidfd, signal) == 0;
      close(pidfd);
      return sent;
    }
    if (errno == ESRCH) return false;  // no such process now
    if (errno == ENOSYS) NO_PIDFD.store(true, std::memory_order_relaxed);
    // Otherwise (a filter that forbids the call, no descriptor left) this one process goes by kill(2).
  }
  return is_target(pid) && kill(pid, signal) == 0;
}

}  // namespace

bool signal_server_process(pid_t pid, int signal) {
  if (pid <= 0) return false;
  return signal_if(pid, signal, [](pid_t p) { return own_server_program(p).has_value(); });
}

std::size_t signal_server_processes(int signal) {
  const pid_t confined_to = CONFINED_TO.load();
  // The candidates, in the order of /proc: most processes are looked at once, and without a descriptor.
  std::vector<std::pair<pid_t, std::string_view>> candidates;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (const dirent* entry = readdir(proc)) {
    const std::optional<pid_t> pid = pid_of_entry(entry->d_name);
    if (!pid) continue;
    if (const std::optional<std::string_view> program = own_server_program(*pid)) {
      candidates.emplace_back(*pid, *program);
    }
  }
  closedir(proc);

  std::size_t sent = 0;
  for (std::string_view program : kServerPrograms) {
    const auto is_target = [&](pid_t pid) {
      return own_server_program(pid) == program && (confined_to == 0 || descends_from(pid, confined_to));
    };
    for (const auto& [pid, found] : candidates) {
      if (found != program || !signal_if(pid, signal, is_target)) continue;
      ++sent;
      if (confined_to != 0) {
        Record& r = record();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.signalled.push_back({pid, std::string(program), signal});
      }
    }
  }
  return sent;
}

void confine_server_signals_for_testing() {
  Record& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.signalled.clear();
  CONFINED_TO.store(getpid());
}

std::vector<SignalledServer> signalled_servers_for_testing() {
  Record& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.signalled;
}

}  // namespace orvello
