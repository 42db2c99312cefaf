// The launcher's own update check against the manifest "/orvello-installer/latest.json" on the maker's
// download host: the version record for the page's version card (get_launcher_version_info_blocking) and
// the check that answers in native dialogs (check_update).
//
// The manifest's "version" (a string, compared unchanged) says which launcher is newest; its
// "platforms" → kPlatformKey (a string) names the download page for this platform and is read only when
// that version is newer. An entry of any other type counts as missing. The HTTP status is not examined:
// whatever body arrives is read as JSON.
//
// The download page comes from the network, so it is opened only when it is an http or https address;
// anything else ends the check in its failure dialog.
//
// Threading: CHECKING_UPDATE is an atomic flag, set and read in one exchange by check_update on the main
// thread and cleared by the worker once its network part is over, before its dialog. The worker waits
// for the dialog on its own thread; get_launcher_version_info_blocking blocks its caller for up to 8 s.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/app_handle.h"
#include "utils/result.h"

namespace orvello {

// The manifest's key for the platform this build targets.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

// True from the start of a check until the end of its network part.
extern std::atomic<bool> CHECKING_UPDATE;

struct LauncherVersionInfo {
  std::string current;
  std::optional<std::string> latest;
  bool needs_update = false;
};

// The command reply: current, latest (null when absent), needs_update, in field order.
nlohmann::ordered_json to_reply_json(const LauncherVersionInfo& info);

// The download base + "/orvello-installer/latest.json".
std::string manifest_url();

// The manifest's body, or the HTTP client's description of why there is none. `timeout` bounds the whole
// request.
Result<std::string> fetch_manifest(std::chrono::milliseconds timeout);

struct UpdateOutcome {
  enum class Kind { UpToDate, NewVersion, Failed };
  Kind kind = Kind::Failed;
  std::string version;  // NewVersion: the manifest's version, unchanged
  std::string url;      // NewVersion: the download page
  std::string error;    // Failed: the error text for the failure dialog
};

// What a check makes of a fetched manifest (or of the fetch's error), for the launcher version `current`.
UpdateOutcome update_outcome(std::string_view current, const Result<std::string>& manifest);

// The record for "get_launcher_version_info": the manifest fetched with an 8-second time-out; every
// failure leaves `latest` absent and `needs_update` false.
LauncherVersionInfo get_launcher_version_info_blocking();

// The command "check_update": starts a check on a detached thread unless one is between its start and the
// end of its network part, in which case nothing happens. Returns at once.
void check_update(const AppHandle& app);

// The check's thread: the language read once, the manifest fetched (10 s), CHECKING_UPDATE cleared and the
// menus rebuilt, then one free-standing dialog waited for, and for a new version the download page opened.
void check_update_worker(AppHandle app);

}  // namespace orvello
