// The last lines of a log file that may be far larger than memory.
//
// A line ends at LF, and one CR right before the LF goes with it; text after the last LF is a last line
// when it is not empty, so a final LF makes no empty last line. The reply is the last `max_lines` lines
// joined with LF, with no LF at the end.
//
// The whole file must be valid UTF-8, as if it had been read whole, yet it is read only once from start to
// end in blocks of bounded size, each checked as it passes; then the tail is found by reading backwards
// from the end. Memory therefore stays at one block plus the reply, whatever the file's size. The file is
// read up to the size it had when it was opened, so a log that is appended to meanwhile is answered with
// what had been written then.
//
// A file in a directory that other users can write (the installer log in the temporary directory) is
// opened without following a symbolic link and must be a regular file of the launcher's user.
//
// Threading: pure functions and file reads; any thread. Blocks its caller for as long as the read takes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace orvello::log {

// The text that the invalid-UTF-8 failure reports.
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

struct TailOptions {
  std::size_t max_lines = 200;
  bool shared_dir = false;
  std::size_t block = std::size_t{1} << 20;  // bytes read at a time
};

// The reply for the file at `path`; an error text (the system's, or kInvalidUtf8Text) when it cannot be
// read as UTF-8 text.
Result<std::string> read_last_lines(const std::string& path, const TailOptions& options = {});

// The reply for `region`, a text that begins at the start of a line: the final line ending dropped, and
// the CR of every CR LF removed.
std::string join_lines(std::string_view region);

}  // namespace orvello::log
