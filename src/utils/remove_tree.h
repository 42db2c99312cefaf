// Removing a directory tree without ever following a symbolic link.
//
// A link met anywhere, the named path itself included, is removed as a link; what it points to is never
// looked at. Every directory is opened relative to its already opened parent with O_NOFOLLOW, so a
// directory swapped for a link while the removal runs is refused rather than entered.
//
// Threading: any thread; nothing shared.
#pragma once

#include <string>

#include "utils/result.h"

namespace orvello::utils {

// Removes `path` and, when it is a real directory, everything in it. A missing path is success. On an error
// the removal goes on with the other entries and the first error's text is returned.
Status remove_tree_no_follow(const std::string& path);

}  // namespace orvello::utils
