#include "utils/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace orvello::utils {
namespace {

constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Each level holds one open directory, so the depth also bounds the descriptors in use.
constexpr int kMaxDepth = 128;

// Which mount a directory belongs to. The mount id tells a bind mount of the same device apart; kernels
// without it are left with the device.
struct MountKey {
  std::uint32_t dev_major = 0;
  std::uint32_t dev_minor = 0;
  std::uint64_t mount_id = 0;
  bool has_mount_id = false;

  bool same_mount(const MountKey& other) const {
    if (dev_major != other.dev_major || dev_minor != other.dev_minor) return false;
    return !has_mount_id || !other.has_mount_id || mount_id == other.mount_id;
  }
};

bool mount_key_of(int fd, MountKey& key) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &st) != 0) return false;
  key.dev_major = st.stx_dev_major;
  key.dev_minor = st.stx_dev_minor;
  key.has_mount_id = (st.stx_mask & STATX_MNT_ID) != 0;
  key.mount_id = st.stx_mnt_id;
  return true;
}

struct Walk {
  MountKey root;
  std::size_t max_named;
  TreeRemoval out;

  void leave(const std::string& path) {
    ++out.left;
    if (out.named.size() < max_named) out.named.push_back(path);
  }
};

// Empties the directory open at `dir_fd` (which this call owns and closes), found at `path`.
void empty_directory(int dir_fd, const std::string& path, int depth, Walk& walk) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    walk.leave(path);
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
  // What could not be listed stays; the directory is named for it.
  if (errno != 0) walk.leave(path);
  for (const std::string& name : names) {
    const std::string child_path = path + "/" + name;
    // Anything but a directory, a link to one included, goes with a plain unlink.
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (errno != EISDIR && errno != EPERM) {
      walk.leave(child_path);
      continue;
    }
    const int child = ::openat(dir_fd, name.c_str(), kDirOpenFlags);
    if (child < 0) {
      // An empty directory goes even when it cannot be read.
      if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) walk.leave(child_path);
      continue;
    }
    MountKey key;
    if (!mount_key_of(child, key) || !key.same_mount(walk.root) || depth + 1 >= kMaxDepth) {
      ::close(child);
      walk.leave(child_path);
      continue;
    }
    const std::size_t left_before = walk.out.left;
    empty_directory(child, child_path, depth + 1, walk);
    // A directory that still holds what was left inside it is explained by that; only its own failure counts.
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && walk.out.left == left_before) {
      walk.leave(child_path);
    }
  }
  ::closedir(dir);
}

}  // namespace

TreeRemoval remove_tree_no_follow(const std::string& path, std::size_t max_named) {
  Walk walk{{}, max_named, {}};
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) walk.leave(path);
    return walk.out;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) walk.leave(path);
    return walk.out;
  }
  const int fd = ::open(path.c_str(), kDirOpenFlags);
  if (fd < 0 || !mount_key_of(fd, walk.root)) {
    if (fd >= 0) ::close(fd);
    walk.leave(path);
    return walk.out;
  }
  const std::size_t left_before = walk.out.left;
  empty_directory(fd, path, 0, walk);
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT && walk.out.left == left_before) walk.leave(path);
  return walk.out;
}

}  // namespace orvello::utils
