// EventQueue: the events on their way to the page, between the threads that send them and the one thread
// (the main thread) that hands them to the page in batches.
//
// Senders push events; the queue asks its owner, through `request_drain`, for one drain on the main
// thread whenever events wait and no drain is asked for or under way. The drain takes everything queued as
// one batch, in the order pushed, and hands it to the page; when the page has taken the batch the owner
// calls `delivered`, and only then is the next batch taken. So a page that is slow to take events leaves
// them here, and the queue is bounded: a sender other than the main thread waits while the queue is full,
// which slows a pipe reader down to the page's pace instead of growing a queue. The main thread never
// waits (it is the one that drains); its events are added over the bound.
//
// While the page is not ready (its document not yet there), events are held and no drain is asked for.
// While the page is gone (its web process lost, or a batch not run by its document, until the next page
// is handed the record), nothing is
// dropped that a page loaded again needs and no sender waits: the events the record keeps live in the
// record only, and the others (a language chosen in the menu, the end of a gem upgrade) are queued for
// the next page, within the bounds, the oldest dropped first.
// close() ends it all: it drops what is queued, releases every waiting sender and drops later pushes.
// The owner closes the queue when the page goes away for good or the application quits, so that no
// sender waits for a main loop that no longer runs.
//
// Threading: push, close and stats from any thread; take_batch, delivered and set_ready on the drain's
// thread (the main thread). `request_drain` is called without the queue's lock held, from the pushing or
// the draining thread; it returns false when the drain could not be asked for, which closes the queue.
// One lock guards all state and is held only to copy in or out; a waiting sender waits on a condition
// variable, which releases it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/page_event.h"
#include "lib/page_history.h"

namespace orvello {

struct EventQueueLimits {
  // Beyond either, a sender (not the main thread) waits. A single event larger than max_bytes is queued
  // alone once the queue is empty.
  std::size_t max_events = 1024;
  std::size_t max_bytes = 128 * 1024;
};

struct EventQueueStats {
  std::size_t queued_events = 0;
  std::size_t most_events = 0;  // the most ever queued at once
  std::size_t most_bytes = 0;
  std::size_t batches = 0;      // batches taken
  std::size_t waits = 0;        // times a sender waited for room
  bool closed = false;
};

class EventQueue {
 public:
  EventQueue(EventQueueLimits limits, std::function<bool()> request_drain);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Queues the event, waiting for room first when `may_wait` and the queue is full. False when the queue
  // is closed (the event is dropped).
  bool push(PageEvent event, bool may_wait);

  // The next batch: everything queued, in order; empty while the page is not ready, a batch is with the
  // page, or nothing waits. A non-empty batch must be answered by delivered().
  std::vector<PageEvent> take_batch();

  // The page has taken the last batch (or it was dropped). True when more events wait and the caller
  // should take the next batch now. With `ran` false the page did not run the batch, handed back as
  // `batch` (its process was already gone, or its document was replaced, before the batch reached it):
  // the batch's events that the record does not keep are queued again, in their order, ahead of
  // everything queued since and behind a record waiting for a page loaded again, so that the next page
  // still gets them, within the bounds (the oldest that no page could get again otherwise dropped first).
  // The kept ones reach that page with the record, and a record is not given back (each page loaded
  // again gets its own). Unless a page loaded again is already waiting for its record, the document the
  // batch was for counts as gone (set_page_gone): nothing goes to it again, and the queue waits for the
  // next document, which gets the record.
  bool delivered(bool ran = true, std::vector<PageEvent> batch = {});

  // Whether the page can take events. True when it became ready with events waiting and the caller
  // should take a batch now.
  bool set_ready(bool ready);

  // The page's process is gone: the page is not ready, and the queue keeps for the next page what it
  // needs (see above) until hand_over_history.
  void set_page_gone();

  void close();
  EventQueueStats stats() const;

  // The record of what the page shows (every pushed event goes through PageHistory::record, in the order
  // queued): reset_history starts it afresh, in order with the events pushed by the same thread.
  void reset_history(std::string initial_state_json);
  // For a page loaded again: the queued events that the record holds are dropped, and one
  // kPageReplayEvent with the whole record, led by the launcher's language `lang`, goes first, so the
  // page gets every kept event exactly once: the record, then what comes after it. Ends the page's
  // being gone. True when the caller should take a batch now.
  bool hand_over_history(std::string_view lang);
  // A copy of the record, for tests.
  std::deque<PageEvent> history() const;

 private:
  bool full_for(std::size_t bytes) const;
  bool should_drain() const;
  void drop_kept_queued();                                   // mutex_ held
  void queue_while_gone(PageEvent event, std::size_t bytes);  // mutex_ held
  void queue_unrun_again(std::vector<PageEvent> batch, bool record_first);  // mutex_ held
  void trim_to_limits();                                      // mutex_ held
  void note_most();                                           // mutex_ held
  void go_gone();                                             // mutex_ held

  const EventQueueLimits limits_;
  const std::function<bool()> request_drain_;

  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<PageEvent> events_;    // guarded by mutex_
  std::deque<bool> kept_;           // guarded by mutex_: per queued event, whether history_ holds it
  std::vector<bool> in_flight_give_back_;  // guarded by mutex_: per event of the batch with the page,
                                           // whether it is queued again should the page not run it
  PageHistory history_;             // guarded by mutex_
  std::size_t bytes_ = 0;           // guarded by mutex_
  bool ready_ = false;              // guarded by mutex_
  bool drain_requested_ = false;    // guarded by mutex_
  bool in_flight_ = false;          // guarded by mutex_
  bool closed_ = false;             // guarded by mutex_
  bool gone_ = false;               // guarded by mutex_: the page's process is gone
  EventQueueStats stats_;           // guarded by mutex_
};

}  // namespace orvello
