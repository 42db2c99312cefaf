// The one way work reaches the GTK main thread.
//
// Every hop from a worker to GTK goes through post_to_main. Work posted from another thread waits in a
// queue until the main thread drains it from the default main context: it runs there and nowhere else,
// never on the posting thread, whether or not a loop is running at the moment (a test that posts from a
// worker iterates the default context itself). Posted work runs in the order in which it was posted.
// Once the main loop has ended (end_main_loop), work still queued and work posted later is dropped
// without running, and every thread waiting in run_on_main_and_wait is released with "not run".
//
// On the main thread itself post_to_main and run_on_main_and_wait run their work at once, also after
// the loop has ended (the exit handling runs there).
//
// MainQueue is that queue as an object, so tests can end one of their own; the free functions use the
// process's queue.
//
// Threading: any thread, except where noted. mark_main_thread must be called once on the main thread
// before any work is posted.
#pragma once

#include <functional>
#include <memory>

namespace orvello::gtk {

void mark_main_thread();
bool is_main_thread();

class MainQueue {
 public:
  MainQueue();
  // Ends the queue (see end).
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Runs fn at once on the main thread; from any other thread queues it for the main thread. False when
  // it was dropped because the queue has ended. Exceptions from fn are dropped.
  bool post(std::function<void()> fn);
  // Runs fn on the main thread and returns once it has run: true when it ran, false when it was dropped
  // (the queue ended before the main thread reached it).
  bool run_and_wait(std::function<void()> fn);
  // Drops what is queued and everything posted from now on; releases every waiter. Main thread.
  void end();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The process's queue, drained by the main loop.
bool post_to_main(std::function<void()> fn);
bool run_on_main_and_wait(std::function<void()> fn);

// The main loop has ended: ends the process's queue. Main thread, once, before the exit handling.
void end_main_loop();

}  // namespace orvello::gtk
