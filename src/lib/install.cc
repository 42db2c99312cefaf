#include "lib/install.h"

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "i18n/i18n.h"
#include "lang/lang.h"
#include "lib/install_params.h"
#include "lib/login_shell.h"
#include "lib/runtime.h"
#include "lib/script_output.h"
#include "lib/server_log.h"
#include "log/installer_log.h"
#include "telemetry/telemetry.h"
#include "utils/paths.h"
#include "utils/subprocess.h"
#include "utils/unicode.h"

namespace orvello {
namespace {

// A folder of our own (mode 0700, unguessable name) in the shared temporary directory, removed with
// everything in it when the object goes.
class PrivateDir {
 public:
  static Result<PrivateDir> create() {
    std::string tmpl = paths::join(paths::temp_dir(), "orvello-install-XXXXXX");
    if (mkdtemp(tmpl.data()) == nullptr) return make_error(os_error_text(errno));
    return PrivateDir(std::move(tmpl));
  }
  PrivateDir(PrivateDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ~PrivateDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  explicit PrivateDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Starts one reader thread for `fd`. When no thread can be had, the pipe is closed instead, so the child
// meets a closed pipe rather than a full one and the install still reaches its end.
std::thread start_reader(const AppHandle& app, int fd) {
  try {
    return std::thread([app, fd] { stream_reader_to_logs(app, fd); });
  } catch (const std::system_error&) {
    ::close(fd);
    return std::thread();
  }
}

// Runs a child with both output streams turned into "install-log" lines and returns its exit code (-1
// for a signal) once it has ended and both streams are closed.
Result<int> run_with_output_to_page(const AppHandle& app, const std::string& program,
                                    const std::vector<std::string>& args) {
  Result<utils::Child> child = utils::spawn_child(program, args, utils::ChildOutput::Pipe, utils::ChildOutput::Pipe);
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

std::vector<std::string> curl_arguments(const std::string& url, const std::string& file) {
  std::string scheme = url.substr(0, url.find(':'));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // From an https address the script may only travel over https, also after a redirect.
  const char* protocols = scheme == "https" ? "=https" : "=http,https";
  return {"-fsSL", "--proto", protocols, "--proto-redir", protocols, "-o", file, "--url", url};
}

std::string read_utf8_or_empty(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !utils::is_valid_utf8(text)) return {};
  return text;
}

std::string newest_agent_log_text() {
  std::optional<std::filesystem::path> dir = server_log_dir();
  if (!dir) return {};
  std::optional<std::filesystem::path> newest = newest_server_log(*dir);
  return newest ? read_utf8_or_empty(*newest) : std::string();
}

void report_failed_install() {
  Result<std::string> installer_log = log::read_log_file();
  nlohmann::json record = telemetry::base_record("install_failed");
  record["log_content"] = installer_log.ok() ? installer_log.value() : std::string();
  telemetry::send_install_event(std::move(record));
}

}  // namespace

Result<bool> do_install_inner(const AppHandle& app, bool force) {
  emit_log(app, "==> Log file: " + log::log_file_path());
  if (!force && is_installed()) return false;

  const LangStrings& texts = i18n::table_for(lang::get_current_lang());
  emit_step(app, 1, 4, texts[40]);
  emit_log(app, "==> Checking environment...");
  emit_step(app, 2, 4, texts[41]);
  emit_log(app, "==> Downloading installer...");

  const InstallParams params = get_install_params();
  if (!params.script_url) return make_error("No install script URL configured");
  std::vector<std::string> script_options;
  if (params.brand_name) script_options.push_back("--brand-name=" + *params.brand_name);
  if (params.command_name) script_options.push_back("--command=" + *params.command_name);

  emit_step(app, 3, 4, texts[42]);
  emit_log(app, "==> Installing Ruby / mise...");

  Result<PrivateDir> dir = PrivateDir::create();
  if (!dir.ok()) return make_error(dir.error());
  const std::string script = paths::join(dir.value().path(), "install.sh");
  Result<int> download = run_with_output_to_page(app, "curl", curl_arguments(*params.script_url, script));
  if (!download.ok()) return make_error(download.error());
  if (download.value() != 0) {
    log::write_log_file("install script download failed: curl exited with code " + std::to_string(download.value()));
    return make_error("NETWORK_ERROR");
  }

  std::vector<std::string> bash_args{script};
  bash_args.insert(bash_args.end(), script_options.begin(), script_options.end());
  Result<int> exit_code = run_with_output_to_page(app, "bash", bash_args);
  if (!exit_code.ok()) return make_error(exit_code.error());
  const int code = exit_code.value();
  emit_log(app, "==> install.sh exited with code " + std::to_string(code));

  if (code == 0) {
    emit_step(app, 4, 4, texts[43]);
    set_installed_cache(true);
    return true;
  }
  if (code == 1) {
    log::write_log_file("install.sh exited with code 1");
    if (newest_agent_log_text().empty()) report_failed_install();
    return make_error("install.sh exited with code 1");
  }
  return make_error("NETWORK_ERROR");
}

}  // namespace orvello
