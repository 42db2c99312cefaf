// The server's running state as the page was last told it, by whoever told it: the closing steps of a
// flow ("server-status"), the results that carry it ("install-success", the start-up's "show-dashboard",
// "initial-state") and the watcher.
//
// The watcher compares each poll with this value, not with its own last poll: a server that a start
// reported running and that died before the watcher's next poll is reported stopped at that poll, where a
// comparison with the watcher's own last answer (stopped) would see no change and leave the page and the
// menus at "Running" for good.
//
// Threading: any thread. One mutex guards the value and is held only to copy it in or out, never across
// the event's posting (which may wait for the main thread to drain the page's queue). Two senders racing
// may post in the other order than they recorded; the flow gate keeps the flows' closing steps apart, so
// only the watcher can race one of them, and its next differing poll sends again.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/app_handle.h"

namespace orvello {

// Sends `event` with `payload` to the page and records `running` as the state the page was told.
void emit_with_server_state(const AppHandle& app, const std::string& event, const nlohmann::json& payload,
                            bool running);

// "server-status" with `running`, recorded.
void emit_server_status(const AppHandle& app, bool running);

// The state last told to the page; none before anything told it.
std::optional<bool> last_sent_server_state();

// Forgets the recorded state. For tests.
void forget_sent_server_state_for_testing();

}  // namespace orvello
