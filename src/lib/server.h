// Local server control: discovery through the process-id files, start, stop and restart.
//
// Threading: any thread; do_stop_server waits for its stop commands, never for the server to end.
#pragma once

#include <cstdint>
#include <optional>

#include "lib/app_handle.h"

namespace orvello {

// The port of the first live server process-id file in the temporary directory, or none.
std::optional<std::uint16_t> find_active_server();

// Runs the stop commands and waits for them.
void do_stop_server();

}  // namespace orvello
