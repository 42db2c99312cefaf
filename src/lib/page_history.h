// PageHistory: the launcher's record, for the current run, of the events that decided what the page
// shows now, so that a page loaded again (its web process was lost) can be handed them and rebuild, with
// the same reducer, the screen and the context the user had.
//
// It keeps the screen-shaping events ("initial-state", "install-log", "install-step", "install-error",
// "install-success", "show-dashboard", "start-uninstall", "uninstall-success", "uninstall-error",
// "server-status") and nothing else. A new start of the story replaces everything before it:
// "initial-state" and "start-uninstall" begin it themselves, and an installation or a start begins it
// with a base (an initial state that says what the page shows while it runs, given through
// Shell::reset_page_history). A finished uninstallation stays the story, so that a page loaded again
// shows its notice with the script's output, as the live page did, until the next flow begins another.
// Only the last "server-status" and the last "show-dashboard" are kept, since each one
// overrides the ones before it. It is bounded: at most kMaxLogLines output lines and kMaxLogBytes of
// their text, the oldest dropped first; the other events are few by the rules above.
//
// Threading: none of its own; the owner guards it (the event queue holds it under its lock).
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "lib/app_handle.h"
#include "lib/initial_state.h"
#include "lib/page_event.h"

namespace orvello {

// The event that hands a history to a page loaded again: its payload is the JSON list of the events'
// names and payload texts, in order ["name", "payload JSON", ...]. It begins with a "set-lang" of the
// launcher's language, which a page loaded again takes in place of its own stored one.
inline constexpr std::string_view kPageReplayEvent = "page-replay";

class PageHistory {
 public:
  static constexpr std::size_t kMaxLogLines = 3000;
  static constexpr std::size_t kMaxLogBytes = 1024 * 1024;

  // Whether the event is one this record keeps.
  static bool shapes_screen(std::string_view name);

  // Takes in one event as sent to the page; true when it was kept.
  bool record(const PageEvent& event);

  // Starts the story afresh at an "initial-state" with this payload.
  void reset(std::string initial_state_json);

  bool empty() const { return events_.empty(); }
  const std::deque<PageEvent>& events() const { return events_; }

  // The payload of kPageReplayEvent, led by "set-lang" with `lang` ("en" or "zh").
  std::string replay_json(std::string_view lang) const;

 private:
  void drop_earlier(std::string_view name);
  void bound_log();

  std::deque<PageEvent> events_;
  std::size_t log_lines_ = 0;
  std::size_t log_bytes_ = 0;
};

// Starts the page's story of a flow afresh: what a page loaded from now on first shows is `base`.
void begin_page_history(const AppHandle& app, const InitialState& base);

}  // namespace orvello
