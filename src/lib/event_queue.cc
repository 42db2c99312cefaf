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
    note_most();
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
    in_flight_give_back_.clear();
    in_flight_give_back_.reserve(events_.size());
    for (std::size_t i = 0; i < events_.size(); ++i) {
      // A record is never given back: a page loaded again is handed a fresh one.
      in_flight_give_back_.push_back(!kept_[i] && events_[i].name != kPageReplayEvent);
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

bool EventQueue::delivered(bool ran, std::vector<PageEvent> batch) {
  bool released = false;
  bool take_now = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    in_flight_ = false;
    if (!ran && !closed_) {
      // Sent since: the record of a page loaded again, which stays first. Without one, the batch's
      // document is gone, and sending to it again would only fail again: the queue waits for the next
      // document as it does for a lost page.
      const bool record_first = !events_.empty() && events_.front().name == kPageReplayEvent;
      if (!record_first && !gone_) {
        go_gone();
        released = true;
      }
      queue_unrun_again(std::move(batch), record_first);
    }
    in_flight_give_back_.clear();
    take_now = ready_ && !closed_ && !events_.empty();
  }
  if (released) room_.notify_all();
  return take_now;
}

void EventQueue::queue_unrun_again(std::vector<PageEvent> batch, bool record_first) {
  if (batch.size() != in_flight_give_back_.size()) return;
  std::size_t back = 0;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!in_flight_give_back_[i]) continue;
    bytes_ += batch[i].name.size() + batch[i].payload_json.size();
    if (back != i) batch[back] = std::move(batch[i]);
    ++back;
  }
  batch.resize(back);
  const std::size_t at = record_first ? 1 : 0;
  kept_.insert(kept_.begin() + at, back, false);
  events_.insert(events_.begin() + at, std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  trim_to_limits();
  note_most();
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
  trim_to_limits();
  note_most();
}

void EventQueue::trim_to_limits() {
  // The oldest go first, but neither a record waiting for its page nor an event it holds (pushed after
  // the record was handed over, so no record has it): the page could not get those again. One event
  // stays, however large.
  const auto over = [this] {
    return events_.size() > 1 && (events_.size() > limits_.max_events || bytes_ > limits_.max_bytes);
  };
  const auto droppable = [this](std::size_t i) { return !kept_[i] && events_[i].name != kPageReplayEvent; };
  const auto size_of = [this](std::size_t i) { return events_[i].name.size() + events_[i].payload_json.size(); };
  // The common case (a flood while the page is gone): the oldest, at the front.
  while (over() && droppable(0)) {
    bytes_ -= size_of(0);
    events_.pop_front();
    kept_.pop_front();
  }
  if (!over()) return;
  std::size_t count = events_.size();
  std::size_t out = 0;
  for (std::size_t i = 0; i < events_.size(); ++i) {
    if (count > 1 && (count > limits_.max_events || bytes_ > limits_.max_bytes) && droppable(i)) {
      bytes_ -= size_of(i);
      --count;
      continue;
    }
    if (out != i) {
      events_[out] = std::move(events_[i]);
      kept_[out] = kept_[i];
    }
    ++out;
  }
  events_.resize(out);
  kept_.resize(out);
}

void EventQueue::note_most() {
  if (events_.size() > stats_.most_events) stats_.most_events = events_.size();
  if (bytes_ > stats_.most_bytes) stats_.most_bytes = bytes_;
}

void EventQueue::go_gone() {
  ready_ = false;
  gone_ = true;
  // The record holds the kept ones for the next page; the rest wait for it.
  drop_kept_queued();
}

void EventQueue::set_page_gone() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    go_gone();
  }
  room_.notify_all();
}

void EventQueue::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    events_.clear();
    kept_.clear();
    in_flight_give_back_.clear();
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
