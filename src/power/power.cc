#include "power/power.h"

namespace orvello {
std::atomic<bool> PREVENT_SLEEP_ENABLED{false};
}

namespace orvello::power {

bool is_prevent_sleep_enabled() { return false; }

namespace inner {
void prevent_sleep(const AppHandle& /*app*/) {}
void allow_sleep(const AppHandle& /*app*/) {}
}  // namespace inner

}  // namespace orvello::power
