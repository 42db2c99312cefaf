/*
 * Checks the launcher's version against a JSON manifest on the download host. fetch_manifest gets
 * the manifest body with an HTTP client limited by a time-out. update_outcome turns that body, or
 * the fetch error, into an UpToDate, NewVersion or Failed outcome.
 * get_launcher_version_info_blocking reads only the manifest's version for the page's record.
 * check_update claims CHECKING_UPDATE in one atomic exchange and runs check_update_worker on a
 * detached thread. The worker clears the flag and rebuilds the tray menu before it shows its
 * dialog, so another check can start while that dialog is still up.
 */
#include "lib/update_check.h"

#include <memory>

#include "i18n/i18n.h"
#include "lang/lang.h"
#include "lib/app_config.h"
#include "lib/detached_thread.h"
#include "lib/tray_menu.h"
#include "utils/host_settings.h"
#include "utils/http_client.h"
#include "utils/version.h"
#include "utils/web_address.h"

namespace orvello {

// Set to true by the exchange in check_update. Set to false by the worker after its fetch, or by
// check_update when the spawn fails.
std::atomic<bool> CHECKING_UPDATE{false};

namespace {

using nlohmann::json;

// The dialog check allows 10 s and the version record 8 s.
constexpr auto kCheckTimeout = std::chrono::seconds(10);
constexpr auto kVersionInfoTimeout = std::chrono::seconds(8);

// Returns a value only when `object` is a JSON object whose `key` holds a string. A numeric
// version or an array manifest therefore gives nullopt, which update_outcome reports as a missing
// version.
std::optional<std::string> string_at(const json& object, const std::string& key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Replaces the first "{}" with kPlatformKey, so "No download URL for platform '{}' in latest.json"
// becomes "... platform 'linux-x86_64' ...". Both callers pass a pattern that contains "{}".
std::string platform_text(std::string_view pattern) {
  std::string out;
  const std::size_t at = pattern.find("{}");
  out.append(pattern.substr(0, at));
  out.append(kPlatformKey);
  out.append(pattern.substr(at + 2));
  return out;
}

}  // namespace

nlohmann::ordered_json to_reply_json(const LauncherVersionInfo& info) {
  nlohmann::ordered_json out;
  out["current"] = info.current;
  // An absent latest becomes JSON null. ordered_json keeps the fields in insertion order.
  out["latest"] = info.latest ? nlohmann::ordered_json(*info.latest) : nlohmann::ordered_json(nullptr);
  out["needs_update"] = info.needs_update;
  return out;
}

std::string manifest_url() { return hosts::download_base() + "/orvello-installer/latest.json"; }

Result<std::string> fetch_manifest(std::chrono::milliseconds timeout) {
  Result<std::unique_ptr<utils::HttpClient>> client = utils::HttpClient::create(timeout, /*follow_redirects=*/true);
  if (!client.ok()) return make_error(client.error());
  utils::HttpResponse response = client.value()->get(manifest_url());
  // Only a request that did not complete counts as an error. The HTTP status is not checked, so a
  // 404 page's body is returned as the manifest.
  if (!response.complete) return make_error(response.error);
  return std::move(response.body);
}

UpdateOutcome update_outcome(std::string_view current, const Result<std::string>& manifest) {
  UpdateOutcome outcome;
  if (!manifest.ok()) {
    outcome.error = manifest.error();
    return outcome;
  }
  // With exceptions off, text that is not JSON parses to a discarded value instead of throwing.
  const json parsed = json::parse(manifest.value(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    outcome.error = "error decoding response body: the manifest is not JSON";
    return outcome;
  }
  const std::optional<std::string> version = string_at(parsed, "version");
  if (!version) {
    outcome.error = "Invalid latest.json: missing version";
    return outcome;
  }
  // A version that is not newer ends the check as UpToDate before the platforms are read. A
  // missing or bad download entry therefore matters only for a newer version.
  if (!utils::is_newer_version(current, *version)) {
    outcome.kind = UpdateOutcome::Kind::UpToDate;
    return outcome;
  }
  const auto platforms = parsed.find("platforms");
  // If "platforms" is missing or is not an object, string_at returns nullopt and the check fails
  // with the no-URL message.
  const std::optional<std::string> url =
      platforms == parsed.end() ? std::nullopt : string_at(*platforms, std::string(kPlatformKey));
  if (!url) {
    outcome.error = platform_text("No download URL for platform '{}' in latest.json");
    return outcome;
  }
  // The URL came from the network, so only an http or https address is carried into a NewVersion
  // outcome.
  if (!utils::is_web_address(*url)) {
    outcome.error = platform_text("The download URL for platform '{}' in latest.json is not an http or https address");
    return outcome;
  }
  outcome.kind = UpdateOutcome::Kind::NewVersion;
  outcome.version = *version;
  outcome.url = *url;
  return outcome;
}

LauncherVersionInfo get_launcher_version_info_blocking() {
  LauncherVersionInfo info;
  info.current = std::string(config::kVersion);
  Result<std::string> manifest = fetch_manifest(kVersionInfoTimeout);
  // Any fetch or parse failure returns the record with latest absent and needs_update false.
  if (!manifest.ok()) return info;
  const json parsed = json::parse(manifest.value(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return info;
  info.latest = string_at(parsed, "version");
  // For example, latest "0.5.0" against current "0.4.6" gives true. A version of another type
  // leaves latest absent, so needs_update is false.
  info.needs_update = info.latest && utils::is_newer_version(info.current, *info.latest);
  return info;
}

void check_update(const AppHandle& app) {
  // exchange returns the old value. If that value is true, a check is between its start and the
  // end of its network part, and this call does nothing at all.
  if (CHECKING_UPDATE.exchange(true)) return;
  // The menu is rebuilt so it can show that the flag is now set.
  update_tray_menu(app);
  if (!spawn_detached([app] { check_update_worker(app); })) {
    // No thread, no check: the flag must not stay set, or no later check could ever start.
    CHECKING_UPDATE.store(false);
    update_tray_menu(app);
  }
}

void check_update_worker(AppHandle app) {
  // The language is read once, so switching it during the fetch does not change the dialog's
  // language.
  const LangStrings& texts = i18n::table_for(lang::get_current_lang());
  const std::string version(config::kVersion);
  const UpdateOutcome outcome = update_outcome(version, fetch_manifest(kCheckTimeout));
  // Cleared before the dialog so that a new check can start while this dialog waits. The menu is
  // rebuilt to show the cleared flag.
  CHECKING_UPDATE.store(false);
  update_tray_menu(app);

  std::string message;
  // Each kind fills its message's placeholder: the current version, the error text, or the new
  // version.
  switch (outcome.kind) {
    case UpdateOutcome::Kind::UpToDate:
      message = i18n::fill_placeholder(texts[34], version);
      break;
    case UpdateOutcome::Kind::Failed:
      message = i18n::fill_placeholder(texts[37], outcome.error);
      break;
    case UpdateOutcome::Kind::NewVersion:
      message = i18n::fill_placeholder(texts[38], outcome.version);
      break;
  }
  // Only the user's dismissal opens the page: a dialog that the launcher's exit closed says nothing.
  const bool dismissed = app.dialogs->show_message_and_wait(std::string(texts[35]), message);
  // The page opens only for a NewVersion that the user dismissed. The result of open_url is
  // discarded.
  if (dismissed && outcome.kind == UpdateOutcome::Kind::NewVersion) (void)app.opener->open_url(outcome.url);
}

}  // namespace orvello
