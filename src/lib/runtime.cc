#include "lib/runtime.h"

#include <glib.h>

#include <cstdio>
#include <thread>

namespace orvello::runtime {
namespace {

void run_job(gpointer data, gpointer /*user_data*/) noexcept {
  std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
  try {
    (*job)();
  } catch (...) {
    // Tasks report through their own replies; a stray exception must not reach GLib.
  }
}

GThreadPool* make_pool(int max_threads) {
  GError* error = nullptr;
  GThreadPool* pool = g_thread_pool_new(run_job, nullptr, max_threads, FALSE, &error);
  if (pool == nullptr) {
    std::fprintf(stderr, "thread pool: %s\n", error != nullptr ? error->message : "cannot be created");
    g_clear_error(&error);
  }
  return pool;
}

void push(GThreadPool* pool, std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  GError* error = nullptr;
  if (pool == nullptr || !g_thread_pool_push(pool, job, &error)) {
    g_clear_error(&error);
    // Without a pool the work still has to run (its reply is awaited), so run it on a thread of its own.
    std::thread([job] { run_job(job, nullptr); }).detach();
  }
}

GThreadPool* task_pool() {
  static GThreadPool* pool = make_pool(4);
  return pool;
}

GThreadPool* blocking_pool() {
  static GThreadPool* pool = make_pool(64);
  return pool;
}

}  // namespace

void spawn(std::function<void()> task) { push(task_pool(), std::move(task)); }

void spawn_blocking_raw(std::function<void()> job) { push(blocking_pool(), std::move(job)); }

}  // namespace orvello::runtime
