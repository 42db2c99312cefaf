// Shell: the application shell as the core sees it — the event loop, the one window "main" with its page,
// the tray icon "main" and the application menu.
//
// Real implementation: GtkShell (src/platform/gtk), a GtkApplication with a WebKitWebView, an Ayatana
// indicator and a GtkMenuBar. Fake: FakeShell (tests/fake), which records every call.
//
// Threading: every method may be called from any thread unless it says otherwise. Window requests are
// posted to the main loop and never waited for; events are queued for the page, and a sender other than
// the main thread waits while the page is behind (see emit); menu operations called from a worker are run
// on the main thread and the caller waits for them; on the main thread everything runs at once. Work posted
// from another thread runs only on the main thread, never on the poster; once the main loop has ended it
// is dropped, and a caller waiting for it is released without it having run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/menu_model.h"
#include "utils/result.h"

namespace orvello {

enum class WindowRequest { Unminimize, Show, Hide, Focus };

class Shell {
 public:
  virtual ~Shell() = default;

  // Hands the event to every window's page, in the order each thread sends. payload_json is one JSON
  // value. The queue to the page is bounded: a thread other than the main thread waits while it is full
  // (so a fast producer runs at the page's pace), until the page takes events or the application quits;
  // the main thread never waits. Delivery failures are ignored. Events that reach the page before it
  // listens for their name are held for a while and handed over when it does. Events that shape the
  // page's screen are also kept in the page's record (lib/page_history.h).
  virtual void emit(const std::string& event, std::string payload_json) = 0;

  // Starts the record of what the page shows afresh from an "initial-state" with this payload (see
  // lib/page_history.h): a page loaded again after it was lost is handed the record before any later
  // event, in the order of this thread's events. Nothing is sent to the page that runs now.
  virtual void reset_page_history(std::string initial_state_json) = 0;

  // Whether window "main" exists.
  virtual bool has_window() = 0;
  // Posts a request for window "main"; ignored when it does not exist or the loop is gone.
  virtual void window_request(WindowRequest request) = 0;

  // Posts fn to the main loop (runs it at once on the main thread). False when it was dropped because the
  // main loop has ended.
  virtual bool post_to_main(std::function<void()> fn) = 0;
  // Runs fn on the main thread and returns when it has run, or at once without running it when the main
  // loop has ended (fn's own effects tell which).
  virtual void run_on_main_and_wait(std::function<void()> fn) = 0;
  virtual bool is_main_thread() = 0;

  // Creates the tray icon `id` from an embedded PNG with a first menu. Main thread only. An error when the
  // image does not decode or the icon cannot be made.
  virtual Status create_tray(const std::string& id, std::string_view png, const MenuModel& menu) = 0;
  // Whether the tray icon "main" exists.
  virtual bool has_tray() = 0;
  // Replaces the whole tray menu of icon "main" with a menu built from the state reading `revision`. A
  // menu whose revision is lower than that of the menu shown is older than it and is dropped, which is
  // no error. An error when there is no tray icon, or when the main loop has ended before the menu could
  // be set.
  virtual Status set_tray_menu(const MenuModel& menu, std::uint64_t revision) = 0;
  // Replaces the entries of the application menu's first submenu, with the same rule and errors.
  virtual Status set_app_menu(const MenuModel& entries, std::uint64_t revision) = 0;

  // Asks the event loop to end; the process then exits with `code` after the exit handling.
  virtual void request_exit(int code) = 0;
};

}  // namespace orvello
