// The asynchronous runtime: GLib thread pools for the page's asynchronous commands.
//
// spawn() runs a task on the runtime's task threads; spawn_blocking() runs a job on the separate pool for
// blocking work (network requests, child processes) and hands back a future, so a task can wait for its
// job without holding a task thread's place for other work to queue behind.
//
// Threading: both may be called from any thread. Pools are created on first use and live for the process.
// A job that throws delivers the exception through its future; an exception thrown by a task is caught
// and dropped, so nothing escapes into GLib.
#pragma once

#include <functional>
#include <future>
#include <memory>

namespace orvello::runtime {

void spawn(std::function<void()> task);

void spawn_blocking_raw(std::function<void()> job);

template <typename Fn>
auto spawn_blocking(Fn fn) -> std::future<decltype(fn())> {
  using T = decltype(fn());
  auto job = std::make_shared<std::packaged_task<T()>>(std::move(fn));
  std::future<T> result = job->get_future();
  spawn_blocking_raw([job] { (*job)(); });
  return result;
}

}  // namespace orvello::runtime
