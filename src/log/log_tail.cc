#include "log/log_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <memory>
#include <vector>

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

// One line of the tail: [begin, end), end being the offset of its LF, or of the end of the text for a
// last line without one.
struct Span {
  off_t begin;
  off_t end;
  bool has_lf;
};

// The last `max_lines` lines of the first `size` bytes, newest first, found from the end backwards.
Result<std::vector<Span>> tail_lines(int fd, off_t size, std::size_t max_lines, char* buf, std::size_t block) {
  std::vector<Span> lines;
  if (size == 0 || max_lines == 0) return lines;
  char last = 0;
  if (read_at(fd, &last, 1, size - 1) != 1) return make_error(os_error_text(EIO));
  // An LF in the final byte ends the last line and starts none.
  Span line{0, last == '\n' ? size - 1 : size, last == '\n'};
  // buf holds the bytes [buffered, buffered + its length); LFs are looked for below `below`.
  off_t buffered = size - 1;
  off_t below = size - 1;
  while (lines.size() < max_lines) {
    off_t lf = -1;
    for (;;) {
      if (below > buffered) {
        const void* hit = ::memrchr(buf, '\n', static_cast<std::size_t>(below - buffered));
        if (hit != nullptr) {
          lf = buffered + (static_cast<const char*>(hit) - buf);
          break;
        }
        below = buffered;
      }
      if (buffered == 0) break;
      const off_t from = buffered > static_cast<off_t>(block) ? buffered - static_cast<off_t>(block) : 0;
      const std::size_t want = static_cast<std::size_t>(buffered - from);
      const ssize_t got = read_at(fd, buf, want, from);
      if (got < 0) return make_error(os_error_text(errno));
      if (static_cast<std::size_t>(got) < want) return make_error(os_error_text(EIO));  // shrank meanwhile
      buffered = from;
    }
    line.begin = lf < 0 ? 0 : lf + 1;
    lines.push_back(line);
    if (lf < 0) break;
    line = Span{0, lf, true};
    below = lf;
  }
  return lines;
}

// The shown text of one line: its start when it is longer than the bound, else all of it without the CR
// of a CR LF. Only the bytes shown (and one more, to see where a character ends) are read.
Result<std::string> line_text(int fd, const Span& line, std::size_t max_bytes) {
  const std::size_t length = static_cast<std::size_t>(line.end - line.begin);
  const std::size_t want = std::min(length, max_bytes + 1);
  std::string piece(want, '\0');
  const ssize_t got = read_at(fd, piece.data(), want, line.begin);
  if (got < 0) return make_error(os_error_text(errno));
  if (static_cast<std::size_t>(got) < want) return make_error(os_error_text(EIO));  // shrank meanwhile
  if (line.has_lf && length == want && piece.ends_with('\r')) piece.pop_back();
  const bool cut = piece.size() > max_bytes;
  if (cut) piece.resize(utils::utf8_prefix(piece, max_bytes).size());
  // The file was checked on the first pass; one rewritten since must not slip invalid text through.
  if (!utils::is_valid_utf8(piece)) return make_error(std::string(kInvalidUtf8Text));
  if (cut) piece += kCutMark;
  return piece;
}

}  // namespace

std::size_t json_string_size(std::string_view text) {
  std::size_t size = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      size += 2;
    } else if (b < 0x20) {
      size += 6;  // \u00XX
    } else {
      size += 1;
    }
  }
  return size;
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
  // The size taken may cut the last character, still being written, in two: it is left for later.
  size -= static_cast<off_t>(validator.unfinished_bytes());

  Result<std::vector<Span>> lines = tail_lines(fd.get(), size, options.max_lines, buf.get(), block);
  if (!lines.ok()) return make_error(lines.error());
  // Newest first, as long as the reply has room; the oldest lines are the ones left out.
  std::vector<std::string> shown;
  std::size_t reply_size = 0;
  for (const Span& line : lines.value()) {
    Result<std::string> text = line_text(fd.get(), line, options.max_line_bytes);
    if (!text.ok()) return make_error(text.error());
    const std::size_t size = json_string_size(text.value()) + (shown.empty() ? 0 : 2);  // and its "\n"
    if (reply_size + size > options.max_reply_bytes) break;
    reply_size += size;
    shown.push_back(std::move(text.value()));
  }
  std::string out;
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    if (it != shown.rbegin()) out += '\n';
    out += *it;
  }
  return out;
}

}  // namespace orvello::log
