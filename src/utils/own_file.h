// Opening a file in a directory that other users may write to (the shared temporary directory), where
// anyone can plant a symbolic link, a FIFO or a file of their own under the name the launcher uses.
//
// open_own_file never follows a symbolic link in the last component and never blocks in open (a FIFO
// without a writer or reader would otherwise hold the caller for ever); it accepts only a regular file
// owned by the launcher's user and then clears O_NONBLOCK, so reads and writes behave as usual.
// read_own_file reads such a file with a bound, so a huge or sparse file costs no more than the bound.
//
// Threading: any thread; nothing is shared.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "utils/result.h"

namespace orvello::utils {

// openat(dir_fd, path, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode) (dir_fd AT_FDCWD for a
// plain path), kept only when it is a regular file of this user. The caller owns the descriptor. O_TRUNC
// must not be in `flags`: it would act before the check; truncate the returned descriptor instead.
Result<int> open_own_file(int dir_fd, const std::string& path, int flags, mode_t mode = 0);

// The whole content of such a file, when it holds at most max_bytes bytes; an error text when it cannot be
// opened, is not a regular file of this user, cannot be read, or is larger.
Result<std::string> read_own_file(int dir_fd, const std::string& path, std::size_t max_bytes);

}  // namespace orvello::utils
