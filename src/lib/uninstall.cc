/*
 * Runs the uninstallation as a gated flow. launch_uninstall claims the flow gate, marks the tray
 * Busy and hands off to a detached worker. The worker runs do_uninstall, gives back the gate, then
 * sends the result through finish. do_uninstall asks any running server to stop and resolves the
 * script URL. It downloads the script, then runs it with bash, reading a pipe that holds the
 * answer line as standard input.
 */
#include "lib/uninstall.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "cdn_detect/cdn_detect.h"
#include "lib/detached_thread.h"
#include "lib/events.h"
#include "lib/flow_gate.h"
#include "lib/login_shell.h"
#include "lib/script_output.h"
#include "lib/script_run.h"
#include "lib/server.h"
#include "lib/tray_menu.h"
#include "lib/workers.h"
#include "log/installer_log.h"
#include "utils/subprocess.h"

namespace orvello {
namespace {

// The step labels are English in every language.
constexpr const char* kStepStopping = "Stopping server...";
constexpr const char* kStepRunning = "Running uninstaller...";
constexpr const char* kStepDone = "Done";

// A pipe's read end that holds the answer line and then ends. Two bytes always fit into a pipe's buffer,
// so the write never waits for the reader.
Result<int> answer_line_fd(bool keep_config) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
  const char* line = keep_config ? "n\n" : "y\n";
  const ssize_t written = ::write(fds[1], line, 2);
  // errno is saved before close, which may overwrite it.
  const int write_errno = errno;
  ::close(fds[1]);
  if (written != 2) {
    ::close(fds[0]);
    // A short write that set no errno reports EIO; for example, 1 of 2 bytes written.
    return make_error(os_error_text(written < 0 ? write_errno : EIO));
  }
  // The caller owns this read end; do_uninstall closes it once bash has finished.
  return fds[0];
}

void finish(const AppHandle& app, const char* event, const nlohmann::json& payload) {
  // Idle is set before the event and the rebuild, so the menus built here read Idle.
  set_tray_busy_state(TrayBusyState::Idle);
  emit_all(app, event, payload);
  update_tray_menu(app);
}

}  // namespace

bool uninstall_running() { return running_flow() == Flow::Uninstall; }

void launch_uninstall(const AppHandle& app, bool keep_config) {
  // The gate is given back by the worker before its closing events, so that the menus rebuilt then offer
  // Uninstall again.
  if (!begin_flow(Flow::Uninstall, "uninstall")) return;
  set_tray_busy_state(TrayBusyState::Busy);
  update_tray_menu(app);
  emit_all(app, "start-uninstall", nullptr);
  // The lambda captures the handle by value, so the worker does not depend on the caller's
  // reference.
  if (!spawn_detached([app, keep_config] { launch_uninstall_worker(app, keep_config); })) {
    std::fprintf(stderr, "Uninstall error: failed to spawn thread\n");
    // With no worker to give the gate back, it is returned here, before finish, so the rebuilt
    // menus offer Uninstall again.
    end_flow();
    finish(app, "uninstall-error", "failed to spawn thread");
  }
}

void launch_uninstall_worker(AppHandle app, bool keep_config) {
  WorkerScope scope(app, Flow::Uninstall, "uninstall", "uninstall-error");
  Status done = do_uninstall(app, keep_config);
  scope.give_back_gate();
  if (done.ok()) {
    finish(app, "uninstall-success", nullptr);
  } else {
    std::fprintf(stderr, "Uninstall error: %s\n", done.error().c_str());
    finish(app, "uninstall-error", done.error());
  }
  scope.closed();
}

Status do_uninstall(const AppHandle& app, bool keep_config) {
  emit_step(app, 1, 3, kStepStopping);
  emit_log(app, "==> Checking if Orvello is running...");
  if (find_active_server()) {
    emit_log(app, "==> Stopping Orvello server...");
    launch_stop_server(app);
    emit_log(app, "==> Server stop signal sent");
  } else {
    emit_log(app, "==> Server is not running");
  }

  emit_step(app, 2, 3, kStepRunning);
  emit_log(app, "==> Running uninstall script...");
  Result<std::string> url = cdn_detect::get_official_uninstall_script_url();
  if (!url.ok()) return make_error(url.error());

  Result<DownloadedScript> script = download_script(app, url.value(), utils::kUninstallDirPrefix, "uninstall.sh");
  if (!script.ok()) return make_error(script.error());
  // The save error is checked before curl's exit code, so a download that could not be written
  // never reports network_error.
  if (!script.value().write_error.empty()) {
    return make_error("Could not save the uninstall script: " + script.value().write_error);
  }
  if (script.value().curl_exit != 0) {
    // The exit code goes only to the installer log; the page gets the fixed text network_error.
    log::write_log_file("uninstall script download failed: curl exited with code " +
                        std::to_string(script.value().curl_exit));
    return make_error("network_error");
  }

  Result<int> answer = answer_line_fd(keep_config);
  if (!answer.ok()) return make_error(answer.error());
  // The pipe is closed here whether or not bash could be run.
  Result<int> status = run_with_output_to_page_status(app, "bash", {script.value().file}, answer.value());
  ::close(answer.value());
  if (!status.ok()) return make_error(status.error());
  // A script killed by a signal also fails, since WIFEXITED is then false.
  if (!WIFEXITED(status.value()) || WEXITSTATUS(status.value()) != 0) {
    return make_error("Command failed with exit code: " + utils::exit_status_text(status.value()));
  }

  emit_step(app, 3, 3, kStepDone);
  emit_log(app, "==> Uninstallation complete!");
  // Reached only after a zero exit, so a failed script leaves the installed cache as it was.
  set_installed_cache(false);
  return Status::Ok();
}

}  // namespace orvello
