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

// Objects and arrays nested deeper than this, the message's own object counted as the first level, are
// refused while parsing. Copying, comparing and writing a JSON value recurse once per level, so this also
// bounds the stack that any later use of the arguments can take; no command needs more than three levels.
inline constexpr int kMaxBridgeMessageDepth = 64;

struct BridgeCall {
  std::string name;
  nlohmann::json args;  // always an object
};

// Parses one message of the page: JSON text of an object with a string "name" and an object "args"
// (absent or null means {}), nested at most kMaxBridgeMessageDepth levels deep. The error says what was
// wrong.
Result<BridgeCall> parse_bridge_message(std::string_view text);

}  // namespace orvello::gtk
