// The agent server's own log files: "pimsey-<anything>.log" in ~/.pimsey/logger, written by the server
// and only read by the launcher; and the page's log dialog behind "read_server_log" and
// "reveal_in_finder".
//
// Threading: pure functions, directory and file reads; any thread. read_server_log blocks for as long as
// reading the chosen file takes, so the command runs it off the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_handle.h"
#include "log/server_log_result.h"
#include "utils/result.h"

namespace orvello {

// Whether a file name, with invalid UTF-8 replaced, begins with "pimsey-" and ends with ".log".
bool is_server_log_file_name(std::string_view name);

// $HOME/.pimsey/logger, or nothing when HOME is unset or not text.
std::optional<std::filesystem::path> server_log_dir();

// The accepted entry of `dir` whose file name is highest in byte order; nothing when the folder cannot
// be listed or holds none. Entries that cannot be read are skipped.
std::optional<std::filesystem::path> newest_server_log(const std::filesystem::path& dir);

// One step of reading a directory: the next name, a failure to read the next entry, or the end.
struct ListingStep {
  enum class Kind { kName, kError, kEnd };
  Kind kind = Kind::kEnd;
  std::string name;
};

// How many failures in a row end a listing that makes no headway.
inline constexpr int kMaxListingErrors = 8;

// The highest accepted name of a listing read step by step with `next`. A failed step skips that entry
// and the listing goes on; only kMaxListingErrors failures in a row end it.
std::optional<std::string> newest_server_log_name(const std::function<ListingStep()>& next);

// How many lines of the chosen log the page is shown.
inline constexpr std::size_t kServerLogLines = 200;

// The last kServerLogLines lines of the newest server log, or of the installer log when there is none,
// with the bounds of log/log_tail.h: each line cut at a length, the whole at a size, whatever the file.
// Errors: "Failed to get home directory" (HOME unset or not text, even when the installer log exists),
// "Log file not found" (no server log and no installer log), "Failed to read log file: " + the system's
// text (the chosen file is missing, a directory, unreadable or not UTF-8; no older file is tried).
Result<log::ServerLogResult> read_server_log();

// Shows `path` in the file manager; whether it exists is not examined. The error is the opener's when
// the file manager cannot be reached and nothing could be started in its place.
Status reveal_in_finder(const AppHandle& app, const std::string& path);

}  // namespace orvello
