#include "gem_updater/gem_updater.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "lib/detached_thread.h"
#include "lib/events.h"
#include "lib/login_shell.h"
#include "lib/script_run.h"
#include "log/installer_log.h"
#include "utils/bounded_text.h"
#include "utils/host_settings.h"
#include "utils/http_client.h"
#include "utils/paths.h"
#include "utils/private_dir.h"
#include "utils/subprocess.h"
#include "utils/unicode.h"

namespace orvello::gem_updater {
namespace {

constexpr auto kRegistryTimeout = std::chrono::seconds(8);
constexpr auto kOssTimeout = std::chrono::seconds(10);

constexpr char kInstalledVersionCommand[] = "gem list orvello 2>/dev/null | grep '^orvello'";
constexpr char kRemoteListCommand[] = "gem list -r orvello 2>/dev/null";
constexpr char kSourcesCommand[] = "gem sources -l 2>/dev/null";
constexpr char kUpdateCommand[] = "gem update orvello --no-document";

std::atomic<long long> g_silence_seconds{kGemSilenceTime.count()};

// Set from the start of an upgrade until just before its completion is sent: two upgrades at once would
// run gem on the same installation side by side.
std::atomic<bool> UPGRADE_RUNNING{false};

// "5 minutes", "90 seconds", "1 second".
std::string duration_words(long long seconds) {
  const bool minutes = seconds >= 60 && seconds % 60 == 0;
  const long long count = minutes ? seconds / 60 : seconds;
  return std::to_string(count) + (minutes ? " minute" : " second") + (count == 1 ? "" : "s");
}

// One word for the login shell: in single quotes, each single quote closed, escaped and reopened.
std::string shell_word(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::uint32_t piece_value(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

// The host of a base such as "https://rubygems.org" or "http://127.0.0.1:8080".
std::string host_of(const std::string& base) {
  std::string_view rest = base;
  const std::size_t scheme = rest.find("://");
  if (scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of(":/"));
  return std::string(rest);
}

std::optional<std::string> trimmed_non_empty(std::string_view text) {
  const std::string valid = utils::utf8_lossy(text);
  const std::string_view trimmed = utils::trim_white_space(valid);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<std::string> http_get_body(const std::string& url, std::chrono::milliseconds timeout) {
  Result<std::unique_ptr<utils::HttpClient>> client = utils::HttpClient::create(timeout, /*follow_redirects=*/true);
  if (!client.ok()) return make_error(client.error());
  utils::HttpResponse response = client.value()->get(url);
  if (!response.complete) return make_error(response.error);
  return std::move(response.body);
}

std::optional<std::string> latest_from_registry() {
  Result<std::string> body = http_get_body(hosts::gem_registry_base() + "/api/v1/gems/orvello.json", kRegistryTimeout);
  if (!body.ok()) return std::nullopt;
  const nlohmann::json parsed = nlohmann::json::parse(body.value(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  auto it = parsed.find("version");
  if (it == parsed.end() || !it->is_string()) return std::nullopt;
  return trimmed_non_empty(it->get_ref<const std::string&>());
}

// The newest published version: the registry's answer, else the remote gem list when that succeeds.
std::optional<std::string> latest_published() {
  if (std::optional<std::string> latest = latest_from_registry()) return latest;
  const ShellResult remote = run_shell(kRemoteListCommand);
  if (!remote.success) return std::nullopt;
  return parse_gem_list_output(remote.output);
}

void send_log(const AppHandle& app, const std::string& text) { emit_all(app, "orvello-upgrade-log", text); }

// The last lines of a command's output that go into the installer log with a failed upgrade, each cut.
constexpr std::size_t kLoggedOutputLines = 200;
constexpr std::size_t kLoggedLineChars = 4096;

// Writes the last kLoggedOutputLines lines of `output` to the installer log, each as "[gem] " and the line.
void log_output_tail(std::string_view output) {
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    lines.push_back(output.substr(0, end));
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
  }
  const std::size_t from = lines.size() > kLoggedOutputLines ? lines.size() - kLoggedOutputLines : 0;
  for (std::size_t i = from; i < lines.size(); ++i) {
    log::write_log_file("[gem] " + utils::cut_to_chars(lines[i], kLoggedLineChars));
  }
}

// Whether the upgrade on this thread has sent its completion.
thread_local bool COMPLETION_SENT = false;

void send_complete(const AppHandle& app, bool success) {
  COMPLETION_SENT = true;
  // Released first, so that a page told of the end may ask for the next upgrade at once.
  UPGRADE_RUNNING.store(false);
  emit_all(app, "orvello-upgrade-complete", success);
}

// Ends, on every exit of the upgrade's thread, an upgrade that has not sent its completion (an exception
// that the detached thread swallows): the completion false, so that the page stops waiting and the next
// upgrade may run.
class CompletionOnExit {
 public:
  explicit CompletionOnExit(AppHandle app) : app_(app) { COMPLETION_SENT = false; }
  ~CompletionOnExit() {
    if (COMPLETION_SENT) return;
    try {
      log::write_log_file("[gem] the upgrade stopped by an unexpected error");
      send_complete(app_, false);
    } catch (...) {
      UPGRADE_RUNNING.store(false);
    }
  }
  CompletionOnExit(const CompletionOnExit&) = delete;
  CompletionOnExit& operator=(const CompletionOnExit&) = delete;

 private:
  AppHandle app_;
};

// Ends an upgrade whose `command` (its short name, "gem update") hung and was ended for its silence. The
// line also goes into the installer log, which outlasts the page's view of the upgrade.
void fail_silenced(const AppHandle& app, std::string_view command) {
  const std::string line =
      std::string(command) + " wrote nothing for " + duration_words(g_silence_seconds.load()) + " and was stopped";
  log::write_log_file("[gem] " + line);
  send_log(app, "\u2717 " + line + "\n");
  finish_upgrade(app, false);
}

// A gem command that ended well must also have left the version it aimed for installed: `gem update`
// rescues a native extension's build error and still exits 0, keeping the old version. True when the
// installed version, read again, is at least `aim` (or when no aim is known, and so nothing to judge);
// otherwise the upgrade log and the installer log say so, the installer log with the command's output.
bool reached_aim(const AppHandle& app, std::string_view command, const std::optional<std::string>& aim,
                 const std::string& output) {
  if (!aim) return true;
  const ShellResult listed = run_shell(kInstalledVersionCommand);
  const std::optional<std::string> installed = listed.silenced ? std::nullopt : parse_gem_list_output(listed.output);
  if (installed && !is_newer(*aim, *installed)) return true;
  const std::string line = std::string(command) + " ended without installing orvello " + *aim +
                           " (installed: " + installed.value_or("none") + ")";
  log::write_log_file("[gem] " + line);
  log_output_tail(output);
  send_log(app, "\u2717 " + line + "\n");
  return false;
}

bool names_gem_registry(const std::string& sources) {
  const std::string host = host_of(hosts::gem_registry_base());
  return !host.empty() && sources.find(host) != std::string::npos;
}

enum class InstallOutcome { DownloadFailed, Installed, InstallFailed, InstallSilenced };

// Downloads the gem of `version` into a private folder and installs it from there; a failed download is
// already told. The folder, and the gem in it, are gone when this returns, before the upgrade's
// completion is sent.
InstallOutcome download_and_install(const AppHandle& app, const std::string& version) {
  const std::string file_name = "orvello-" + version + ".gem";
  const std::string url = hosts::download_base() + "/orvello/" + file_name;
  send_log(app, "Downloading " + file_name + " from OSS...\n");
  Result<utils::PrivateDir> dir = utils::PrivateDir::create(utils::kGemDirPrefix);
  if (!dir.ok()) {
    send_log(app, "\u2717 Download failed: " + dir.error() + "\n");
    return InstallOutcome::DownloadFailed;
  }
  const std::string gem_file = paths::join(dir.value().path(), file_name);
  std::string download = "curl";
  for (const std::string& arg : curl_download_arguments(url, gem_file)) download += " " + shell_word(arg);
  const ShellResult fetched = run_shell(download, /*bound_silence=*/false);
  if (!fetched.success) {
    send_log(app, "\u2717 Download failed: " + fetched.output + "\n");
    return InstallOutcome::DownloadFailed;
  }
  send_log(app, "Installing...\n");
  const ShellResult installed = run_shell("gem install " + shell_word(gem_file) + " --no-document");
  send_log(app, installed.output);
  if (installed.silenced) return InstallOutcome::InstallSilenced;
  if (!installed.success) return InstallOutcome::InstallFailed;
  return reached_aim(app, "gem install", version, installed.output) ? InstallOutcome::Installed
                                                                     : InstallOutcome::InstallFailed;
}

void upgrade_from_oss(const AppHandle& app) {
  send_log(app, "Non-official gem source detected \u2014 fetching latest version from OSS CDN...\n");
  const std::optional<std::string> latest = fetch_latest_from_oss();
  if (!latest) {
    send_log(app, "\u2717 Failed to fetch latest version from OSS CDN\n");
    return send_complete(app, false);
  }
  send_log(app, "Latest version: " + *latest + "\n");
  const ShellResult listed = run_shell(kInstalledVersionCommand);
  if (listed.silenced) return fail_silenced(app, "gem list");
  const std::string installed = parse_gem_list_output(listed.output).value_or("");
  if (!installed.empty() && !is_newer(*latest, installed)) {
    send_log(app, "\u2713 Already at latest version (" + installed + ")\n");
    return send_complete(app, true);
  }

  switch (download_and_install(app, *latest)) {
    case InstallOutcome::DownloadFailed:
      return send_complete(app, false);
    case InstallOutcome::InstallSilenced:
      return fail_silenced(app, "gem install");
    case InstallOutcome::Installed:
      return finish_upgrade(app, true);
    case InstallOutcome::InstallFailed:
      return finish_upgrade(app, false);
  }
}

}  // namespace

void set_gem_silence_time_for_testing(std::chrono::seconds silence) {
  g_silence_seconds = std::max<long long>(1, silence.count());
}

ShellResult run_shell(const std::string& command_line, bool bound_silence) {
  const ShellCommand shell = user_shell_and_args(command_line);
  utils::CaptureOptions options;
  if (bound_silence) options.max_silence = std::chrono::seconds(g_silence_seconds.load());
  Result<utils::CapturedRun> run = utils::run_and_capture_both(shell.program, shell.args, options);
  if (!run.ok()) return {run.error(), false};
  const utils::CapturedRun& done = run.value();
  return {utils::utf8_lossy(done.out) + utils::utf8_lossy(done.err), done.exit_code == 0 && !done.silenced,
          done.silenced};
}

std::optional<std::string> parse_gem_list_output(std::string_view output) {
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("orvello")) continue;
    const std::size_t open = line.find('(');
    const std::size_t close = line.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    std::string_view inside = line.substr(open + 1, close - open - 1);
    inside = inside.substr(0, inside.find(','));
    return trimmed_non_empty(inside);
  }
  return std::nullopt;
}

VersionTriple version_tuple(std::string_view version) {
  std::uint32_t pieces[3] = {0, 0, 0};
  for (std::uint32_t& piece : pieces) {
    const std::size_t dot = version.find('.');
    piece = piece_value(version.substr(0, dot));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return {pieces[0], pieces[1], pieces[2]};
}

bool is_newer(std::string_view candidate, std::string_view reference) {
  return version_tuple(candidate) > version_tuple(reference);
}

nlohmann::ordered_json to_reply_json(const OrvelloVersionInfo& info) {
  auto text_or_null = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json out;
  out["current"] = text_or_null(info.current);
  out["latest"] = text_or_null(info.latest);
  out["needs_update"] = info.needs_update;
  return out;
}

OrvelloVersionInfo get_version_info() {
  OrvelloVersionInfo info;
  info.current = parse_gem_list_output(run_shell(kInstalledVersionCommand).output);
  info.latest = latest_published();
  info.needs_update = info.current && info.latest && is_newer(*info.latest, *info.current);
  return info;
}

bool is_official_gem_source() { return names_gem_registry(run_shell(kSourcesCommand).output); }

std::optional<std::string> fetch_latest_from_oss() {
  Result<std::string> body = http_get_body(hosts::download_base() + "/orvello/latest.txt", kOssTimeout);
  if (!body.ok()) return std::nullopt;
  std::optional<std::string> text = trimmed_non_empty(body.value());
  if (!text || text->find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  return text;
}

void start_upgrade(const AppHandle& app) {
  if (UPGRADE_RUNNING.exchange(true)) {
    log::write_log_file("[gem] an upgrade is already running; request ignored");
    return;
  }
  // An upgrade that cannot start still ends, so the page does not wait for it for ever.
  if (!spawn_detached([app] { upgrade_worker(app); })) finish_upgrade(app, false);
}

void upgrade_worker(AppHandle app) {
  CompletionOnExit completion(app);
  const ShellResult sources = run_shell(kSourcesCommand);
  if (sources.silenced) return fail_silenced(app, "gem sources");
  if (!names_gem_registry(sources.output)) return upgrade_from_oss(app);
  send_log(app, std::string("Starting upgrade: ") + kUpdateCommand + "\n");
  // What the update aims for, read before it runs: afterwards the installed version must have reached it.
  const std::optional<std::string> aim = latest_published();
  const ShellResult updated = run_shell(kUpdateCommand);
  send_log(app, updated.output);
  if (updated.silenced) return fail_silenced(app, "gem update");
  finish_upgrade(app, updated.success && reached_aim(app, "gem update", aim, updated.output));
}

void finish_upgrade(const AppHandle& app, bool success) {
  send_log(app, success ? "\u2713 Upgrade successful!\n" : "\u2717 Upgrade failed. Please try manually: gem update orvello\n");
  send_complete(app, success);
}

}  // namespace orvello::gem_updater
