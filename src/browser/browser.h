// Browser choice for the agent's dashboard: Google Chrome first, then Microsoft Edge.
//
// The search goes through the BrowserLookup capability (platform/browser_lookup.h), which tries every way
// of finding one browser before the next browser is asked for at all, so all of Chrome's ways are tried
// before Edge's. Opening starts the found browser with the URL and does not wait for it.
//
// Threading: any thread. find_preferred_browser may run child processes and waits for them, so on the main
// thread it blocks the loop for as long as the look-up takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/app_handle.h"
#include "utils/result.h"

namespace orvello::browser {

struct FoundBrowser {
  BrowserKind kind;
  std::string path;  // the desktop entry or executable that the look-up found
};

// The first of Chrome and Edge that the look-up finds, or nothing.
std::optional<FoundBrowser> find_preferred_browser(const AppHandle& app);

// Starts the browser at `path` with `url`; the error is the start's own text.
Status open_url_with_browser(const AppHandle& app, const std::string& url, const std::string& path);

// "http://127.0.0.1:<port>", nothing after the port.
std::string dashboard_address(std::uint16_t port);

}  // namespace orvello::browser
