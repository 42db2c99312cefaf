#include "utils/group_cpu_time.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace orvello::utils {
namespace {

// A stat line is a few hundred bytes; the command name in it at most 64.
constexpr std::size_t kStatBound = 1024;

// The next blank-separated field of `rest`, which then starts after it.
std::string_view next_field(std::string_view& rest) {
  const std::size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const std::size_t end = rest.find(' ');
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return field;
}

template <typename T>
bool read_number(std::string_view field, T& out) {
  if (field.empty()) return false;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), out);
  return error == std::errc() && end == field.data() + field.size();
}

bool is_pid_name(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// The text of <pid>/stat below the /proc descriptor, when it is a regular file of this user.
std::optional<std::string> read_stat(int proc_fd, const char* pid) {
  const std::string path = std::string(pid) + "/stat";
  const int fd = ::openat(proc_fd, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
    char buf[kStatBound];
    ssize_t n;
    do {
      n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n > 0) text.emplace(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos || text.find('(') > close) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  // Fields after the name, counted from 3 as in proc(5): state, ppid, pgrp, ... utime (14), stime (15),
  // cutime (16), cstime (17).
  ProcStat stat;
  std::uint64_t ticks[4] = {0, 0, 0, 0};
  for (int field = 3; field <= 17; ++field) {
    const std::string_view value = next_field(rest);
    if (value.empty()) return std::nullopt;
    if (field == 5 && !read_number(value, stat.pgrp)) return std::nullopt;
    if (field >= 14) {
      // cutime and cstime are signed in the kernel's format; they are never negative in practice.
      std::int64_t signed_ticks = 0;
      if (!read_number(value, signed_ticks) || signed_ticks < 0) return std::nullopt;
      ticks[field - 14] = static_cast<std::uint64_t>(signed_ticks);
    }
  }
  stat.cpu_ticks = ticks[0] + ticks[1] + ticks[2] + ticks[3];
  return stat;
}

std::optional<std::uint64_t> group_cpu_ticks(pid_t pgrp) {
  const int proc_fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (proc_fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(proc_fd);
  if (dir == nullptr) {
    ::close(proc_fd);
    return std::nullopt;
  }
  std::uint64_t total = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_pid_name(entry->d_name)) continue;
    const std::optional<std::string> text = read_stat(proc_fd, entry->d_name);
    if (!text) continue;  // ended meanwhile, or not ours
    const std::optional<ProcStat> stat = parse_proc_stat(*text);
    if (stat && stat->pgrp == pgrp) total += stat->cpu_ticks;
  }
  ::closedir(dir);
  return total;
}

}  // namespace orvello::utils
