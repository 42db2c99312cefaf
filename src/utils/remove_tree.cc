#include "utils/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace orvello::utils {
namespace {

constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void note(std::optional<int>& first, int err) {
  if (!first) first = err;
}

// Empties the directory open at `dir_fd` (which this call owns and closes).
void empty_directory(int dir_fd, std::optional<int>& first_error) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    note(first_error, errno);
    ::close(dir_fd);
    return;
  }
  // Names first, removal after: the directory is not changed while it is being read.
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  if (errno != 0) note(first_error, errno);
  for (const std::string& name : names) {
    // Anything but a directory, a link to one included, goes with a plain unlink.
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (errno != EISDIR && errno != EPERM) {
      note(first_error, errno);
      continue;
    }
    const int child = ::openat(dir_fd, name.c_str(), kDirOpenFlags);
    if (child < 0) {
      note(first_error, errno);
      continue;
    }
    empty_directory(child, first_error);
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) note(first_error, errno);
  }
  ::closedir(dir);
}

}  // namespace

Status remove_tree_no_follow(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Status::Ok();
    return make_error(os_error_text(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return make_error(os_error_text(errno));
    return Status::Ok();
  }
  std::optional<int> first_error;
  const int fd = ::open(path.c_str(), kDirOpenFlags);
  if (fd < 0) return make_error(os_error_text(errno));
  empty_directory(fd, first_error);
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) note(first_error, errno);
  if (first_error) return make_error(os_error_text(*first_error));
  return Status::Ok();
}

}  // namespace orvello::utils
