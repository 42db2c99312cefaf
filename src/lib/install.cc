#include "lib/install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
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
#include "utils/unicode.h"

namespace orvello {
namespace {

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
    if (newest_agent_log_text().empty()) report_failed_install();
    return make_error("install.sh exited with code 1");
  }
  return make_error("NETWORK_ERROR");
}

}  // namespace orvello
