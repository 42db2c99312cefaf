#include "platform/gtk/bridge_message.h"

#include <utility>

namespace orvello::gtk {

Result<BridgeCall> parse_bridge_message(std::string_view text) {
  if (text.size() > kMaxBridgeMessageBytes) {
    return make_error("message refused: " + std::to_string(text.size()) + " bytes is over the limit of " +
                      std::to_string(kMaxBridgeMessageBytes) + " bytes");
  }
  // The parser keeps its own stack, so it takes any depth without recursing; the callback sees the depth
  // of each object and array as it opens and has the too-deep one dropped unbuilt.
  bool too_deep = false;
  const nlohmann::json::parser_callback_t within_depth = [&too_deep](int depth, nlohmann::json::parse_event_t event,
                                                                     nlohmann::json& /*value*/) {
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    if (opens && depth >= kMaxBridgeMessageDepth) too_deep = true;
    return !too_deep;
  };
  nlohmann::json message = nlohmann::json::parse(text, within_depth, /*allow_exceptions=*/false);
  if (too_deep) {
    return make_error("malformed message: nested deeper than " + std::to_string(kMaxBridgeMessageDepth) + " levels");
  }
  if (message.is_discarded()) return make_error("malformed message: not JSON");
  if (!message.is_object()) return make_error("malformed message: expected an object with `name` and `args`");
  auto name = message.find("name");
  if (name == message.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    return make_error("malformed message: `name` must be a non-empty string");
  }
  BridgeCall call{name->get<std::string>(), nlohmann::json::object()};
  auto args = message.find("args");
  if (args != message.end() && !args->is_null()) {
    if (!args->is_object()) return make_error("malformed message: `args` must be an object");
    call.args = std::move(*args);
  }
  return call;
}

}  // namespace orvello::gtk
