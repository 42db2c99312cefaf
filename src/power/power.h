// Keep-awake: the prevent-sleep setting and the one assertion held while the server runs.
//
// The setting survives restarts as the empty file ~/.pimsey/prevent-sleep.flag; only its existence counts.
// It is read into PREVENT_SLEEP_ENABLED once at start-up and afterwards follows the menu toggle. The
// assertion is taken through the KeepAwake capability (platform/keep_awake.h) and is tied to the
// launcher's own start and stop moments, not to the server's actual state.
//
// Threading: PREVENT_SLEEP_ENABLED is an atomic. power::inner's assertion slot is guarded by its own mutex,
// held only to read or change the slot, never across the create or release call itself: those may wait for
// the main thread, and the main thread takes and releases the assertion too (menu toggle, Quit, exit). The
// slot records an assertion that is being created, so a second take meanwhile makes no second assertion,
// and a release meanwhile is not missed: the creator releases the new assertion as soon as it exists.
// Any thread.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "lib/app_handle.h"

namespace orvello {
extern std::atomic<bool> PREVENT_SLEEP_ENABLED;
}

namespace orvello::power {

// ~/.pimsey/prevent-sleep.flag, or none without a home directory.
std::optional<std::string> prevent_sleep_flag_path();

// Whether the flag file exists (any kind of directory entry).
bool is_prevent_sleep_enabled();

// Creates ~/.pimsey with its missing parents and writes the flag file empty; every error is ignored.
void enable_prevent_sleep();

// Removes the flag file; every error (a missing file included) is ignored.
void disable_prevent_sleep();

// The menu's prevent-sleep toggle: stores the opposite of PREVENT_SLEEP_ENABLED; turned off, removes the
// flag file and releases the assertion; turned on, writes the flag file and takes the assertion only when
// a live server is found. Then rebuilds both menus.
void toggle_prevent_sleep(const AppHandle& app);

namespace inner {
// The assertion's name as the system shows it.
inline constexpr const char* kAssertionName = "Orvello server running";

// Takes the assertion unless one is held or being taken; a failure leaves none held, silently.
void prevent_sleep(const AppHandle& app);
// Releases the held assertion, if any, and one being taken as soon as it exists. Never waits for another
// thread's take.
void allow_sleep(const AppHandle& app);
// Whether an assertion is held now (one still being taken is not).
bool assertion_held();
}  // namespace inner

}  // namespace orvello::power
