// The one way work reaches the GTK main thread.
//
// Every hop from a worker to GTK goes through post_to_main (g_main_context_invoke_full on the default
// context with a deleter), so posted work keeps the order in which one thread posted it.
//
// Threading: any thread. mark_main_thread must be called once on the main thread before the loop runs.
#pragma once

#include <functional>

namespace orvello::gtk {

void mark_main_thread();
bool is_main_thread();

// Runs fn on the main thread: at once when called there, else posted. Exceptions from fn are dropped.
// False when it could not be posted.
bool post_to_main(std::function<void()> fn);

// Runs fn on the main thread and returns once it has run (at once on the main thread).
void run_on_main_and_wait(std::function<void()> fn);

}  // namespace orvello::gtk
