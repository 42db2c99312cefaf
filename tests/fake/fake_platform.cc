/*
 * Recording fakes of the platform interfaces, each guarding its state with its own mutex, and
 * where tests wait, a condition variable. Interface methods record the call or fail with an
 * injected error, test controls prime errors, answers and hooks, and getters copy state out under
 * the lock. FakeShell's main-thread queue moves work from post_to_main to drain_main, which runs a
 * swapped-out batch without the lock. end_main_loop discards the queue, and the discarded
 * closures' captures release run_on_main_and_wait callers. FakeKeepAwake sends its work through a
 * Shell's run_on_main_and_wait once work_on_main_thread_of has named one.
 */
#include "fake_platform.h"

#include <algorithm>
#include <future>
#include <memory>

namespace orvello::testing {

// Every notify happens with the lock held: a waiter that sees its condition may destroy the fake as soon
// as it has the lock, and a notify after the unlock would then touch a freed condition variable.
void FakeShell::emit(const std::string& event, std::string payload_json) {
  std::lock_guard<std::mutex> lock(mutex_);
  (void)page_history_.record(PageEvent{event, payload_json});
  events_.push_back({event, std::move(payload_json)});
  changed_.notify_all();
}

void FakeShell::reset_page_history(std::string initial_state_json) {
  std::lock_guard<std::mutex> lock(mutex_);
  page_history_.reset(std::move(initial_state_json));
}

std::vector<RecordedEvent> FakeShell::page_history() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const PageEvent& e : page_history_.events()) out.push_back({e.name, e.payload_json});
  return out;
}

bool FakeShell::has_window() {
  std::lock_guard<std::mutex> lock(mutex_);
  return has_window_;
}

void FakeShell::window_request(WindowRequest request) {
  std::lock_guard<std::mutex> lock(mutex_);
  // While set_has_window(false) holds, requests are dropped silently rather than queued.
  if (has_window_) window_requests_.push_back(request);
}

bool FakeShell::is_main_thread() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Read under the lock because make_main_thread may change main_thread_ from another thread.
  return std::this_thread::get_id() == main_thread_;
}

bool FakeShell::post_to_main(std::function<void()> fn) {
  // On the main thread the work runs inline and reports true even after end_main_loop.
  if (is_main_thread()) {
    fn();
    return true;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // fn is destroyed unrun when this returns; false tells the caller it will never run.
  if (main_loop_ended_) return false;
  main_work_.push_back(std::move(fn));
  // Wakes drain_main_until's short wait and wait_for_pending_main_work.
  changed_.notify_all();
  return true;
}

void FakeShell::run_on_main_and_wait(std::function<void()> fn) {
  if (is_main_thread()) {
    fn();
    return;
  }
  // Settled by the work when it runs, or with "not run" when the work is dropped unrun.
  struct Done {
    std::promise<void> promise;
    // Whichever owner drops last settles the promise: the posted closure after fn ran, or the
    // deque that discards it unrun.
    ~Done() { promise.set_value(); }
  };
  auto done = std::make_shared<Done>();
  std::future<void> finished = done->promise.get_future();
  // The ignored false from post_to_main needs no handling: the closure, and with it the last Done,
  // is destroyed inside that call, so the wait below returns at once.
  post_to_main([fn = std::move(fn), done] { fn(); });
  // Without this reset the local owner would keep the promise unsettled and the wait below would
  // never return.
  done.reset();
  finished.wait();
}

void FakeShell::make_main_thread() {
  std::lock_guard<std::mutex> lock(mutex_);
  main_thread_ = std::this_thread::get_id();
}

int FakeShell::drain_main() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Off the main thread nothing runs and the queue is left as it is.
    if (std::this_thread::get_id() != main_thread_) return 0;
    // Taking the whole queue lets each fn run without the lock, so work may post more or call back
    // into the fake; work posted meanwhile waits for the next drain.
    batch.swap(main_work_);
  }
  for (std::function<void()>& fn : batch) {
    fn();
    // Destroying each closure right after it runs releases its run_on_main_and_wait caller then,
    // not after the whole batch.
    fn = nullptr;
  }
  return static_cast<int>(batch.size());
}

bool FakeShell::drain_main_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    drain_main();
    if (pred()) return true;
    // One last check after the deadline, so a pred that became true late still counts.
    if (std::chrono::steady_clock::now() > deadline) return pred();
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns at once if work is already queued; otherwise the 5 ms cap re-checks pred even when
    // nothing notifies.
    changed_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !main_work_.empty(); });
  }
}

int FakeShell::pending_main_work() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(main_work_.size());
}

bool FakeShell::wait_for_pending_main_work(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts only work still queued: with count 2, one item posted and one already drained, this
  // keeps waiting.
  return changed_.wait_for(lock, timeout, [&] { return static_cast<int>(main_work_.size()) >= count; });
}

void FakeShell::end_main_loop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before unlocking so any later post_to_main returns false instead of queueing.
    main_loop_ended_ = true;
    dropped.swap(main_work_);
  }
  // Destroyed outside the lock: waiters are released from here.
}

void FakeShell::fail_create_tray(std::optional<std::string> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  create_tray_error_ = std::move(error);
}

void FakeShell::fail_set_tray_menu(std::optional<std::string> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  set_tray_menu_error_ = std::move(error);
}

void FakeShell::fail_set_app_menu(std::optional<std::string> error, int successes_first) {
  std::lock_guard<std::mutex> lock(mutex_);
  set_app_menu_error_ = std::move(error);
  set_app_menu_successes_first_ = successes_first;
}

Status FakeShell::create_tray(const std::string& /*id*/, std::string_view png, const MenuModel& menu) {
  // An empty image fails before anything is recorded, not even tray_menu_offered.
  if (png.empty()) return make_error("tray icon image is empty");
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded before the error check, so a failed create still shows what it was offered.
  tray_menu_offered_ = menu;
  if (create_tray_error_) return make_error(*create_tray_error_);
  has_tray_ = true;
  tray_menu_ = menu;
  // A successful create counts as one tray menu set.
  ++tray_menu_sets_;
  return Status::Ok();
}

bool FakeShell::has_tray() {
  std::lock_guard<std::mutex> lock(mutex_);
  return has_tray_;
}

Status FakeShell::set_tray_menu(const MenuModel& menu, std::uint64_t revision) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping empties the slot, so the hook runs once, and it runs outside the lock so it may
    // call back into the fake.
    hook.swap(before_next_tray_menu_);
  }
  if (hook) hook();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!has_tray_) return make_error("no tray icon");
  if (set_tray_menu_error_) return make_error(*set_tray_menu_error_);
  // A revision older than the last applied one succeeds without effect; an equal one is applied.
  // With 5 applied, 4 returns Ok with no change and 5 replaces the menu and bumps the count.
  if (revision < tray_menu_revision_) return Status::Ok();
  tray_menu_revision_ = revision;
  tray_menu_ = menu;
  ++tray_menu_sets_;
  return Status::Ok();
}

Status FakeShell::set_app_menu(const MenuModel& entries, std::uint64_t revision) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Decrements only while an error is set. With successes_first 2, calls see 2 and 1 and pass; the
  // third sees 0 and fails, as does every later one.
  if (set_app_menu_error_ && set_app_menu_successes_first_-- <= 0) return make_error(*set_app_menu_error_);
  // Same stale-revision rule as set_tray_menu.
  if (revision < app_menu_revision_) return Status::Ok();
  app_menu_revision_ = revision;
  app_menu_ = entries;
  ++app_menu_sets_;
  return Status::Ok();
}

void FakeShell::before_next_tray_menu(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  before_next_tray_menu_ = std::move(hook);
}

void FakeShell::request_exit(int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  exit_code_ = code;
}

void FakeShell::set_has_window(bool value) {
  std::lock_guard<std::mutex> lock(mutex_);
  has_window_ = value;
}

std::vector<RecordedEvent> FakeShell::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<std::string> FakeShell::event_names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const RecordedEvent& e : events_) names.push_back(e.name);
  return names;
}

bool FakeShell::wait_for_event(const std::string& name, int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return std::count_if(events_.begin(), events_.end(), [&](const RecordedEvent& e) { return e.name == name; }) >=
           count;
  });
}

std::vector<WindowRequest> FakeShell::window_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return window_requests_;
}

std::optional<MenuModel> FakeShell::tray_menu() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tray_menu_;
}

std::optional<MenuModel> FakeShell::tray_menu_offered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tray_menu_offered_;
}

std::optional<MenuModel> FakeShell::app_menu() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return app_menu_;
}

int FakeShell::tray_menu_sets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tray_menu_sets_;
}

int FakeShell::app_menu_sets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return app_menu_sets_;
}

std::optional<int> FakeShell::exit_code() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exit_code_;
}

void FakeShell::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
  // A fresh PageHistory also drops the state given to reset_page_history; menus, revisions,
  // injected errors and queued work stay.
  page_history_ = PageHistory();
  window_requests_.clear();
  tray_menu_sets_ = 0;
  app_menu_sets_ = 0;
  exit_code_.reset();
}

// As in FakeShell, notified with the lock held, so that a waiter may destroy the fake when it wakes.
void FakeDialogs::show_message(const std::string& title, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  shown_.push_back({title, text, false});
  // A plain message counts as finished at once; show_message_and_wait counts only after its hook.
  ++finished_;
  changed_.notify_all();
}

void FakeDialogs::dismiss_waiting_messages(bool dismissed) {
  std::lock_guard<std::mutex> lock(mutex_);
  dismiss_waiting_ = dismissed;
}

bool FakeDialogs::show_message_and_wait(const std::string& title, const std::string& text) {
  std::function<void()> hook;
  bool dismissed = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back({title, text, false});
    // Copied, not taken, so the hook runs for every waiting message until replaced.
    hook = while_waiting_;
    dismissed = dismiss_waiting_;
  }
  if (hook) hook();
  std::lock_guard<std::mutex> lock(mutex_);
  ++finished_;
  changed_.notify_all();
  // Returns the flag as read when the message went up, so the hook changing it affects only later
  // messages.
  return dismissed;
}

bool FakeDialogs::wait_for_shown(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return finished_ >= count; });
}

void FakeDialogs::while_waiting(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  while_waiting_ = std::move(fn);
}

bool FakeDialogs::confirm(const std::string& title, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  shown_.push_back({title, text, true});
  ++finished_;
  bool answer = false;
  if (!answers_.empty()) {
    // Answers are used in queue order; an empty queue answers false.
    answer = answers_.front();
    answers_.pop_front();
  }
  changed_.notify_all();
  return answer;
}

void FakeDialogs::queue_answer(bool ok) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(ok);
}

std::vector<FakeDialogs::Shown> FakeDialogs::shown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_;
}

Status FakeOpener::record(std::string entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A failing call records nothing, so opened() lists only successes.
  if (error_) return make_error(*error_);
  opened_.push_back(std::move(entry));
  return Status::Ok();
}

Status FakeOpener::open_url(const std::string& url) { return record("url " + url); }
Status FakeOpener::open_path(const std::string& path) { return record("path " + path); }
Status FakeOpener::reveal(const std::string& path) { return record("reveal " + path); }

void FakeOpener::fail_with(std::optional<std::string> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  error_ = std::move(error);
}

std::vector<std::string> FakeOpener::opened() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_;
}

Result<bool> FakeAutostart::is_enabled() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (error_) return make_error(*error_);
  // enable, disable and is_enabled share one injected error; set_enabled bypasses it.
  return enabled_;
}

Status FakeAutostart::enable() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (error_) return make_error(*error_);
  enabled_ = true;
  return Status::Ok();
}

Status FakeAutostart::disable() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (error_) return make_error(*error_);
  enabled_ = false;
  return Status::Ok();
}

void FakeAutostart::set_enabled(bool value) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = value;
}

void FakeAutostart::fail_with(std::optional<std::string> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  error_ = std::move(error);
}

bool FakeAutostart::enabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

void FakeKeepAwake::work_on_main_thread_of(Shell* shell) { main_shell_ = shell; }

Result<std::uint64_t> FakeKeepAwake::create_assertion(const std::string& reason) {
  // Without a shell the work runs on the caller's thread.
  if (main_shell_ == nullptr) return create_now(reason);
  // Stays this error if the main loop drops the work; capturing by reference holds because
  // run_on_main_and_wait returns only after the work ran or was destroyed.
  Result<std::uint64_t> made = make_error("the main loop has ended");
  main_shell_->run_on_main_and_wait([&] { made = create_now(reason); });
  return made;
}

void FakeKeepAwake::release_assertion(std::uint64_t id) {
  if (main_shell_ == nullptr) return release_now(id);
  // When the ended loop drops it, the release silently does nothing.
  main_shell_->run_on_main_and_wait([&] { release_now(id); });
}

Result<std::uint64_t> FakeKeepAwake::create_now(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  reasons_.push_back(reason);
  held_.push_back(next_id_);
  // Ids start at 1 and are never reused.
  return next_id_++;
}

void FakeKeepAwake::release_now(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Releasing an unknown id changes nothing.
  held_.erase(std::remove(held_.begin(), held_.end(), id), held_.end());
}

int FakeKeepAwake::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(held_.size());
}

int FakeKeepAwake::created() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts every create, including released ones.
  return static_cast<int>(reasons_.size());
}

std::vector<std::string> FakeKeepAwake::reasons() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reasons_;
}

std::optional<std::string> FakeBrowserLookup::find(BrowserKind kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Any kind other than Chrome reads edge_.
  return kind == BrowserKind::Chrome ? chrome_ : edge_;
}

Status FakeBrowserLookup::open_with(const std::string& location, const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Always succeeds, whether or not a location was set.
  started_.push_back(location + " " + url);
  return Status::Ok();
}

void FakeBrowserLookup::set_location(BrowserKind kind, std::optional<std::string> location) {
  std::lock_guard<std::mutex> lock(mutex_);
  (kind == BrowserKind::Chrome ? chrome_ : edge_) = std::move(location);
}

std::vector<std::string> FakeBrowserLookup::started() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

}  // namespace orvello::testing
