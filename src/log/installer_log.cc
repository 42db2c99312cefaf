/*
 * Keeps one process-wide append descriptor in a function-local static: init_log_file sets it once,
 * write_log_file uses it, and close_log_file_for_testing clears it, each under the same mutex.
 * read_log_file does not use that descriptor; it reopens the file by path.
 */
#include "log/installer_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "utils/own_file.h"
#include "utils/paths.h"
#include "utils/unicode.h"

namespace orvello::log {
namespace {

// fd is -1 while no log is open, and it is read or changed only with mutex held.
struct LogFile {
  std::mutex mutex;
  int fd = -1;
};

// The static is built on first use, and that construction is thread-safe, so any thread may be the
// first caller.
LogFile& LOG_FILE() {
  static LogFile file;
  return file;
}

// Retries after EINTR and after short writes until every byte is out. Any other error, or a write
// of zero bytes, ends the loop silently and can leave a partial entry.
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
  // The open runs outside the lock, so two racing calls may both open the file. The second check
  // keeps the descriptor stored first and closes the other one.
  Result<int> opened = utils::open_own_file(AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (!opened.ok()) return;
  const int fd = opened.value();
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
  // duration_cast truncates toward zero, so -5 s would stamp -5; any time before the epoch is
  // clamped to 0.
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
  // Checked under the lock, so a concurrent close cannot leave the write on a stale descriptor.
  if (log.fd < 0) return;
  write_all(log.fd, line);
}

Result<std::string> read_log_file() {
  Result<std::string> text = utils::read_own_file(AT_FDCWD, log_file_path(), kMaxLogReadBytes);
  if (!text.ok()) return text;
  // This is the same text as kInvalidUtf8Text in log_tail.h.
  if (!utils::is_valid_utf8(text.value())) return make_error("stream did not contain valid UTF-8");
  return text;
}

void close_log_file_for_testing() {
  LogFile& log = LOG_FILE();
  std::lock_guard<std::mutex> lock(log.mutex);
  // Resetting to -1 lets the next init_log_file open a file again.
  if (log.fd >= 0) ::close(log.fd);
  log.fd = -1;
}

}  // namespace orvello::log
