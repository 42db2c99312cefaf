/*
 * Prints start-up steps to standard error when ORVELLO_TRACE_STARTUP is exactly "1". Static guards
 * make each named step print at most once per process. Steps timed here carry the wall clock from
 * g_get_real_time and the calling thread's CPU time. fcp instead takes its time from the page, as
 * performance.timeOrigin plus the paint entry's startTime. trace_watch_paint hooks load-changed
 * and polls the page for that entry, holding a reference on the view until the poll ends.
 */
#include "platform/gtk/startup_trace.h"

#include <time.h>

#include <cstdio>
#include <string>

#include "utils/number_text.h"

namespace orvello::gtk {
namespace {

// With 10 ms between queries and 2000 tries, the paint is awaited for about 20 seconds, plus the
// time each evaluation takes.
constexpr int kPollIntervalMs = 10;
constexpr int kMaxPolls = 2000;

// Yields the paint's time in epoch milliseconds, or -1 while the page has no such entry.
constexpr const char* kPaintQuery =
    "(() => { const e = performance.getEntriesByName('first-contentful-paint')[0];"
    " return e ? performance.timeOrigin + e.startTime : -1; })()";

// Owned by the poll: allocated in trace_watch_paint, handed between timeout and answer, and freed
// together with the view's reference when the poll ends.
struct PaintWatch {
  WebKitWebView* view;
  int polls = 0;
};

gboolean poll_paint(gpointer data) noexcept;

void on_paint_answer(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  auto* watch = static_cast<PaintWatch*>(data);
  // No GError is asked for, so a failed evaluation simply counts as no paint yet.
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  double at = -1;
  if (value != nullptr) {
    if (jsc_value_is_number(value)) at = jsc_value_to_double(value);
    g_object_unref(value);
  }
  // Only a positive time ends the poll with a step; -1 or a non-number retries until kMaxPolls
  // answers have come.
  if (at > 0) {
    trace_startup_step_at("fcp", at);
  } else if (++watch->polls < kMaxPolls) {
    // A fresh one-shot timeout is added per answer, so the next query waits for this one's answer
    // rather than overlapping it.
    g_timeout_add(kPollIntervalMs, poll_paint, watch);
    return;
  }
  // Reached both after printing fcp and after the last try, so the watch always ends here.
  g_object_unref(watch->view);
  delete watch;
}

gboolean poll_paint(gpointer data) noexcept {
  auto* watch = static_cast<PaintWatch*>(data);
  webkit_web_view_evaluate_javascript(watch->view, kPaintQuery, -1, nullptr, nullptr, nullptr, on_paint_answer,
                                      watch);
  return G_SOURCE_REMOVE;
}

void print_step(std::string_view step, double epoch_ms, const std::string& cpu) {
  // Three decimals, so 12.5 ms prints as 12.500.
  const std::string at = utils::fixed_decimal(epoch_ms, 3);
  std::fprintf(stderr, "orvello-trace %.*s %s%s\n", static_cast<int>(step.size()), step.data(), at.c_str(),
               cpu.c_str());
  // Flushed right away, so the line is written even if the process stalls or ends soon after.
  std::fflush(stderr);
}

// The calling thread's CPU time, as " <ms>", or nothing when the clock cannot be read.
std::string thread_cpu_field() {
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return {};
  // Seconds and nanoseconds become milliseconds: 1 s and 250000 ns give 1000.250.
  return " " + utils::fixed_decimal(static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6, 3);
}

}  // namespace

bool startup_trace_enabled() {
  // Read once and cached for the run, so a later change to the variable is not seen.
  static const bool enabled = [] {
    const char* value = g_getenv("ORVELLO_TRACE_STARTUP");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return enabled;
}

void trace_startup_step_at(std::string_view step, double epoch_ms) {
  if (!startup_trace_enabled()) return;
  print_step(step, epoch_ms, {});
}

void trace_startup_step(std::string_view step) {
  if (!startup_trace_enabled()) return;
  // g_get_real_time counts microseconds, so dividing by 1000 gives epoch milliseconds.
  print_step(step, static_cast<double>(g_get_real_time()) / 1000.0, thread_cpu_field());
}

void trace_registration(GApplication* app) {
  if (!startup_trace_enabled()) return;
  // GApplication tells of its registration before it emits "startup", whose class handler starts GTK.
  g_signal_connect(app, "notify::is-registered", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) noexcept {
                     // Only the first notification prints, whatever comes after it.
                     static bool seen = false;
                     if (seen) return;
                     seen = true;
                     trace_startup_step("registered");
                   }),
                   nullptr);
}

void trace_command(std::string_view name) {
  // These guards are only set while tracing is on, and they live for the whole process.
  static bool seen_command = false;
  static bool seen_screen = false;
  if (!startup_trace_enabled()) return;
  if (!seen_command) {
    seen_command = true;
    trace_startup_step("first-command");
  }
  // first-screen has its own guard because it waits for a particular command name, which may come
  // after many other commands.
  if (!seen_screen && name == "set_ui_phase") {
    seen_screen = true;
    trace_startup_step("first-screen");
  }
}

void trace_watch_paint(WebKitWebView* view) {
  if (!startup_trace_enabled()) return;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) noexcept {
                     // Static inside the one lambda, so these guards are shared by every view
                     // passed in: only the process's first commit and first finish print.
                     static bool committed = false;
                     static bool finished = false;
                     if (event == WEBKIT_LOAD_COMMITTED && !committed) {
                       committed = true;
                       trace_startup_step("load-committed");
                     } else if (event == WEBKIT_LOAD_FINISHED && !finished) {
                       finished = true;
                       trace_startup_step("load-finished");
                     }
                   }),
                   nullptr);
  // The view is referenced so that it lives while queries are outstanding; on_paint_answer drops
  // the reference when the poll ends.
  g_timeout_add(kPollIntervalMs, poll_paint, new PaintWatch{WEBKIT_WEB_VIEW(g_object_ref(view))});
}

}  // namespace orvello::gtk
