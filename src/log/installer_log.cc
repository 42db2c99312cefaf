#include "log/installer_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "utils/paths.h"
#include "utils/unicode.h"

namespace orvello::log {
namespace {

struct LogFile {
  std::mutex mutex;
  int fd = -1;
};

LogFile& LOG_FILE() {
  static LogFile file;
  return file;
}

// A file in a shared directory is only ours when it is a regular file owned by our user.
bool is_own_regular_file(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string log_file_path() { return paths::join(paths::temp_dir(), "orvello_install.log"); }

void init_log_file() {
  LogFile& log = LOG_FILE();
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.fd >= 0) return;
  }
  const std::string path = log_file_path();
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return;
  if (!is_own_regular_file(fd)) {
    ::close(fd);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.fd >= 0) {
      ::close(fd);
      return;
    }
    log.fd = fd;
  }
  std::fprintf(stderr, "[orvello] install log: %s\n", path.c_str());
}

std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view text) {
  long long seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  if (when.time_since_epoch().count() < 0) seconds = 0;
  std::string line;
  line.reserve(text.size() + 16);
  line += '[';
  line += std::to_string(seconds);
  line += "] ";
  line += text;
  line += '\n';
  return line;
}

void write_log_file(std::string_view text) {
  LogFile& log = LOG_FILE();
  // Built before the lock so that the lock covers only the write.
  const std::string line = format_log_line(std::chrono::system_clock::now(), text);
  std::lock_guard<std::mutex> lock(log.mutex);
  if (log.fd < 0) return;
  write_all(log.fd, line);
}

Result<std::string> read_log_file() {
  const std::string path = log_file_path();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return make_error(os_error_text(errno));
  if (!is_own_regular_file(fd)) {
    ::close(fd);
    return make_error("not a log file of this user: " + path);
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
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
  if (!utils::is_valid_utf8(text)) return make_error("stream did not contain valid UTF-8");
  return text;
}

void close_log_file_for_testing() {
  LogFile& log = LOG_FILE();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (log.fd >= 0) ::close(log.fd);
  log.fd = -1;
}

}  // namespace orvello::log
