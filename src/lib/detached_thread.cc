/*
 * Runs work on detached threads, swallowing any exception the work throws. It turns a
 * thread-creation failure into false instead of an exception, and an atomic flag lets tests force
 * that failure from any thread.
 */
#include "lib/detached_thread.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

namespace orvello {
namespace {
std::atomic<bool> SPAWN_FAILS_FOR_TESTING{false};
}

bool spawn_detached(std::function<void()> fn) {
  if (SPAWN_FAILS_FOR_TESTING.load()) return false;
  try {
    std::thread([fn = std::move(fn)] {
      // An exception must not end the whole process through std::terminate.
      try {
        fn();
      } catch (...) {
      }
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void set_spawn_failure_for_testing(bool fail) { SPAWN_FAILS_FOR_TESTING.store(fail); }

}  // namespace orvello
