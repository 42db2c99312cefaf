// An opt-in trace of the launcher's start-up, for the start-up benchmark.
//
// With ORVELLO_TRACE_STARTUP=1 in the environment, each step prints one line to standard error:
//   orvello-trace <step> <wall-clock milliseconds since the Unix epoch> <main thread's CPU milliseconds>
// The CPU time is the main thread's own (CLOCK_THREAD_CPUTIME_ID) from exec to the step, so that the work
// a step costs can be told from the time it waited, also on a busy machine; fcp, taken from the page's
// own clock, has no CPU figure.
// Steps, in the order they come: exec, context, registered (the application owns its name on the session
// bus), startup (GTK is initialised and the launcher starts building its shell), view (the web view
// exists), load-started (its page load is asked for), window (window "main" is shown), tray (the tray
// icon exists), setup (the setup step has ended), load-committed, load-finished (the page's document and
// its module script are loaded), first-command (the first call from the page), first-screen (the page
// reports its first screen with "set_ui_phase") and fcp (the page's first contentful paint, as the page's
// own paint timing reports it). Without the variable every call returns at once.
//
// Threading: main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace orvello::gtk {

bool startup_trace_enabled();
void trace_startup_step(std::string_view step);
// A step at a time taken elsewhere (no CPU figure).
void trace_startup_step_at(std::string_view step, double epoch_ms);
// Prints registered once `app` owns its name on the session bus, before GTK is initialised.
void trace_registration(GApplication* app);
// Prints first-command once, for the first call of the process, and first-screen for its first
// "set_ui_phase".
void trace_command(std::string_view name);
// Prints load-committed and load-finished for the first load of `view`, and polls `view` until its page reports its first
// contentful paint, then prints fcp once.
void trace_watch_paint(WebKitWebView* view);

}  // namespace orvello::gtk
