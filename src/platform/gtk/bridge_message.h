// One message of the page to the launcher, as window.orvello.invoke posts it: the JSON text of an object
// {"name": <command>, "args": {...}}. Parsing it needs neither GTK nor WebKit, so it lives apart from the
// web view and can be driven by tables of text and by a fuzzer.
//
// Threading: pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace orvello::gtk {

// Messages larger than this are refused unread; no command takes anything near it.
inline constexpr std::size_t kMaxBridgeMessageBytes = 1024 * 1024;

struct BridgeCall {
  std::string name;
  nlohmann::json args;  // always an object
};

// Parses one message of the page: JSON text of an object with a string "name" and an object "args"
// (absent or null means {}). The error says what was wrong.
Result<BridgeCall> parse_bridge_message(std::string_view text);

}  // namespace orvello::gtk
