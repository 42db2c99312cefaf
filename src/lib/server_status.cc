#include "lib/server_status.h"

#include <mutex>

#include "lib/events.h"

namespace orvello {
namespace {

std::mutex& state_mutex() {
  // Never destroyed: detached workers may still report while the process ends.
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

std::optional<bool> LAST_SENT;

}  // namespace

void emit_with_server_state(const AppHandle& app, const std::string& event, const nlohmann::json& payload,
                            bool running) {
  // The value is recorded before the event goes, and the lock is not held across the send: posting an
  // event may wait for the main thread to drain the page's queue, and the main thread itself records here.
  {
    std::lock_guard<std::mutex> lock(state_mutex());
    LAST_SENT = running;
  }
  emit_all(app, event, payload);
}

void emit_server_status(const AppHandle& app, bool running) {
  emit_with_server_state(app, "server-status", running, running);
}

std::optional<bool> last_sent_server_state() {
  std::lock_guard<std::mutex> lock(state_mutex());
  return LAST_SENT;
}

void forget_sent_server_state_for_testing() {
  std::lock_guard<std::mutex> lock(state_mutex());
  LAST_SENT.reset();
}

}  // namespace orvello
