// Starting the launcher's detached worker threads.
//
// A worker that cannot be started must not leave the tray busy for ever, so every starter checks the
// answer of spawn_detached and runs its own closing steps when it is false.
//
// Threading: any thread.
#pragma once

#include <functional>

namespace orvello {

// Runs fn on a new detached thread. False when the system cannot create the thread; fn then never runs.
bool spawn_detached(std::function<void()> fn);

// Makes every later spawn_detached fail (true) or work again (false). For tests of the failure path.
void set_spawn_failure_for_testing(bool fail);

}  // namespace orvello
