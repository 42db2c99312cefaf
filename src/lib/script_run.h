// Running the remote scripts' helpers with their output on the page: a child whose standard output and
// error both become "install-log" lines (through stream_reader_to_logs), and the complete download of a
// script into a file before anything of it runs.
//
// Threading: blocks the caller's worker thread until the child and every process holding its output open
// have finished; the output's events may make the readers wait while the page is behind.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.h"
#include "utils/private_dir.h"
#include "utils/result.h"

namespace orvello {

// Runs `program` with `args`, both output streams turned into "install-log" lines, and returns its exit
// code (-1 for a signal) once it has ended and both streams are closed. `stdin_fd` as in spawn_child.
Result<int> run_with_output_to_page(const AppHandle& app, const std::string& program,
                                    const std::vector<std::string>& args, int stdin_fd = -1);

// The same, answering with the child's raw wait status (see utils::exit_status_text).
Result<int> run_with_output_to_page_status(const AppHandle& app, const std::string& program,
                                           const std::vector<std::string>& args, int stdin_fd = -1);

// A download that receives less than a byte a second for this long has stalled and fails (curl's exit
// code 28); connecting may take as long.
inline constexpr std::chrono::seconds kDownloadStallTime{30};

// For tests: the stall time of the downloads started from now on, in place of kDownloadStallTime.
void set_download_stall_time_for_testing(std::chrono::seconds stall);

// curl's exit code when it could not write what it received.
inline constexpr int kCurlWriteError = 23;

// curl's arguments for downloading `url` completely into `file`, failing on an HTTP error and on a stall.
// From an https address the file may only travel over https, also after a redirect; from http, over
// either.
std::vector<std::string> curl_download_arguments(const std::string& url, const std::string& file);

// A remote script fetched into a private folder of its own, which is removed with the object.
struct DownloadedScript {
  utils::PrivateDir dir;
  std::string file;    // <dir>/<file name>
  int curl_exit = 0;   // 0: the whole script is there; anything else: nothing of it may run
  // Why curl could not write the file (curl_exit kCurlWriteError), for example the system's text for a
  // full disk; empty when it was not a write that failed.
  std::string write_error;
};

// Makes a private folder "<prefix>XXXXXX" and downloads `url` into `file_name` there with curl, its
// messages on the page. The error is the system's text when the folder cannot be made or curl cannot be
// started.
Result<DownloadedScript> download_script(const AppHandle& app, const std::string& url, std::string_view prefix,
                                         const std::string& file_name);

}  // namespace orvello
