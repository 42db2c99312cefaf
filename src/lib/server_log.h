// The agent server's own log files: "pimsey-<anything>.log" in ~/.pimsey/logger, written by the server
// and only read by the launcher.
//
// Threading: pure functions and directory reads; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvello {

// Whether a file name, with invalid UTF-8 replaced, begins with "pimsey-" and ends with ".log".
bool is_server_log_file_name(std::string_view name);
bool is_server_log_file(const std::filesystem::directory_entry& entry);

// $HOME/.pimsey/logger, or nothing when HOME is unset or not text.
std::optional<std::filesystem::path> server_log_dir();

// The accepted entry of `dir` whose file name is highest in byte order; nothing when the folder cannot
// be listed or holds none. Entries that cannot be read are skipped.
std::optional<std::filesystem::path> newest_server_log(const std::filesystem::path& dir);

}  // namespace orvello
