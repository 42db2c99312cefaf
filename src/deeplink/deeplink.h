// Deep links under the launcher's own scheme ("pimsey://...").
//
// Threading: main thread; the work a link starts runs on a thread of its own.
#pragma once

#include <string>
#include <vector>

#include "lib/app_handle.h"

namespace orvello::deeplink {

inline constexpr const char* kScheme = "pimsey";

// True for a URL of the launcher's scheme ("pimsey:", any letter case).
bool is_deep_link(const std::string& url);

// Registers the listener and handles the links the process was started with.
void setup(const AppHandle& app);

// Handles links handed over while running (a link opened elsewhere in the system).
void on_open_urls(const AppHandle& app, const std::vector<std::string>& urls);

}  // namespace orvello::deeplink
