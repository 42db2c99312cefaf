/*
 * Opens a path relative to a directory descriptor with flags that neither follow a final link nor
 * wait. It then checks with fstat that the opened object is a regular file owned by the effective
 * user, and only after that restores blocking mode. read_own_file builds on it and reads at most
 * one byte past a bound.
 */
#include "utils/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvello::utils {

Result<int> open_own_file(int dir_fd, const std::string& path, int flags, mode_t mode) {
  const int fd = ::openat(dir_fd, path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) return make_error(os_error_text(errno));
  struct stat st {};
  // The check runs on the opened descriptor, so the name cannot be swapped between the check and
  // the use.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return make_error("not a regular file of this user: " + path);
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
    const int err = errno;
    ::close(fd);
    return make_error(os_error_text(err));
  }
  return fd;
}

Result<std::string> read_own_file(int dir_fd, const std::string& path, std::size_t max_bytes) {
  Result<int> opened = open_own_file(dir_fd, path, O_RDONLY);
  if (!opened.ok()) return make_error(opened.error());
  const int fd = opened.value();
  std::string text;
  char buf[65536];
  // One byte past the bound tells a file of exactly max_bytes from a larger one.
  while (text.size() <= max_bytes) {
    const std::size_t want = std::min(sizeof buf, max_bytes + 1 - text.size());
    const ssize_t n = ::read(fd, buf, want);
    // An interrupted read is retried, and errno is saved before close so that the error text is
    // the read's own.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return make_error(os_error_text(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (text.size() > max_bytes) return make_error(path + " is larger than " + std::to_string(max_bytes) + " bytes");
  return text;
}

}  // namespace orvello::utils
