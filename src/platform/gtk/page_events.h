// PageEvents: carries the launcher's events to the page of window "main", in order and in batches.
//
// Senders on any thread queue their events (EventQueue); one drain on the main thread turns everything
// queued into one script (emit_batch_script) and runs it in the page, and the next batch goes out only
// once the page has run the last one. The queue is bounded, so senders other than the main thread wait
// while the page falls behind. Events wait while the page's document is not there yet (before its load
// commits, and during a reload): the bridge's document-start script is in place from the commit on and
// holds events that arrive before the page listens. While the page's web process is gone, no sender
// waits for it, and the queue keeps what the next page needs (EventQueue::set_page_gone). Every page
// after the first (loaded again after its process was lost) is handed the page's record first, led by
// the launcher's current language (EventQueue::hand_over_history), so it rebuilds what the lost page
// showed and then gets what was sent meanwhile; the first page of a run gets the events as they come. A
// batch that no page ran (its process had gone before the launcher heard of it) gives back what the
// record does not keep, for the next page, and nothing more goes to the document it was for: the events
// wait for the next one (EventQueue::delivered).
// close() releases every waiting sender and drops what comes after; the shell closes it when the window
// goes away and when the application quits.
//
// Threading: send, close and stats from any thread; attach on the main thread. Work is handed to the main
// thread only through post_to_main.
#pragma once

#include <memory>
#include <string>

#include "lib/event_queue.h"
#include "platform/gtk/gtk_webview.h"

namespace orvello::gtk {

class PageEvents : public std::enable_shared_from_this<PageEvents> {
 public:
  static std::shared_ptr<PageEvents> create(EventQueueLimits limits = {});
  ~PageEvents();
  PageEvents(const PageEvents&) = delete;
  PageEvents& operator=(const PageEvents&) = delete;

  // Queues one event. From a thread other than the main thread it waits while the queue is full.
  void send(std::string name, std::string payload_json);

  // The view whose page receives the events; it must outlive this object or be detached. Main thread.
  void attach(AppWebView* view);
  void detach();

  // Starts the page's record afresh (EventQueue::reset_history).
  void reset_history(std::string initial_state_json) { queue_.reset_history(std::move(initial_state_json)); }

  void close();
  EventQueueStats stats() const { return queue_.stats(); }

 private:
  explicit PageEvents(EventQueueLimits limits);
  bool request_drain();
  void drain();
  void on_load_changed(WebKitLoadEvent event);
  void on_process_gone();

  EventQueue queue_;
  AppWebView* view_ = nullptr;  // main thread only
  bool page_gone_ = false;      // main thread only: the web process ended, no own page committed since
  bool committed_once_ = false; // main thread only: the first page's document has been there
};

}  // namespace orvello::gtk
