// Keep-awake: the prevent-sleep setting and the one assertion held while the server runs.
//
// Threading: PREVENT_SLEEP_ENABLED is an atomic; the assertion is guarded by its own mutex, held for one
// call of the keep-awake facility.
#pragma once

#include <atomic>

#include "lib/app_handle.h"

namespace orvello {
extern std::atomic<bool> PREVENT_SLEEP_ENABLED;
}

namespace orvello::power {

// Whether the prevent-sleep flag file exists.
bool is_prevent_sleep_enabled();

namespace inner {
// Takes the assertion unless one is held.
void prevent_sleep(const AppHandle& app);
// Releases the assertion when one is held; safe when none is.
void allow_sleep(const AppHandle& app);
}  // namespace inner

}  // namespace orvello::power
