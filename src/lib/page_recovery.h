// What the launcher does when the web process behind window "main" goes away (killed, crashed, out of
// memory): the window would stay blank for good, so the page is loaded afresh, and is handed the record of
// what the lost page showed (lib/page_history.h). A page that keeps losing its process is not reloaded
// for ever: the first two losses within a minute are reloaded, the third ends the reloading, and a
// native error dialog says so instead. After that, the user's own Show (tray or application menu) loads
// the page once more; should it be lost again within the minute, the reloading ends again, with the
// dialog again.
//
// Every loss writes one line to the installer log, with the platform's reason and what is done about it.
//
// Threading: main thread only (the shell reports the loss there); one PageRecovery per window.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string_view>

#include "lib/app_handle.h"

namespace orvello {

class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kMaxLosses = 3;
  static constexpr std::chrono::seconds kWindow{60};

  // Records a loss of the page's process for `reason` (a few words, such as "crashed") and returns
  // whether the page is to be reloaded. When it is not, the error dialog has been asked for; from then on
  // every later loss answers false too, with its log line but no second dialog.
  bool on_process_lost(const AppHandle& app, std::string_view reason) { return on_process_lost(app, reason, Clock::now()); }
  bool on_process_lost(const AppHandle& app, std::string_view reason, Clock::time_point now);

  // The user asked to see the window. True, once after each time the reloading ended, when the page is
  // to be loaded again now (with its log line); false while the reloading goes on by itself.
  bool retry_on_show();

 private:
  std::deque<Clock::time_point> recent_;  // losses within the last kWindow, oldest first
  bool given_up_ = false;
};

}  // namespace orvello
