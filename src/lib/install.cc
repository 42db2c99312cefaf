#include "lib/install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "lang/lang.h"
#include "lib/install_params.h"
#include "lib/login_shell.h"
#include "lib/runtime.h"
#include "lib/script_output.h"
#include "lib/script_run.h"
#include "lib/server_log.h"
#include "log/installer_log.h"
#include "telemetry/telemetry.h"
#include "utils/own_file.h"
#include "utils/utf8_validator.h"

namespace orvello {
namespace {

// How much of the agent's newest log is looked at to tell whether it holds text.
constexpr std::size_t kAgentLogProbeBytes = 64 * 1024;

// Whether the agent's newest log holds text: a regular file of the user whose first bytes are UTF-8 (a
// character cut by the bound does not count against it). The log is the agent's and may be of any size,
// or something else under its name, so it is opened without blocking and only its start is read.
bool newest_agent_log_has_text() {
  std::optional<std::filesystem::path> dir = server_log_dir();
  if (!dir) return false;
  std::optional<std::filesystem::path> newest = newest_server_log(*dir);
  if (!newest) return false;
  Result<int> opened = utils::open_own_file(AT_FDCWD, newest->native(), O_RDONLY);
  if (!opened.ok()) return false;
  const int fd = opened.value();
  std::string start(kAgentLogProbeBytes, '\0');
  std::size_t got = 0;
  bool failed = false;
  while (got < start.size()) {
    const ssize_t n = ::read(fd, start.data() + got, start.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed || got == 0) return false;
  utils::Utf8Validator validator;
  if (!validator.feed(std::string_view(start.data(), got))) return false;
  return got == start.size() || validator.finish();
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

  Result<DownloadedScript> download = download_script(app, *params.script_url, utils::kInstallDirPrefix, "install.sh");
  if (!download.ok()) return make_error(download.error());
  // A download that could not be written (a full disk) is this machine's fault, not the network's.
  if (!download.value().write_error.empty()) {
    const std::string error = "Could not save the install script: " + download.value().write_error;
    emit_log(app, "==> " + error);
    return make_error(error);
  }
  if (download.value().curl_exit != 0) {
    log::write_log_file("install script download failed: curl exited with code " +
                        std::to_string(download.value().curl_exit));
    return make_error("NETWORK_ERROR");
  }
  const std::string& script = download.value().file;

  // The script reads itself from standard input, as it would from a pipe, so a `read` in it meets the end
  // of the script rather than whatever the launcher's own input is, and $0 is "bash".
  const int script_fd = ::open(script.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (script_fd < 0) return make_error(os_error_text(errno));
  std::vector<std::string> bash_args{"-s", "--"};
  bash_args.insert(bash_args.end(), script_options.begin(), script_options.end());
  Result<int> exit_code = run_with_output_to_page(app, "bash", bash_args, script_fd);
  ::close(script_fd);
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
    if (!newest_agent_log_has_text()) report_failed_install();
    return make_error("install.sh exited with code 1");
  }
  return make_error("NETWORK_ERROR");
}

}  // namespace orvello
