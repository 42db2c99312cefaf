#include "lib/event_queue.h"

#include <utility>

namespace orvello {

EventQueue::EventQueue(EventQueueLimits limits, std::function<bool()> request_drain)
    : limits_(limits), request_drain_(std::move(request_drain)) {}

bool EventQueue::full_for(std::size_t bytes) const {
  if (events_.empty()) return false;
  return events_.size() >= limits_.max_events || bytes_ + bytes > limits_.max_bytes;
}

bool EventQueue::should_drain() const {
  return ready_ && !closed_ && !in_flight_ && !drain_requested_ && !events_.empty();
}

bool EventQueue::push(PageEvent event, bool may_wait) {
  const std::size_t bytes = event.name.size() + event.payload_json.size();
  bool ask = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (may_wait && !closed_ && !gone_ && full_for(bytes)) {
      ++stats_.waits;
      room_.wait(lock, [&] { return closed_ || gone_ || !full_for(bytes); });
    }
    if (closed_) return false;
    const bool kept = history_.record(event);
    if (gone_) {
      if (!kept) queue_while_gone(std::move(event), bytes);
      return true;
    }
    kept_.push_back(kept);
    events_.push_back(std::move(event));
    bytes_ += bytes;
    if (events_.size() > stats_.most_events) stats_.most_events = events_.size();
    if (bytes_ > stats_.most_bytes) stats_.most_bytes = bytes_;
    ask = should_drain();
    if (ask) drain_requested_ = true;
  }
  if (ask && !request_drain_()) close();
  return true;
}

std::vector<PageEvent> EventQueue::take_batch() {
  std::vector<PageEvent> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    drain_requested_ = false;
    if (!ready_ || closed_ || in_flight_ || events_.empty()) return batch;
    batch.reserve(events_.size());
    in_flight_unkept_.clear();
    for (std::size_t i = 0; i < events_.size(); ++i) {
      // A record is never given back: a page loaded again is handed a fresh one.
      if (!kept_[i] && events_[i].name != kPageReplayEvent) in_flight_unkept_.push_back(events_[i]);
      batch.push_back(std::move(events_[i]));
    }
    events_.clear();
    kept_.clear();
    bytes_ = 0;
    in_flight_ = true;
    ++stats_.batches;
  }
  room_.notify_all();
  return batch;
}

bool EventQueue::delivered(bool ran) {
  std::lock_guard<std::mutex> lock(mutex_);
  in_flight_ = false;
  if (!ran && !closed_) queue_unrun_again();
  in_flight_unkept_.clear();
  return ready_ && !closed_ && !events_.empty();
}

void EventQueue::queue_unrun_again() {
  // A record handed over meanwhile (a page loaded again) stays first.
  const bool record_first = !events_.empty() && events_.front().name == kPageReplayEvent;
  const auto at = events_.begin() + (record_first ? 1 : 0);
  for (const PageEvent& e : in_flight_unkept_) bytes_ += e.name.size() + e.payload_json.size();
  kept_.insert(kept_.begin() + (record_first ? 1 : 0), in_flight_unkept_.size(), false);
  events_.insert(at, std::make_move_iterator(in_flight_unkept_.begin()), std::make_move_iterator(in_flight_unkept_.end()));
  if (events_.size() > stats_.most_events) stats_.most_events = events_.size();
  if (bytes_ > stats_.most_bytes) stats_.most_bytes = bytes_;
}

bool EventQueue::set_ready(bool ready) {
  std::lock_guard<std::mutex> lock(mutex_);
  ready_ = ready;
  return ready_ && !closed_ && !in_flight_ && !events_.empty();
}

void EventQueue::queue_while_gone(PageEvent event, std::size_t bytes) {
  events_.push_back(std::move(event));
  kept_.push_back(false);
  bytes_ += bytes;
  while (events_.size() > 1 && (events_.size() > limits_.max_events || bytes_ > limits_.max_bytes)) {
    bytes_ -= events_.front().name.size() + events_.front().payload_json.size();
    events_.pop_front();
    kept_.pop_front();
  }
  if (events_.size() > stats_.most_events) stats_.most_events = events_.size();
  if (bytes_ > stats_.most_bytes) stats_.most_bytes = bytes_;
}

void EventQueue::set_page_gone() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = false;
    gone_ = true;
    // The record holds the kept ones for the next page; the rest wait for it.
    drop_kept_queued();
  }
  room_.notify_all();
}

void EventQueue::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    events_.clear();
    kept_.clear();
    in_flight_unkept_.clear();
    bytes_ = 0;
  }
  room_.notify_all();
}

EventQueueStats EventQueue::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  EventQueueStats s = stats_;
  s.queued_events = events_.size();
  s.closed = closed_;
  return s;
}

void EventQueue::reset_history(std::string initial_state_json) {
  std::lock_guard<std::mutex> lock(mutex_);
  history_.reset(std::move(initial_state_json));
}

bool EventQueue::hand_over_history(std::string_view lang) {
  bool take_now = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    gone_ = false;
    drop_kept_queued();
    PageEvent replay{std::string(kPageReplayEvent), history_.replay_json(lang)};
    bytes_ += replay.name.size() + replay.payload_json.size();
    events_.push_front(std::move(replay));
    kept_.push_front(false);
    take_now = ready_ && !in_flight_;
  }
  // Dropping the recorded events may have made room.
  room_.notify_all();
  return take_now;
}

void EventQueue::drop_kept_queued() {
  std::deque<PageEvent> rest;
  std::deque<bool> rest_kept;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < events_.size(); ++i) {
    if (kept_[i]) continue;
    bytes += events_[i].name.size() + events_[i].payload_json.size();
    rest.push_back(std::move(events_[i]));
    rest_kept.push_back(false);
  }
  events_ = std::move(rest);
  kept_ = std::move(rest_kept);
  bytes_ = bytes;
}

std::deque<PageEvent> EventQueue::history() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return history_.events();
}

}  // namespace orvello
