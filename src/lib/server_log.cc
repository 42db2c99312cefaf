/*
 * Finds and reads the tail of the newest server log. Candidate files sit under
 * $HOME/.pimsey/logger, and their names start with "pimsey-" and end with ".log".
 * newest_server_log feeds readdir results one step at a time into newest_server_log_name, which
 * chooses a name. read_server_log reads the last kServerLogLines lines of that file, or of the
 * installer log when no server log is found.
 */
#include "lib/server_log.h"

#include <dirent.h>

#include <cerrno>
#include <cstdlib>

#include "log/installer_log.h"
#include "log/log_tail.h"
#include "utils/unicode.h"

namespace orvello {

bool is_server_log_file_name(std::string_view name) {
  // Names are compared after lossy UTF-8 conversion, so invalid bytes do not stop a match.
  const std::string text = utils::utf8_lossy(name);
  return std::string_view(text).starts_with("pimsey-") && std::string_view(text).ends_with(".log");
}

std::optional<std::filesystem::path> server_log_dir() {
  const char* home = std::getenv("HOME");
  // No folder when HOME is unset or is not valid UTF-8.
  if (home == nullptr || !utils::is_valid_utf8(home)) return std::nullopt;
  return std::filesystem::path(home) / ".pimsey" / "logger";
}

// The newest is the greatest name by plain string comparison, not by file time. Any name, even one
// that does not match, resets the error count. After kMaxListingErrors errors in a row the loop
// gives up and returns the best name so far.
std::optional<std::string> newest_server_log_name(const std::function<ListingStep()>& next) {
  std::optional<std::string> best;
  int errors_in_a_row = 0;
  for (;;) {
    ListingStep step = next();
    if (step.kind == ListingStep::Kind::kEnd) break;
    if (step.kind == ListingStep::Kind::kError) {
      if (++errors_in_a_row >= kMaxListingErrors) break;
      continue;
    }
    errors_in_a_row = 0;
    if (!is_server_log_file_name(step.name)) continue;
    if (!best || step.name > *best) best = std::move(step.name);
  }
  return best;
}

std::optional<std::filesystem::path> newest_server_log(const std::filesystem::path& dir) {
  // readdir, not std::filesystem's iterator, which ends for good at the first entry it cannot read.
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return std::nullopt;
  const std::optional<std::string> name = newest_server_log_name([listing] {
    for (;;) {
      // readdir returns null both at the end and on an error; only errno, cleared first, tells
      // them apart.
      errno = 0;
      const dirent* entry = ::readdir(listing);
      if (entry == nullptr) return ListingStep{errno == 0 ? ListingStep::Kind::kEnd : ListingStep::Kind::kError, {}};
      const std::string_view text = entry->d_name;
      if (text != "." && text != "..") return ListingStep{ListingStep::Kind::kName, std::string(text)};
    }
  });
  ::closedir(listing);
  if (!name) return std::nullopt;
  return dir / *name;
}

Result<log::ServerLogResult> read_server_log() {
  const std::string installer_log = log::log_file_path();
  const std::optional<std::filesystem::path> dir = server_log_dir();
  // Errors are fixed texts: no home, no log at all, or the read's own error after "Failed to read
  // log file: ".
  if (!dir) return make_error("Failed to get home directory");
  log::ServerLogResult result;
  log::TailOptions options;
  options.max_lines = kServerLogLines;
  std::string path;
  if (std::optional<std::filesystem::path> newest = newest_server_log(*dir)) {
    path = newest->native();
    result.filename = utils::utf8_lossy(newest->filename().native());
  } else {
    std::error_code ec;
    // The error_code overload makes a failed check count as "not found" instead of throwing.
    if (!std::filesystem::exists(installer_log, ec)) return make_error("Log file not found");
    path = installer_log;
    result.filename = "orvello_install.log";
    options.shared_dir = true;  // the temporary directory
  }
  result.filepath = utils::utf8_lossy(path);
  Result<std::string> content = log::read_last_lines(path, options);
  if (!content.ok()) return make_error("Failed to read log file: " + content.error());
  result.content = std::move(content.value());
  return result;
}

Status reveal_in_finder(const AppHandle& app, const std::string& path) { return app.opener->reveal(path); }

}  // namespace orvello
