#include "lib/script_run.h"

#include <unistd.h>

#include <cctype>
#include <system_error>
#include <thread>

#include "lib/script_output.h"
#include "utils/subprocess.h"

namespace orvello {
namespace {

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

Result<int> run_with_output_to_page(const AppHandle& app, const std::string& program,
                                    const std::vector<std::string>& args, int stdin_fd) {
  Result<utils::Child> child =
      utils::spawn_child(program, args, utils::ChildOutput::Pipe, utils::ChildOutput::Pipe, stdin_fd);
  if (!child.ok()) return make_error(child.error());
  std::thread out_reader = start_reader(app, child.value().stdout_fd);
  std::thread err_reader = start_reader(app, child.value().stderr_fd);
  Result<int> code = utils::wait_child(child.value().pid);
  if (!code.ok()) {
    if (out_reader.joinable()) out_reader.detach();
    if (err_reader.joinable()) err_reader.detach();
    return code;
  }
  if (out_reader.joinable()) out_reader.join();
  if (err_reader.joinable()) err_reader.join();
  return code;
}

std::vector<std::string> curl_download_arguments(const std::string& url, const std::string& file) {
  std::string scheme = url.substr(0, url.find(':'));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const char* protocols = scheme == "https" ? "=https" : "=http,https";
  return {"-fsSL", "--proto", protocols, "--proto-redir", protocols, "-o", file, "--url", url};
}

Result<int> download_with_output_to_page(const AppHandle& app, const std::string& url, const std::string& file) {
  return run_with_output_to_page(app, "curl", curl_download_arguments(url, file));
}

}  // namespace orvello
