// The agent gem's version look-up and upgrade.
//
// Every gem command runs through the user's login shell (user_shell_and_args). The newest published
// version comes from the public gem registry's query, else from the remote gem list; the upgrade is
// `gem update` when the user's gem sources include that registry, and otherwise a gem file downloaded
// from the maker's download host and installed with `gem install`.
//
// Gem versions compare by their first three pieces only, each an unsigned 32-bit number (version_tuple);
// this is a different rule from the launcher's own (utils::is_newer_version).
//
// The gem file is downloaded into a private folder of the user's own (utils::PrivateDir), never to a fixed
// name in the shared temporary directory, and the folder goes with the file whatever the outcome.
//
// An upgrade that ends well must have reached the version it aimed for (the published one for `gem
// update`, read before it runs; the downloaded one for `gem install`): the installed version is read
// again, and one that is still older is reported failed, with the command's output in the installer log
// (`gem update` exits 0 when the new version fails to build, keeping the old one).
//
// A gem command that writes nothing for kGemSilenceTime is taken to hang: it is ended with its process
// group (SIGTERM, then SIGKILL after a grace) and an upgrade that ran it fails with a line that says so.
// curl's download has its own stall bound and is not held to this one.
//
// Threading: no locks; the silence time is one atomic value. get_version_info, is_official_gem_source,
// fetch_latest_from_oss and run_shell block their caller on child processes and HTTP; upgrade_worker runs
// on a detached thread of its own, and nothing keeps two upgrades, or an upgrade and a look-up, from
// running at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/app_handle.h"

namespace orvello::gem_updater {

// How long a gem command may write nothing, on either stream, before it is ended.
inline constexpr std::chrono::seconds kGemSilenceTime{std::chrono::minutes(5)};

// For tests: the silence time of the gem commands started from now on, in place of kGemSilenceTime.
void set_gem_silence_time_for_testing(std::chrono::seconds silence);

struct ShellResult {
  std::string output;  // standard output then standard error, each with invalid UTF-8 replaced
  bool success = false;  // ended normally with exit code 0
  bool silenced = false;  // ended for writing nothing for the silence time (success is false then)
};

// Runs `command_line` whole in the login shell with no standard input and waits for it. A command that
// writes nothing for the silence time is ended (silenced); with `bound_silence` false it may stay quiet
// as long as it likes. When the shell cannot be started, the output is the system's description and
// success is false.
ShellResult run_shell(const std::string& command_line, bool bound_silence = true);

// The version of the first line that begins with "orvello": what stands between its first "(" and its
// first ")", cut at the first ",", trimmed; none when that line has no such pair or it is empty, or when
// no line begins with "orvello".
std::optional<std::string> parse_gem_list_output(std::string_view output);

struct VersionTriple {
  std::uint32_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

// The first three dot-separated pieces; a missing or unreadable piece (empty, letters, "v", blanks, a
// sign other than one leading "+", over 32 bits) is 0.
VersionTriple version_tuple(std::string_view version);

// Whether `candidate`'s triple is greater than `reference`'s.
bool is_newer(std::string_view candidate, std::string_view reference);

struct OrvelloVersionInfo {
  std::optional<std::string> current;
  std::optional<std::string> latest;
  bool needs_update = false;
};

// The command reply: current, latest (each null when absent), needs_update, in field order.
nlohmann::ordered_json to_reply_json(const OrvelloVersionInfo& info);

// The installed version from the local gem list; the published one from the registry (8 s), else from
// the remote gem list when that succeeds; needs_update only with both.
OrvelloVersionInfo get_version_info();

// Whether "gem sources -l" names the public gem registry's host anywhere.
bool is_official_gem_source();

// The maker's version text (10 s), trimmed; none unless it is digits and dots only.
std::optional<std::string> fetch_latest_from_oss();

// Starts upgrade_worker on a detached thread and returns. While an upgrade runs, a second request starts
// nothing and sends nothing: it writes "[gem] an upgrade is already running; request ignored" to the
// installer log, and the running upgrade's completion answers both.
void start_upgrade(const AppHandle& app);

// The upgrade: "orvello-upgrade-log" events narrating it, then exactly one "orvello-upgrade-complete".
void upgrade_worker(AppHandle app);

// The closing message for `success`, then "orvello-upgrade-complete" with it.
void finish_upgrade(const AppHandle& app, bool success);

}  // namespace orvello::gem_updater
