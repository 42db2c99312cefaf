// Network probes: one HTTP HEAD request with a 3-second limit for the whole request, where any response
// at all, whatever its status, means the host can be reached; and the choice of the uninstall script's
// source between the public code host and the maker's two mirrors.
//
// Every probe writes "probe <url> => ok|failed" to the installer log; the source choice writes its
// decision there too. Nothing here reaches the page except the booleans and "network_error".
//
// Threading: no shared state; probes may run on any thread at once and block their thread for up to
// 3 seconds each.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "utils/result.h"

namespace orvello::cdn_detect {

inline constexpr std::chrono::seconds kProbeTimeout{3};
inline constexpr char kUninstallScriptPath[] = "/pimsey-ai/orvello/main/scripts/uninstall.sh";

bool probe_url(const std::string& url);

// The scheme, "://" and lower-case host of an absolute URL (port, user, path, query and fragment
// dropped; an IPv6 host in brackets); nothing when `url` is not an absolute URL.
std::optional<std::string> script_url_origin(const std::string& url);

// probe_url of the origin; false, without a probe or a log line, when the URL does not parse.
bool probe_script_url_origin(const std::string& url);

// The install script's origin answers; false without a probe when no script URL is set.
bool check_network_blocking();

// The uninstall script's URL: on the raw-file host when both public probes answer, else on the first
// mirror that answers; "network_error" when neither does.
Result<std::string> get_official_uninstall_script_url();

}  // namespace orvello::cdn_detect
