// The installer log: one plain-text file, "orvello_install.log" in the temporary directory, that every run
// appends to and nothing truncates, rotates or deletes.
//
// Each entry is "[<unix seconds>] <text>\n"; the text is written as given, so a text with line breaks
// spans several physical lines of which only the first is stamped. Until init_log_file succeeds every write
// is dropped silently.
//
// The temporary directory may be shared with other users, so the file is opened without blocking or
// following a symbolic link (utils/own_file.h), created readable and writable by its owner alone, and
// refused when it is not a regular file owned by the launcher's user; then there is simply no log for the
// run.
//
// Threading: every function may be called from any thread. LOG_FILE is guarded by its own mutex, held for
// the write of exactly one entry, so entries from different threads never interleave.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace orvello::log {

// Opens (creating when missing) the log for appending and keeps it for the rest of the process; on success
// prints "[orvello] install log: <path>" to standard error. A second call keeps the first file. On failure
// nothing happens at all.
void init_log_file();

// Appends "[<unix seconds>] <text>\n". Nothing when the log is not open or the write fails.
void write_log_file(std::string_view text);

// The temporary directory + "/orvello_install.log", worked out from the environment at call time.
std::string log_file_path();

// A log larger than this is not read back: nothing sends or shows that much.
inline constexpr std::size_t kMaxLogReadBytes = 8 * 1024 * 1024;

// The whole log, read by its path under the same rules as the writer (no symbolic link, a regular file of
// the launcher's user). An error text when it is missing, unusable, larger than kMaxLogReadBytes or not
// valid UTF-8.
Result<std::string> read_log_file();

// One entry as it goes to the file; seconds before 1970 read 0.
std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view text);

// Forgets the open log so a test can point the next init_log_file at another temporary directory.
void close_log_file_for_testing();

}  // namespace orvello::log
