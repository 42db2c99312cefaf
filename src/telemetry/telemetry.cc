#include "telemetry/telemetry.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "lib/first_screen.h"
#include "lib/runtime.h"
#include "utils/device_id.h"
#include "utils/host_settings.h"
#include "utils/http_client.h"
#include "utils/unicode.h"

namespace orvello::telemetry {
namespace {

using nlohmann::json;

std::string body_of(const json& record) { return record.dump(-1, ' ', false, json::error_handler_t::replace); }

void report(const char* event_type) { send_install_event(base_record(event_type)); }

// Once the page has shown its first screen, so that the connections do not compete with it: on the pool
// for blocking work (up to two 10-second requests, and the record may be made there too), so no task
// thread is held that long. The reports are handed over in the order they were asked for.
void post_after_first_screen(std::function<json()> make_record) {
  run_after_first_screen([make_record = std::move(make_record)]() mutable {
    runtime::spawn_blocking_raw([make_record = std::move(make_record)] { post_report(make_record()); });
  });
}

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::string os_version_from_os_release(const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = utils::trim_white_space(rest.substr(0, lf));
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (!line.starts_with("VERSION_ID=")) continue;
    std::string_view value = line.substr(11);
    std::string out;
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
      const char quote = value.front();
      for (std::size_t i = 1; i < value.size() && value[i] != quote; ++i) {
        // Inside double quotes a backslash escapes the next character, as in the shell.
        if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
      }
    } else {
      out = std::string(value);
    }
    return std::string(utils::trim_white_space(out));
  }
  return {};
}

std::pair<std::string, std::string> get_os_info() {
  std::string text = read_text("/etc/os-release");
  if (text.empty()) text = read_text("/usr/lib/os-release");
  std::string version = utils::is_valid_utf8(text) ? os_version_from_os_release(text) : std::string();
  return {"linux", std::move(version)};
}

json base_record(const std::string& event_type) {
  auto [os, os_version] = get_os_info();
  return json{{"device_id", utils::DEVICE_ID.get()}, {"event_type", event_type}, {"os", os}, {"os_version", os_version}};
}

void report_app_launched() {
  // Its record asks for the device identifier, which the first launch on a machine makes with a child
  // process, and reads the system's version from a file: work for the pool, not for the main thread
  // while the window loads its page (a child started from it then delays the page's first screen by tens
  // of milliseconds).
  post_after_first_screen([] { return base_record("app_launched"); });
}
void report_install_started() { report("install_started"); }
void report_install_succeeded() { report("install_succeeded"); }

int post_report(const json& record, std::chrono::milliseconds timeout) {
  Result<std::unique_ptr<utils::HttpClient>> client = utils::HttpClient::create(timeout, /*follow_redirects=*/true);
  if (!client.ok()) return 0;
  const std::string body = body_of(record);
  int requests = 0;
  for (const std::string& base : {hosts::web_base(), hosts::web_fallback_base()}) {
    ++requests;
    if (client.value()->post_json(base + kEventPath, body).status != 0) break;
  }
  return requests;
}

void send_install_event(json record) {
  // The record is made by the caller; only the request waits.
  post_after_first_screen([record = std::move(record)] { return record; });
}

Status submit_support_contact(const std::string& wechat, const std::string& email, std::chrono::milliseconds timeout) {
  json record = base_record("install_failed");
  record["wechat"] = wechat;
  record["email"] = email;
  Result<std::unique_ptr<utils::HttpClient>> client = utils::HttpClient::create(timeout, /*follow_redirects=*/true);
  if (!client.ok()) return make_error(client.error());
  const std::string body = body_of(record);
  for (const std::string& base : {hosts::web_base(), hosts::web_fallback_base()}) {
    const long status = client.value()->post_json(base + kEventPath, body).status;
    if (status >= 200 && status <= 299) return Status::Ok();
  }
  return make_error("Failed to submit contact");
}

}  // namespace orvello::telemetry
