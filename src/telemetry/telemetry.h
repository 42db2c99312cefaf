// Telemetry: launch and installation events, the failure report and the support contact, all posted as
// JSON to "/api/v1/telemetry/install_event" on the product's web host, then on its fallback host.
//
// A record's values are all strings and its keys go out sorted (device_id, email, event_type, log_content,
// os, os_version, wechat). Reports are fire and forget: the fallback host is tried only when the primary
// gave no response at all, and every failure is silent. The support contact waits for its answer and
// tries the fallback host also when the primary answered with a status outside 200-299.
//
// Threading: the install reporters build the record on the caller's thread (reading os-release and, on
// first use, the device identifier) and post it on the asynchronous runtime without waiting; every report
// is sent once the page has shown its first screen (lib/first_screen.h). The launch report, made while the
// launcher starts, builds its record on the runtime too, when it is sent. submit_support_contact blocks
// its caller for up to two requests of 10 seconds.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace orvello::telemetry {

inline constexpr char kEventPath[] = "/api/v1/telemetry/install_event";
inline constexpr std::chrono::seconds kRequestTimeout{10};

// ("linux", VERSION_ID of /etc/os-release, or of /usr/lib/os-release when the first is missing; empty
// when neither gives one).
std::pair<std::string, std::string> get_os_info();

// VERSION_ID from the text of an os-release file, unquoted; empty when absent.
std::string os_version_from_os_release(const std::string& text);

// {device_id, event_type, os, os_version}: the fields every record carries.
nlohmann::json base_record(const std::string& event_type);

void report_app_launched();
void report_install_started();
void report_install_succeeded();

// Posts `record` on the runtime's pool for blocking work, without waiting.
void send_install_event(nlohmann::json record);

// The transport of a report, on the caller's thread: the primary URL, then the fallback URL only when the
// primary gave no response. Returns the number of requests made.
int post_report(const nlohmann::json& record, std::chrono::milliseconds timeout = kRequestTimeout);

// Nothing on success (a 2xx status from either host); "Failed to submit contact" when neither gave one;
// the HTTP client's error when it cannot be built.
Status submit_support_contact(const std::string& wechat, const std::string& email,
                              std::chrono::milliseconds timeout = kRequestTimeout);

}  // namespace orvello::telemetry
