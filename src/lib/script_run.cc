#include "lib/script_run.h"

#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "lib/script_output.h"
#include "utils/http_client.h"
#include "utils/paths.h"
#include "utils/subprocess.h"

namespace orvello {
namespace {

std::atomic<long long> g_stall_seconds{kDownloadStallTime.count()};

// curl says only that it could not write. A full disk (no block or no inode left for the user) is the
// usual cause and the one the system can confirm; the folder is the one curl wrote into.
std::string write_failure_text(const std::string& dir) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) == 0) {
    const bool root = ::geteuid() == 0;  // root may also fill the blocks reserved for it
    const auto blocks = root ? fs.f_bfree : fs.f_bavail;
    const auto inodes = root ? fs.f_ffree : fs.f_favail;
    if (blocks == 0 || inodes == 0) return os_error_text(ENOSPC);
  }
  return "curl could not write the file (exit code " + std::to_string(kCurlWriteError) + ")";
}

// Starts one reader thread for `fd`. When no thread can be had, the pipe is closed instead, so the child
// meets a closed pipe rather than a full one and the caller still reaches its end.
std::thread start_reader(const AppHandle& app, int fd) {
  try {
    return std::thread([app, fd] { stream_reader_to_logs(app, fd); });
  } catch (const std::system_error&) {
    ::close(fd);
    return std::thread();
  }
}

}  // namespace

Result<int> run_with_output_to_page_status(const AppHandle& app, const std::string& program,
                                           const std::vector<std::string>& args, int stdin_fd) {
  Result<utils::Child> child =
      utils::spawn_child(program, args, utils::ChildOutput::Pipe, utils::ChildOutput::Pipe, stdin_fd);
  if (!child.ok()) return make_error(child.error());
  std::thread out_reader = start_reader(app, child.value().stdout_fd);
  std::thread err_reader = start_reader(app, child.value().stderr_fd);
  Result<int> status = utils::wait_child_exit(child.value().pid);
  if (!status.ok()) {
    if (out_reader.joinable()) out_reader.detach();
    if (err_reader.joinable()) err_reader.detach();
    return status;
  }
  if (out_reader.joinable()) out_reader.join();
  if (err_reader.joinable()) err_reader.join();
  // Released only now: what the child left running with its outputs open is still ended on exit.
  utils::release_child(child.value().pid);
  return status;
}

Result<int> run_with_output_to_page(const AppHandle& app, const std::string& program,
                                    const std::vector<std::string>& args, int stdin_fd) {
  Result<int> status = run_with_output_to_page_status(app, program, args, stdin_fd);
  if (!status.ok()) return status;
  return WIFEXITED(status.value()) ? WEXITSTATUS(status.value()) : -1;
}

void set_download_stall_time_for_testing(std::chrono::seconds stall) {
  g_stall_seconds = std::max<long long>(1, stall.count());
}

std::vector<std::string> curl_download_arguments(const std::string& url, const std::string& file) {
  const char* protocols = utils::curl_protocols(url);
  const std::string stall = std::to_string(g_stall_seconds.load());
  return {"-fsSL", "--proto", protocols, "--proto-redir", protocols, "--connect-timeout", stall,
          "--speed-limit", "1", "--speed-time", stall, "-o", file, "--url", url};
}

Result<DownloadedScript> download_script(const AppHandle& app, const std::string& url, std::string_view prefix,
                                         const std::string& file_name) {
  Result<utils::PrivateDir> dir = utils::PrivateDir::create(prefix);
  if (!dir.ok()) return make_error(dir.error());
  std::string file = paths::join(dir.value().path(), file_name);
  Result<int> curl_exit = run_with_output_to_page(app, "curl", curl_download_arguments(url, file));
  if (!curl_exit.ok()) return make_error(curl_exit.error());
  std::string write_error =
      curl_exit.value() == kCurlWriteError ? write_failure_text(dir.value().path()) : std::string();
  return DownloadedScript{std::move(dir).value(), std::move(file), curl_exit.value(), std::move(write_error)};
}

}  // namespace orvello
