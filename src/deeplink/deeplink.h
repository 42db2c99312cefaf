// Deep links under the launcher's own scheme: pimsey://new and pimsey://session/<id>, each optionally with
// the query keys "q", "agent" and "prompt", open the agent's dashboard at that route in the default browser.
//
// A link becomes a route ("new?...", "session/<id>?...") that always ends with "t=" and the wall-clock
// milliseconds. An accepted link brings the window forward and starts a detached thread that finds the
// running server (starting one when none runs) and opens http://127.0.0.1:<port>/#<route> with the
// default handler. The same link text again within 1.5 s of its acceptance is dropped. Invalid links and
// duplicates leave no trace; a failed server start or opener start leaves one installer-log line. Nothing
// is sent to the page, and neither the busy state nor the keep-awake assertion is touched.
//
// Starting the server is a start under the flow gate (lib/flow_gate.h): while an installation, a start or
// an uninstallation holds it, a link opens the dashboard only when a server already runs, and otherwise
// starts nothing and leaves the gate's line "[deeplink] <the running flow> is already running; request
// ignored" in the installer log. A start of a link holds the gate until it has been judged; links that
// arrive together share it, and the one start.
//
// Links arrive at the start (the launch's own arguments, through setup) and later through the
// single-instance handover of a second launch (on_open_urls).
//
// Threading: setup, on_open_urls and handle on the main thread. LAST, the last accepted link, is guarded
// by its own mutex, held only for the duplicate check and its update. open_in_browser runs on its own
// thread, one per accepted link, never joined.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.h"

namespace orvello::deeplink {

inline constexpr const char* kScheme = "pimsey";
inline constexpr std::chrono::milliseconds kDuplicateWindow{1500};

// True for a URL of the launcher's scheme ("pimsey:", any letter case).
bool is_deep_link(const std::string& url);

// Handles the links the process was started with, in order.
void setup(const AppHandle& app);

// The listener of the handover: each link of a later launch, in order.
void on_open_urls(const AppHandle& app, const std::vector<std::string>& urls);

// Parses, checks, de-duplicates and acts on one link; never fails visibly.
void handle(const AppHandle& app, const std::string& link);

// The route of a link at the given wall-clock time, or none for a link that does nothing (unparsable,
// another scheme, another host, a session without id).
std::optional<std::string> route_for_link(std::string_view link, std::int64_t unix_millis);

// Whether `link` repeats the last accepted link within kDuplicateWindow of `now`; when not, it becomes the
// last accepted link, accepted at `now`.
bool is_duplicate(const std::string& link, std::chrono::steady_clock::time_point now);
void forget_last_link_for_testing();

// Finds or starts (under the flow gate) the server and opens the dashboard at `route` with the default
// handler.
void open_in_browser(const AppHandle& app, const std::string& route);

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two upper-case hexadecimal digits.
std::string encode_component(std::string_view text);

}  // namespace orvello::deeplink
