#include "lib/server.h"

namespace orvello {

std::optional<std::uint16_t> find_active_server() { return std::nullopt; }

void do_stop_server() {}

}  // namespace orvello
