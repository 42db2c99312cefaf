// Removing a directory tree without ever following a symbolic link or leaving its file system.
//
// A link met anywhere, the named path itself included, is removed as a link; what it points to is never
// looked at. Every directory is opened relative to its already opened parent with O_NOFOLLOW and taken
// only when it is still the file (device, inode, mount) that was looked at before the open, so a
// directory swapped for a link or for another directory while the removal runs is refused rather than
// entered. Like `rm --one-file-system`, a directory that is the root of another mount (another device, or
// a bind mount of the same one) is never entered: it and what holds it stay. A path that is itself a
// mount point is emptied, and that is success, since the mount point cannot go.
//
// Any depth is removed with a bounded number of open descriptors (ten at most): directories above the
// deepest few are given up on the way down and opened again on the way back, through ".." or down from
// one still held, each checked to be the directory it was; one that is not is left and named.
//
// Threading: any thread; nothing shared.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvello::utils {

// What a removal left behind. Only entries that could not be removed themselves are counted: a mount
// point, an unreadable directory, one moved away while the removal was inside it, an entry the system
// refused to delete. The directories that hold them stay too, and are not counted.
struct TreeRemoval {
  // The first of them, as paths under the removed path, at most a bound; a path longer than a few
  // thousand bytes is cut after a name and ends in kCutMark (utils/bounded_text.h).
  std::vector<std::string> named;
  std::size_t left = 0;  // how many in all
  bool ok() const { return left == 0; }
};

// Removes `path` and, when it is a real directory, everything in it on the same mount. A missing path is
// success. The removal goes on past every entry that cannot go; at most `max_named` of those are named.
TreeRemoval remove_tree_no_follow(const std::string& path, std::size_t max_named = 16);

}  // namespace orvello::utils
