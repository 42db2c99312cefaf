/*
 * A process-wide gate, guarded by one mutex, that queues tasks while closed and runs them when it
 * opens. hold_until_first_screen closes it and drops the queue, run_after_first_screen queues or
 * runs at once, and open_first_screen_gate swaps the queue out under the lock and runs it
 * afterwards.
 */
#include "lib/first_screen.h"

#include <mutex>
#include <utility>
#include <vector>

namespace orvello {
namespace {

std::mutex FIRST_SCREEN_MUTEX;
bool FIRST_SCREEN_OPEN = true;
std::vector<std::function<void()>> FIRST_SCREEN_TASKS;

void run_all(std::vector<std::function<void()>>& tasks) {
  for (std::function<void()>& task : tasks) {
    try {
      task();
    } catch (...) {
      // One task's failure stays its own: the others still run.
    }
  }
}

}  // namespace

void run_after_first_screen(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(FIRST_SCREEN_MUTEX);
    if (!FIRST_SCREEN_OPEN) {
      FIRST_SCREEN_TASKS.push_back(std::move(task));
      return;
    }
  }
  // The lone task also goes through run_all, so its exception is swallowed the same way as a held
  // task's.
  std::vector<std::function<void()>> now;
  now.push_back(std::move(task));
  run_all(now);
}

void open_first_screen_gate() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard<std::mutex> lock(FIRST_SCREEN_MUTEX);
    // Already open: returning here is what keeps held tasks from running twice.
    if (FIRST_SCREEN_OPEN) return;
    FIRST_SCREEN_OPEN = true;
    held.swap(FIRST_SCREEN_TASKS);
  }
  run_all(held);
}

void hold_until_first_screen() {
  std::lock_guard<std::mutex> lock(FIRST_SCREEN_MUTEX);
  FIRST_SCREEN_OPEN = false;
  FIRST_SCREEN_TASKS.clear();
}

}  // namespace orvello
