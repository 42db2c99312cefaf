// Events to the page: named events with one JSON payload, sent to every window.
//
// Object payloads go out with their keys sorted in byte order (nlohmann::json keeps objects in a sorted
// map), whatever order the code built them in. Event names are lower-case letters and hyphens.
//
// Threading: emit_all may be called from any thread and holds no lock of the launcher's; events from one
// thread reach the page in the order that thread sent them. From a thread other than the main thread it
// may wait while the page is behind (Shell::emit), so callers must not hold a lock while emitting.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "lib/app_handle.h"

namespace orvello {

// Compact JSON text of a payload, UTF-8 left as it is.
std::string payload_to_json(const nlohmann::json& payload);

// True when `name` is a valid event name (non-empty, only 'a'-'z' and '-').
bool is_valid_event_name(const std::string& name);

// Sends the event to all windows. Failures (and invalid names) are ignored.
void emit_all(const AppHandle& app, const std::string& name, const nlohmann::json& payload);

}  // namespace orvello
