#include "lib/events.h"

namespace orvello {

std::string payload_to_json(const nlohmann::json& payload) {
  // Replace invalid UTF-8 rather than throw: a payload must never take the sender down.
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
  }
  return true;
}

void emit_all(const AppHandle& app, const std::string& name, const nlohmann::json& payload) {
  if (app.shell == nullptr || !is_valid_event_name(name)) return;
  app.shell->emit(name, payload_to_json(payload));
}

}  // namespace orvello
