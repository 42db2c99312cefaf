// The last lines of a log file that may be far larger than memory.
//
// A line ends at LF, and one CR right before the LF goes with it; text after the last LF is a last line
// when it is not empty, so a final LF makes no empty last line. The reply is the last `max_lines` lines
// joined with LF, with no LF at the end, and it is bounded: a line longer than `max_line_bytes` keeps its
// start, cut between characters, followed by kCutMark; and when the lines would take more than
// `max_reply_bytes` as JSON text, the oldest of them are left out.
//
// The whole file must be valid UTF-8, as if it had been read whole, yet it is read only once from start to
// end in blocks of bounded size, each checked as it passes; then the tail is found by reading backwards
// from the end, and only the kept start of each line is read. Memory therefore stays at one block plus the
// reply, whatever the file's size or its lines' length. The file is read up to the size it had when it was
// opened, so a log that is appended to meanwhile is answered with what had been written then; a character
// that this size cuts in two is left out, as not yet written.
//
// A file in a directory that other users can write (the installer log in the temporary directory) is
// opened without following a symbolic link and must be a regular file of the launcher's user.
//
// Threading: pure functions and file reads; any thread. Blocks its caller for as long as the read takes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "utils/bounded_text.h"
#include "utils/result.h"

namespace orvello::log {

// The text that the invalid-UTF-8 failure reports.
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

// What stands at the end of a line that was cut: the same mark as every other cut text.
using utils::kCutMark;

struct TailOptions {
  std::size_t max_lines = 200;
  bool shared_dir = false;
  std::size_t block = std::size_t{1} << 20;  // bytes read at a time
  std::size_t max_line_bytes = 4096;         // before the cut mark
  std::size_t max_reply_bytes = 256 * 1024;  // the joined lines as a JSON string
};

// The reply for the file at `path`; an error text (the system's, or kInvalidUtf8Text) when it cannot be
// read as UTF-8 text.
Result<std::string> read_last_lines(const std::string& path, const TailOptions& options = {});

// The length of `text` as the body of a JSON string (quotes not counted), as the command's reply writes it.
std::size_t json_string_size(std::string_view text);

}  // namespace orvello::log
