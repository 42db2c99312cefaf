// An opt-in trace of the launcher's start-up, for the start-up benchmark.
//
// With ORVELLO_TRACE_STARTUP=1 in the environment, each step prints one line to standard error:
//   orvello-trace <step> <wall-clock milliseconds since the Unix epoch>
// Steps: exec, context, window, setup, load-finished (the page's document and its module script are
// loaded), first-command (the first call from the page), first-screen (the page reports its first screen
// with "set_ui_phase") and fcp (the page's first contentful paint, as the page's own paint timing reports
// it). Without the variable every call returns at once.
//
// Threading: main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace orvello::gtk {

bool startup_trace_enabled();
void trace_startup_step(std::string_view step);
void trace_startup_step_at(std::string_view step, double epoch_ms);
// Prints first-command once, for the first call of the process, and first-screen for its first
// "set_ui_phase".
void trace_command(std::string_view name);
// Prints load-finished when the page has loaded, and polls `view` until its page reports its first
// contentful paint, then prints fcp once.
void trace_watch_paint(WebKitWebView* view);

}  // namespace orvello::gtk
