#include "utils/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/bounded_text.h"

namespace orvello::utils {
namespace {

constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
constexpr unsigned kStatxMask = STATX_TYPE | STATX_INO | STATX_MNT_ID;

// Which file an entry is. The mount id tells a bind mount of the same device apart; kernels without it
// are left with the device.
struct NodeId {
  std::uint32_t dev_major = 0;
  std::uint32_t dev_minor = 0;
  std::uint64_t ino = 0;
  std::uint64_t mount_id = 0;
  bool has_mount_id = false;
  bool is_dir = false;
  bool mount_root = false;        // the root of a mount, where the kernel says so
  bool mount_root_known = false;  // whether it says

  bool same_mount(const NodeId& other) const {
    if (dev_major != other.dev_major || dev_minor != other.dev_minor) return false;
    return !has_mount_id || !other.has_mount_id || mount_id == other.mount_id;
  }
  bool same_node(const NodeId& other) const { return ino == other.ino && same_mount(other); }
};

// The entry itself, never what a link names, and without setting off an automount.
bool node_id_at(int dir_fd, const char* name, int flags, NodeId& id) {
  struct statx st {};
  if (::statx(dir_fd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatxMask, &st) != 0) return false;
  id.dev_major = st.stx_dev_major;
  id.dev_minor = st.stx_dev_minor;
  id.ino = st.stx_ino;
  id.has_mount_id = (st.stx_mask & STATX_MNT_ID) != 0;
  id.mount_id = st.stx_mnt_id;
  id.is_dir = S_ISDIR(st.stx_mode);
  id.mount_root_known = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
  id.mount_root = (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return true;
}

bool node_id_of(int fd, NodeId& id) { return node_id_at(fd, "", AT_EMPTY_PATH, id); }

// Opens the directory `name` of `dir_fd` only when it is still the one `expected` was taken from: a
// directory swapped for a link in between fails on O_NOFOLLOW, one swapped for another directory (or a
// mount) on the check.
int open_dir_checked(int dir_fd, const char* name, const NodeId& expected) {
  const int fd = ::openat(dir_fd, name, kDirOpenFlags);
  if (fd < 0) return -1;
  NodeId opened;
  if (!node_id_of(fd, opened) || !opened.same_node(expected)) {
    ::close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

// The names in the directory open at `fd`, read through a descriptor of its own so that `fd` stays
// usable. False when the listing broke off; what was read until then is kept.
bool read_names(int fd, std::vector<std::string>& names) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return false;
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    ::close(own);
    return false;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const bool complete = errno == 0;
  ::closedir(dir);
  return complete;
}

// One directory on the way down from the removed path.
struct Frame {
  std::string name;  // in the directory above; empty for the removed path itself
  NodeId id;
  int fd = -1;                     // -1 while not held
  std::vector<std::string> names;  // entries still to handle
  std::size_t left_before = 0;     // what was left when it was entered
  bool lost = false;               // could not be reached again; counted as left
};

// The walk goes down and up without recursion. The removed path stays open throughout, and so do the
// deepest kHeldDirs directories of the way; one above them is opened again when the walk comes back to it,
// through ".." of the one below or else down from the nearest one still held, and taken only when it is
// the very directory it was before. So the descriptors in use stay bounded whatever the depth, and the
// memory grows with the depth only by the names on the way (and what was read of each directory).
class Walk {
 public:
  Walk(const std::string& path, std::size_t max_named) : path_(path), max_named_(max_named) {}

  TreeRemoval run() {
    NodeId id;
    if (!node_id_at(AT_FDCWD, path_.c_str(), 0, id)) {
      if (errno != ENOENT) leave_path(path_);
      return std::move(out_);
    }
    if (!id.is_dir) {
      if (::unlink(path_.c_str()) != 0 && errno != ENOENT) leave_path(path_);
      return std::move(out_);
    }
    const int fd = open_dir_checked(AT_FDCWD, path_.c_str(), id);
    if (fd < 0) {
      leave_path(path_);
      return std::move(out_);
    }
    root_ = id;
    enter(fd, id, {});
    while (frames_.size() > 1 || !frames_[0].names.empty()) {
      if (frames_.back().names.empty()) {
        go_up();
      } else {
        handle_next();
      }
    }
    ::close(frames_[0].fd);
    // A path that is itself a mount point cannot go; emptied, it is as removed as it can be.
    if (::rmdir(path_.c_str()) != 0 && errno != ENOENT && out_.left == 0 &&
        !(errno == EBUSY && (id.mount_root || !id.mount_root_known))) {
      leave_path(path_);
    }
    return std::move(out_);
  }

 private:
  static constexpr std::size_t kHeldDirs = 8;
  // A reported path is cut after this many bytes, at a name's end: nothing shows more of it.
  static constexpr std::size_t kMaxReportedPathBytes = 4096;

  void handle_next() {
    const std::size_t depth = frames_.size() - 1;
    Frame& top = frames_.back();
    const std::string name = std::move(top.names.back());
    top.names.pop_back();
    NodeId id;
    if (!node_id_at(top.fd, name.c_str(), 0, id)) {
      if (errno != ENOENT) leave(depth, name);
      return;
    }
    // Another mount (a directory, or a file bound over one) is neither entered nor removed.
    if (!id.same_mount(root_)) return leave(depth, name);
    if (!id.is_dir) {
      if (::unlinkat(top.fd, name.c_str(), 0) != 0 && errno != ENOENT) leave(depth, name);
      return;
    }
    const int child = open_dir_checked(top.fd, name.c_str(), id);
    if (child < 0) {
      // An empty directory goes even when it cannot be read.
      if (::unlinkat(top.fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) leave(depth, name);
      return;
    }
    enter(child, id, name);
  }

  void enter(int fd, const NodeId& id, std::string name) {
    Frame frame;
    frame.name = std::move(name);
    frame.id = id;
    frame.fd = fd;
    frame.left_before = out_.left;
    frames_.push_back(std::move(frame));
    // The removed path itself is always held; below it only the deepest few.
    if (frames_.size() > kHeldDirs + 1) {
      Frame& dropped = frames_[frames_.size() - 1 - kHeldDirs];
      if (dropped.fd >= 0) {
        ::close(dropped.fd);
        dropped.fd = -1;
      }
    }
    // What could not be listed stays; the directory is named for it.
    if (!read_names(fd, frames_.back().names)) leave(frames_.size() - 1, {});
  }

  // Leaves the emptied (or lost) top directory for the one above and removes it there.
  void go_up() {
    const std::size_t parent = frames_.size() - 2;
    reach(parent);
    Frame done = std::move(frames_.back());
    frames_.pop_back();
    if (done.fd >= 0) ::close(done.fd);
    Frame& above = frames_.back();
    if (above.lost || done.lost) return;
    // A directory that still holds what was left inside it is explained by that; only its own failure counts.
    if (::unlinkat(above.fd, done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT &&
        out_.left == done.left_before) {
      leave(parent, done.name);
    }
  }

  // Makes sure frames_[index] is held again, while frames_[index + 1] still is, when it can be reached
  // as the directory it was; otherwise it is lost with all that was still to do in it.
  void reach(std::size_t index) {
    Frame& frame = frames_[index];
    if (frame.fd >= 0 || frame.lost) return;
    const int below = frames_[index + 1].fd;
    int fd = below >= 0 ? open_dir_checked(below, "..", frame.id) : -1;
    if (fd < 0) fd = reopen_from_held(index);
    if (fd >= 0) {
      frame.fd = fd;
      return;
    }
    frame.lost = true;
    frame.names.clear();
    leave(index, {});
  }

  // Opens frames_[index] again down the recorded names from the nearest directory above it still held
  // (the removed path at least), each step checked; -1 when one of them is no longer what it was.
  int reopen_from_held(std::size_t index) {
    std::size_t from = index;
    while (frames_[--from].fd < 0) {
    }
    int fd = frames_[from].fd;
    for (std::size_t i = from + 1; i <= index; ++i) {
      const int next = open_dir_checked(fd, frames_[i].name.c_str(), frames_[i].id);
      if (fd != frames_[from].fd) ::close(fd);
      if (next < 0) return -1;
      fd = next;
    }
    return fd;
  }

  // `name` in frames_[depth], or that directory itself when `name` is empty.
  void leave(std::size_t depth, std::string_view name) {
    ++out_.left;
    if (out_.named.size() >= max_named_) return;
    std::string path = path_;
    bool cut = false;
    auto add = [&](std::string_view part) {
      if (cut) return;
      if (path.size() >= kMaxReportedPathBytes) {
        path += kCutMark;
        cut = true;
        return;
      }
      path += '/';
      path += part;
    };
    for (std::size_t i = 1; i <= depth; ++i) add(frames_[i].name);
    if (!name.empty()) add(name);
    out_.named.push_back(std::move(path));
  }

  void leave_path(const std::string& path) {
    ++out_.left;
    if (out_.named.size() < max_named_) out_.named.push_back(path);
  }

  const std::string& path_;
  const std::size_t max_named_;
  NodeId root_;
  std::vector<Frame> frames_;
  TreeRemoval out_;
};

}  // namespace

TreeRemoval remove_tree_no_follow(const std::string& path, std::size_t max_named) {
  return Walk(path, max_named).run();
}

}  // namespace orvello::utils
