#include "platform/gtk/main_thread.h"

#include <glib.h>

#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace orvello::gtk {

struct MainQueue::State {
  std::mutex mutex;  // guards pending, wake_attached and ended
  std::deque<std::function<void()>> pending;
  // An idle source is attached to the default context (or about to be) and will drain `pending`.
  bool wake_attached = false;
  bool ended = false;
};

namespace {

std::thread::id& main_thread_id() {
  static std::thread::id id;
  return id;
}

void run_guarded(std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (...) {
    // Posted work reports through its own channels; nothing may unwind into GLib.
  }
}

using SharedState = std::shared_ptr<MainQueue::State>;

// Runs on the thread that iterates the default context: the main thread. Only what was queued when it
// started runs here; work posted meanwhile has attached a source of its own, so a busy poster cannot
// keep the loop from its other sources.
gboolean drain(gpointer data) noexcept {
  MainQueue::State& state = **static_cast<SharedState*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    batch.swap(state.pending);
    state.wake_attached = false;
  }
  for (std::function<void()>& fn : batch) {
    run_guarded(fn);
    fn = nullptr;  // captures go as soon as their work is done
  }
  return G_SOURCE_REMOVE;
}

void release_state(gpointer data) noexcept { delete static_cast<SharedState*>(data); }

// Settles a waiter exactly once: "ran" from the work itself, "not run" when the work is destroyed
// without having run (dropped by an ended queue).
class Completion {
 public:
  Completion() = default;
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  ~Completion() { settle(false); }

  std::future<bool> future() { return promise_.get_future(); }
  void settle(bool ran) noexcept {
    if (settled_) return;
    settled_ = true;
    try {
      promise_.set_value(ran);
    } catch (...) {
    }
  }

 private:
  std::promise<bool> promise_;
  bool settled_ = false;  // touched by whichever single thread holds the work
};

}  // namespace

void mark_main_thread() { main_thread_id() = std::this_thread::get_id(); }

bool is_main_thread() { return std::this_thread::get_id() == main_thread_id(); }

MainQueue::MainQueue() : state_(std::make_shared<State>()) {}

MainQueue::~MainQueue() { end(); }

bool MainQueue::post(std::function<void()> fn) {
  if (is_main_thread()) {
    run_guarded(fn);
    return true;
  }
  bool attach = false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->ended) return false;  // fn is destroyed by the caller's frame, outside the lock
    state_->pending.push_back(std::move(fn));
    attach = !state_->wake_attached;
    state_->wake_attached = true;
  }
  if (attach) {
    // A source on the default context runs only when its owner iterates it: never here, even when no
    // thread owns the context at this moment (g_main_context_invoke would then run fn on this thread).
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drain, new SharedState(state_), release_state);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }
  return true;
}

bool MainQueue::run_and_wait(std::function<void()> fn) {
  if (is_main_thread()) {
    run_guarded(fn);
    return true;
  }
  auto completion = std::make_shared<Completion>();
  std::future<bool> ran = completion->future();
  post([fn = std::move(fn), completion]() mutable {
    run_guarded(fn);
    completion->settle(true);
  });
  completion.reset();
  return ran.get();
}

void MainQueue::end() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->ended = true;
    dropped.swap(state_->pending);
  }
  // Destroyed outside the lock: a dropped run_and_wait settles its waiter with "not run" here.
}

namespace {
MainQueue& process_queue() {
  static MainQueue* queue = new MainQueue();  // lives until the process ends, past static destructors
  return *queue;
}
}  // namespace

bool post_to_main(std::function<void()> fn) { return process_queue().post(std::move(fn)); }

bool run_on_main_and_wait(std::function<void()> fn) { return process_queue().run_and_wait(std::move(fn)); }

void end_main_loop() { process_queue().end(); }

}  // namespace orvello::gtk
