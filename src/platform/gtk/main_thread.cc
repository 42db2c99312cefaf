#include "platform/gtk/main_thread.h"

#include <glib.h>

#include <future>
#include <memory>
#include <thread>

namespace orvello::gtk {
namespace {

std::thread::id& main_thread_id() {
  static std::thread::id id;
  return id;
}

gboolean run_posted(gpointer data) noexcept {
  auto* fn = static_cast<std::function<void()>*>(data);
  try {
    (*fn)();
  } catch (...) {
    // Posted work reports through its own channels; nothing may unwind into GLib.
  }
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { main_thread_id() = std::this_thread::get_id(); }

bool is_main_thread() { return std::this_thread::get_id() == main_thread_id(); }

bool post_to_main(std::function<void()> fn) {
  if (is_main_thread()) {
    run_posted(&fn);
    return true;
  }
  // g_main_context_invoke_full on a context owned by another thread queues an idle source of this
  // priority; sources of equal priority run in the order they were added.
  g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_posted,
                             new std::function<void()>(std::move(fn)), delete_posted);
  return true;
}

void run_on_main_and_wait(std::function<void()> fn) {
  if (is_main_thread()) {
    run_posted(&fn);
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  post_to_main([fn = std::move(fn), done]() mutable {
    try {
      fn();
    } catch (...) {
    }
    done->set_value();
  });
  finished.wait();
}

}  // namespace orvello::gtk
