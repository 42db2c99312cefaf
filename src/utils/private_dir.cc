#include "utils/private_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include "utils/paths.h"
#include "utils/remove_tree.h"

namespace orvello::utils {
namespace {

constexpr std::size_t kTemplateChars = 6;  // mkdtemp's XXXXXX

struct LiveDirs {
  std::mutex mutex;
  std::unordered_set<std::string> paths;
  bool ended = false;
};

LiveDirs& live_dirs() {
  // Never destroyed: workers may still make or drop folders while the process ends.
  static LiveDirs* dirs = new LiveDirs();
  return *dirs;
}

// Nothing outside the folder is touched: no link is followed and no other file system entered.
void remove_tree(const std::string& path) { (void)remove_tree_no_follow(path); }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool is_template_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool has_private_name(std::string_view name, const std::array<std::string_view, 3>& prefixes) {
  for (const std::string_view prefix : prefixes) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + kTemplateChars) continue;
    const std::string_view rest = name.substr(prefix.size());
    bool all = true;
    for (const char c : rest) all = all && is_template_char(c);
    if (all) return true;
  }
  return false;
}

// Takes the folder's lock without waiting and checks that `name` in `dir_fd` still leads to the folder
// `fd` has open, so that the lock holds the folder that name stands for.
bool lock_named(int fd, int dir_fd, const char* name) {
  struct stat held{};
  struct stat named{};
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
         ::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named);
}

}  // namespace

Result<PrivateDir> PrivateDir::create(std::string_view prefix) {
  int last_error = EAGAIN;
  // Another launcher's leftover sweep may take a folder for a leftover between mkdtemp and the lock. It
  // removes only folders it has locked, so a folder whose lock is ours is ours to keep; one that is lost
  // that way is simply made again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string tmpl = paths::join(paths::temp_dir(), std::string(prefix) + "XXXXXX");
    if (mkdtemp(tmpl.data()) == nullptr) return make_error(os_error_text(errno));
    const int fd = ::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    if (!lock_named(fd, AT_FDCWD, tmpl.c_str())) {
      last_error = errno != 0 ? errno : EAGAIN;
      ::close(fd);
      continue;
    }
    LiveDirs& live = live_dirs();
    std::unique_lock<std::mutex> lock(live.mutex);
    if (live.ended) {
      lock.unlock();
      remove_tree(tmpl);
      ::close(fd);
      return make_error("launcher is ending");
    }
    live.paths.insert(tmpl);
    return PrivateDir(std::move(tmpl), fd);
  }
  return make_error(os_error_text(last_error));
}

void PrivateDir::remove_all_for_exit() {
  LiveDirs& live = live_dirs();
  std::lock_guard<std::mutex> lock(live.mutex);
  live.ended = true;
  for (const std::string& path : live.paths) {
    // A child killed just now may still finish a call that adds a file while the folder is being emptied.
    std::error_code ec;
    for (int pass = 0; pass < 3 && std::filesystem::is_directory(std::filesystem::symlink_status(path, ec)); ++pass) {
      remove_tree(path);
    }
  }
}

void PrivateDir::allow_create_for_testing() {
  LiveDirs& live = live_dirs();
  std::lock_guard<std::mutex> lock(live.mutex);
  live.ended = false;
}

std::vector<PrivateDir::Leftover> PrivateDir::remove_leftovers(const std::array<std::string_view, 3>& prefixes) {
  const std::string tmp = paths::temp_dir();
  DIR* dir = ::opendir(tmp.c_str());
  if (dir == nullptr) return {};
  const int dir_fd = ::dirfd(dir);
  std::vector<Leftover> removed;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (!has_private_name(name, prefixes)) continue;
    // A link, a file or anything that could block never opens as a directory here.
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held{};
    const bool users = ::fstat(fd, &held) == 0 && S_ISDIR(held.st_mode) && held.st_uid == ::geteuid();
    // The folder is removed while its lock is held, so a launcher that makes a folder of that name now
    // cannot take it for its own.
    if (users && lock_named(fd, dir_fd, name)) {
      std::string path = paths::join(tmp, name);
      const std::size_t left = remove_tree_no_follow(path, 0).left;
      removed.push_back({std::move(path), left});
    }
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

PrivateDir::PrivateDir(PrivateDir&& other) noexcept : path_(std::move(other.path_)), lock_fd_(other.lock_fd_) {
  other.path_.clear();
  other.lock_fd_ = -1;
}

PrivateDir::~PrivateDir() {
  if (path_.empty()) return;
  {
    LiveDirs& live = live_dirs();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.paths.erase(path_);
  }
  remove_tree(path_);
  // The lock goes last: until the folder is gone, no sweep may take it.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace orvello::utils
