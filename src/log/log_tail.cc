#include "log/log_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "utils/unicode.h"
#include "utils/utf8_validator.h"

namespace orvello::log {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to `count` bytes at `offset`; fewer only at the end of the file. -1 with errno on failure.
ssize_t read_at(int fd, char* buf, std::size_t count, off_t offset) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, buf + done, count - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Where the last `max_lines` lines of the first `size` bytes begin, found from the end backwards: after
// the max_lines-th LF before the final byte, or 0 when there are fewer.
Result<off_t> tail_start(int fd, off_t size, std::size_t max_lines, char* buf, std::size_t block) {
  if (size == 0 || max_lines == 0) return size;
  std::size_t seen = 0;
  off_t end = size - 1;  // an LF in the final byte ends the last line and starts none
  while (end > 0) {
    const off_t begin = end > static_cast<off_t>(block) ? end - static_cast<off_t>(block) : 0;
    const std::size_t want = static_cast<std::size_t>(end - begin);
    const ssize_t got = read_at(fd, buf, want, begin);
    if (got < 0) return make_error(os_error_text(errno));
    if (static_cast<std::size_t>(got) < want) return make_error(os_error_text(EIO));  // shrank meanwhile
    for (std::size_t i = want; i-- > 0;) {
      if (buf[i] == '\n' && ++seen == max_lines) return begin + static_cast<off_t>(i) + 1;
    }
    end = begin;
  }
  return off_t{0};
}

}  // namespace

std::string join_lines(std::string_view region) {
  if (region.ends_with('\n')) {
    region.remove_suffix(1);
    if (region.ends_with('\r')) region.remove_suffix(1);
  }
  std::string out;
  out.reserve(region.size());
  for (;;) {
    const std::size_t crlf = region.find("\r\n");
    if (crlf == std::string_view::npos) break;
    out.append(region.substr(0, crlf));
    out += '\n';
    region.remove_prefix(crlf + 2);
  }
  out.append(region);
  return out;
}

Result<std::string> read_last_lines(const std::string& path, const TailOptions& options) {
  // Never blocks on a FIFO or a device put in the file's place; a directory opens and is reported below.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (options.shared_dir) flags |= O_NOFOLLOW;
  Fd fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return make_error(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return make_error(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return make_error(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return make_error("not a regular file: " + path);
  if (options.shared_dir && st.st_uid != ::geteuid()) return make_error("not a log file of this user: " + path);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  const std::size_t block = options.block > 0 ? options.block : 1;
  std::unique_ptr<char[]> buf(new char[block]);
  utils::Utf8Validator validator;
  off_t size = 0;
  while (size < st.st_size) {
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(st.st_size - size, static_cast<off_t>(block)));
    const ssize_t n = ::read(fd.get(), buf.get(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(os_error_text(errno));
    if (n == 0) break;  // shorter than it was: the tail is taken from what there is
    if (!validator.feed(std::string_view(buf.get(), static_cast<std::size_t>(n)))) {
      return make_error(std::string(kInvalidUtf8Text));
    }
    size += n;
  }
  if (!validator.finish()) return make_error(std::string(kInvalidUtf8Text));

  Result<off_t> start = tail_start(fd.get(), size, options.max_lines, buf.get(), block);
  if (!start.ok()) return make_error(start.error());
  std::string region(static_cast<std::size_t>(size - start.value()), '\0');
  const ssize_t got = read_at(fd.get(), region.data(), region.size(), start.value());
  if (got < 0) return make_error(os_error_text(errno));
  region.resize(static_cast<std::size_t>(got));
  // The tail was read a second time; a file rewritten in between must not slip invalid text through.
  if (!utils::is_valid_utf8(region)) return make_error(std::string(kInvalidUtf8Text));
  return join_lines(region);
}

}  // namespace orvello::log
