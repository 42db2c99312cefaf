#include "lib/server.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "gem_updater/hot_restart_signal.h"
#include "i18n/i18n.h"
#include "lib/detached_thread.h"
#include "lib/events.h"
#include "lib/flow_gate.h"
#include "lib/login_shell.h"
#include "lib/pid_files.h"
#include "lib/script_output.h"
#include "lib/server_signal.h"
#include "lib/tray_menu.h"
#include "lib/workers.h"
#include "log/installer_log.h"
#include "power/power.h"
#include "utils/subprocess.h"

extern char** environ;

namespace orvello {
namespace {

constexpr const char* kServerCommandLine = "exec orvello server";
constexpr int kStopChecks = 60;
constexpr auto kStopPause = std::chrono::milliseconds(250);
constexpr auto kHotRestartPause = std::chrono::seconds(4);

std::atomic<int> START_CHECKS{120};
std::atomic<std::chrono::milliseconds::rep> START_PAUSE_MS{500};

// One server start at a time, process-wide. A start asked for while another runs waits for that one and
// takes its outcome, so a burst of requests (links, menus, the page) starts one server. The mutex is held
// only to look at or change these fields, never across the start itself.
struct StartGate {
  std::mutex mutex;
  std::condition_variable done;
  bool running = false;
  std::uint64_t finished = 0;  // starts finished so far
  Status last = Status::Ok();  // the outcome of the last finished start
};

StartGate& start_gate() {
  // Never destroyed: detached workers may still be starting while the process ends.
  static StartGate* gate = new StartGate();
  return *gate;
}

// The value of an environment variable when it is set and valid UTF-8, as the server's table requires.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
  return std::string(value);
}

// The environment of the launcher with `changes` applied, as "KEY=value" texts.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const std::string key(entry.substr(0, entry.find('=')));
    if (changes.count(key) == 0) env.emplace_back(entry);
  }
  for (const auto& [key, value] : changes) env.push_back(key + "=" + value);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Starts the server's process from `argv` (argv[0] looked up on PATH when it has no "/") with the
// environment `env`: standard input inherited, standard output and standard error sent to the null device,
// every signal at its default action and none blocked, so that the server never inherits what the
// launcher's threads have set up (SIGUSR1 must reach it as a restart). Returns the pid or the system's
// error text.
Result<pid_t> spawn_server_process(std::vector<std::string> argv, std::vector<std::string> env) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> c_argv = c_strings(argv);
  std::vector<char*> c_env = c_strings(env);
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, c_argv[0], &actions, &attr, c_argv.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return make_error(os_error_text(err));
  return pid;
}

// The launcher lets go of a started server but must still collect its exit status when it ends: an
// unreaped child stays a zombie, and the null signal reaches a zombie, so a crashed server's stale pid
// file would go on counting as a live server.
void reap_in_background(pid_t pid) {
  // Without a thread the child stays unreaped, which only brings back the stale-file case above.
  (void)spawn_detached([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  });
}

}  // namespace

std::optional<std::uint16_t> find_active_server() {
  std::optional<std::uint16_t> found;
  std::uint16_t candidate = 0;
  scan_pid_files(
      [&](std::string_view middle) {
        std::optional<std::uint16_t> port = parse_server_port(middle);
        if (port) candidate = *port;
        return port.has_value();
      },
      [&](std::string_view, pid_t pid) {
        if (!is_server_process(pid)) return false;
        found = candidate;
        return true;
      });
  return found;
}

std::map<std::string, std::string> server_environment() {
  std::map<std::string, std::string> env;
  const std::string lang = env_text("LANG").value_or("en_US.UTF-8");
  env["LANG"] = lang;
  env["LC_ALL"] = env_text("LC_ALL").value_or(lang);
  env["LC_CTYPE"] = env_text("LC_CTYPE").value_or(lang);
  env["PIMSEY_LAUNCHED_BY"] = "installer";
  return env;
}

namespace {

// The start proper; do_start_server_inner makes sure only one runs at a time.
Status start_server_once() {
  if (find_active_server()) return Status::Ok();

  const ShellCommand shell = user_shell_and_args(kServerCommandLine);
  std::vector<std::string> argv = {shell.program};
  argv.insert(argv.end(), shell.args.begin(), shell.args.end());
  Result<pid_t> child = spawn_server_process(std::move(argv), environment_with(server_environment()));
  if (!child.ok()) return make_error(child.error());
  const pid_t pid = child.value();

  const int checks = START_CHECKS.load();
  const auto pause = std::chrono::milliseconds(START_PAUSE_MS.load());
  Status result = make_error("SERVER_START_FAILED");
  bool reaped = false;
  bool decided = false;
  // The pid file is looked for before the process: a live file counts even when the shell has ended.
  for (int i = 0; i < checks && !decided; ++i) {
    std::this_thread::sleep_for(pause);
    if (find_active_server()) {
      result = Status::Ok();
      decided = true;
      continue;
    }
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended < 0) {
      log::write_log_file("[server] failed to check process status: " + os_error_text(errno));
      decided = true;
    } else if (ended == pid) {
      log::write_log_file("[server] process exited unexpectedly: " + utils::exit_status_text(status));
      reaped = true;
      decided = true;
    }
  }
  if (!decided) log::write_log_file("[server] timed out waiting for server to start (60s)");
  if (!reaped) reap_in_background(pid);
  return result;
}

}  // namespace

Status do_start_server_inner() {
  StartGate& gate = start_gate();
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    if (gate.running) {
      const std::uint64_t awaited = gate.finished + 1;
      gate.done.wait(lock, [&] { return gate.finished >= awaited; });
      return gate.last;
    }
    gate.running = true;
  }
  Status result = make_error("SERVER_START_FAILED");
  try {
    result = start_server_once();
  } catch (...) {
    // The waiters must be let go whatever happened; they take the failure.
  }
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.running = false;
    gate.last = result;
    ++gate.finished;
  }
  gate.done.notify_all();
  return result;
}

Status do_start_server(const AppHandle& app) {
  emit_step(app, 5, 5, i18n::current_table()[44]);
  Status started = do_start_server_inner();
  if (!started.ok()) emit_log(app, "[error] " + started.error());
  return started;
}

void do_stop_server() {
  (void)signal_server_processes(SIGTERM);
}

void launch_stop_server(const AppHandle& app) {
  set_tray_busy_state(TrayBusyState::Stopping);
  update_tray_menu(app);
  if (!spawn_detached([app] { launch_stop_server_worker(app); })) run_closing_steps(app);
}

void launch_stop_server_worker(AppHandle app) {
  WorkerScope scope(app, std::nullopt, "stop", nullptr);
  do_stop_server();
  for (int i = 0; i < kStopChecks; ++i) {
    if (!find_active_server()) break;
    std::this_thread::sleep_for(kStopPause);
  }
  power::inner::allow_sleep(app);
  scope.close();
}

void hot_restart_server(const AppHandle& app) {
  set_tray_busy_state(TrayBusyState::Busy);
  update_tray_menu(app);
  if (!spawn_detached([app] { hot_restart_server_worker(app); })) run_closing_steps(app);
}

void hot_restart_server_worker(AppHandle app) {
  WorkerScope scope(app, std::nullopt, "restart", nullptr);
  if (gem_updater::send_hot_restart_signal()) {
    std::this_thread::sleep_for(kHotRestartPause);
  } else if (ScopedFlow gate(Flow::Start, "restart"); gate.held()) {
    // No server took the signal, so it is started afresh: a start under the flow gate like any other,
    // which an installation or uninstallation running meanwhile refuses with its line in the log.
    (void)do_start_server(app);  // a failure has already sent its "[error] " line
    if (PREVENT_SLEEP_ENABLED.load()) power::inner::prevent_sleep(app);
  }
  scope.close();
}

void set_server_start_wait_for_testing(int checks, std::chrono::milliseconds pause) {
  START_CHECKS.store(checks);
  START_PAUSE_MS.store(pause.count());
}

}  // namespace orvello
