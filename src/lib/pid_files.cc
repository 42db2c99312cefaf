#include "lib/pid_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "utils/own_file.h"
#include "utils/paths.h"

namespace orvello {
namespace {

// Decodes one UTF-8 sequence at text[i]; none when it is not well-formed (overlong forms, surrogates and
// values above U+10FFFF included).
std::optional<char32_t> decode_at(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + len > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += len;
  return cp;
}

// The White_Space property of Unicode.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// An unsigned decimal with one optional leading "+", at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view digits, std::uint64_t max) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::string_view> pid_file_middle(std::string_view name) {
  if (name.size() < kPidFilePrefix.size() + kPidFileSuffix.size()) return std::nullopt;
  if (!name.starts_with(kPidFilePrefix) || !name.ends_with(kPidFileSuffix)) return std::nullopt;
  // The prefix and suffix are ASCII, so a name whose other bytes are not valid UTF-8 matches exactly as it
  // would after replacing them; the middle part is then simply not a valid port.
  return name.substr(kPidFilePrefix.size(), name.size() - kPidFilePrefix.size() - kPidFileSuffix.size());
}

std::optional<std::uint16_t> parse_server_port(std::string_view middle) {
  std::optional<std::uint64_t> port = parse_unsigned(middle, 65535);
  if (!port) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

std::optional<pid_t> parse_server_pid(std::string_view text) {
  // Validate the whole text and find the trimmed span in one pass.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    std::optional<char32_t> c = decode_at(text, i);
    if (!c) return std::nullopt;
    if (!is_unicode_space(*c)) {
      if (begin == text.size()) begin = at;
      end = i;
    }
  }
  if (begin >= end) return std::nullopt;
  std::optional<std::uint64_t> pid = parse_unsigned(text.substr(begin, end - begin), 2147483647);
  if (!pid || *pid == 0) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

bool process_alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

namespace {

// The arguments of a command line one after the other, as server_program reads them.
class Arguments {
 public:
  explicit Arguments(std::string_view cmdline)
      : line_(cmdline.substr(0, kMaxCommandLineBytes)), cut_(cmdline.size() > kMaxCommandLineBytes) {}

  std::optional<std::string_view> next() {
    if (at_ >= line_.size()) return std::nullopt;
    const std::size_t end = line_.find('\0', at_);
    if (end == std::string_view::npos) {
      const std::string_view rest = line_.substr(at_);
      at_ = line_.size();
      if (cut_) return std::nullopt;
      return rest;
    }
    const std::string_view arg = line_.substr(at_, end - at_);
    at_ = end + 1;
    return arg;
  }

 private:
  std::string_view line_;
  bool cut_;
  std::size_t at_ = 0;
};

// The agent program whose file name `path` has (the whole of it when it holds no '/'), or none.
std::optional<std::string_view> program_named(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);  // npos + 1 is 0: the whole text
  for (std::string_view program : kServerPrograms) {
    if (name == program) return program;
  }
  return std::nullopt;
}

bool is_server_argument(const std::optional<std::string_view>& arg) { return arg == std::string_view("server"); }

// Up to `max` bytes from the start of `name` in the directory `dir_fd`, opened under the ownership rule of
// utils/own_file.h; none when it cannot be opened or read.
std::optional<std::string> read_own_prefix(int dir_fd, const char* name, std::size_t max) {
  const Result<int> opened = utils::open_own_file(dir_fd, name, O_RDONLY);
  if (!opened.ok()) return std::nullopt;
  const int fd = opened.value();
  std::string text;
  char buffer[4096];
  bool failed = false;
  while (text.size() < max) {
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, max - text.size()));
    if (n < 0 && errno == EINTR) continue;
    failed = n < 0;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  if (failed) return std::nullopt;
  return text;
}

// The real user id in the text of /proc/<pid>/status: the first number of its "Uid:" line, which must be
// whole within the text (a cut line could show a shorter number). The kernel escapes a line break in the
// process's name, so no earlier line can pass for this one.
std::optional<uid_t> real_uid_in_status(std::string_view status) {
  const std::size_t line = status.find("\nUid:");
  if (line == std::string_view::npos) return std::nullopt;
  std::string_view rest = status.substr(line + 5);
  const std::size_t start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(start);
  const std::size_t end = rest.find_first_of(" \t\n");
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view digits = rest.substr(0, end);
  if (digits.starts_with('+')) return std::nullopt;
  const std::optional<std::uint64_t> uid = parse_unsigned(digits, static_cast<uid_t>(-1));
  if (!uid) return std::nullopt;
  return static_cast<uid_t>(*uid);
}

// The Uid line comes early in the status file, long before the list of groups that can make it large.
constexpr std::size_t kMaxStatusBytes = 4096;

}  // namespace

std::optional<std::string_view> server_program(std::string_view cmdline) {
  Arguments args(cmdline);
  const std::optional<std::string_view> first = args.next();
  if (!first) return std::nullopt;
  std::optional<std::string_view> arg = args.next();
  const std::optional<std::string_view> itself = program_named(*first);
  if (itself && is_server_argument(arg)) return itself;
  // A script run by its interpreter: the options given to the interpreter come first.
  while (arg && arg->starts_with('-')) arg = args.next();
  if (!arg) return std::nullopt;
  const std::optional<std::string_view> script = program_named(*arg);
  if (script && is_server_argument(args.next())) return script;
  return std::nullopt;
}

std::optional<std::string_view> own_server_program(pid_t pid) {
  if (pid <= 0 || pid == getpid()) return std::nullopt;
  // Both files are read through one descriptor of the process's folder, so they describe one process:
  // should it end and its id be taken meanwhile, the folder's files can no longer be opened.
  const std::string folder = "/proc/" + std::to_string(pid);
  const int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return std::nullopt;
  std::optional<std::string_view> program;
  // One byte past the bound tells a line that was cut from one that ends there.
  if (const std::optional<std::string> cmdline = read_own_prefix(dir_fd, "cmdline", kMaxCommandLineBytes + 1)) {
    program = server_program(*cmdline);
  }
  if (program) {
    const std::optional<std::string> status = read_own_prefix(dir_fd, "status", kMaxStatusBytes);
    const std::optional<uid_t> real_uid = status ? real_uid_in_status(*status) : std::nullopt;
    if (real_uid != getuid()) program.reset();
  }
  close(dir_fd);
  return program;
}

bool is_server_process(pid_t pid) { return process_alive(pid) && own_server_program(pid).has_value(); }

bool scan_pid_files(const std::function<bool(std::string_view)>& want,
                    const std::function<bool(std::string_view, pid_t)>& visit) {
  const std::string dir_path = paths::temp_dir();
  DIR* dir = opendir(dir_path.c_str());
  if (dir == nullptr) return false;
  const int dir_fd = dirfd(dir);
  while (true) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;  // the end, or an entry that cannot be read: nothing more to list
    // A directory or link is never a pid file under the ownership rule; skipping it here saves the open.
    if (entry->d_type == DT_DIR || entry->d_type == DT_LNK) continue;
    const std::optional<std::string_view> middle = pid_file_middle(entry->d_name);
    if (!middle || !want(*middle)) continue;
    const Result<std::string> text = utils::read_own_file(dir_fd, entry->d_name, kMaxPidFileBytes);
    if (!text.ok()) continue;
    const std::optional<pid_t> pid = parse_server_pid(text.value());
    if (!pid) continue;
    if (visit(*middle, *pid)) break;
  }
  closedir(dir);
  return true;
}

}  // namespace orvello
