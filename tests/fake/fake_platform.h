// Recording fakes of the platform capabilities, for running the core without a window.
//
// FakeShell keeps the shell's main-thread contract: the thread that made it is its main thread (a test
// may name another with make_main_thread). Work posted there runs at once; work posted from any other
// thread waits until the test drains it on the main thread (drain_main, drain_main_until), and a worker
// in run_on_main_and_wait waits until then too. After end_main_loop queued and later work is dropped
// without running and waiters are let go. Menu operations are recorded at once on the caller's thread.
// Everything the core asks for is recorded under one mutex so tests can inspect it while workers are
// still running. FakeApp bundles one of each fake and hands out an AppHandle.
//
// Threading: every method may be called from any thread, except where noted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/app_handle.h"
#include "lib/page_history.h"

namespace orvello::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;  // compact JSON
};

class FakeShell : public Shell {
 public:
  void emit(const std::string& event, std::string payload_json) override;
  void reset_page_history(std::string initial_state_json) override;
  bool has_window() override;
  void window_request(WindowRequest request) override;
  bool post_to_main(std::function<void()> fn) override;
  void run_on_main_and_wait(std::function<void()> fn) override;
  bool is_main_thread() override;
  Status create_tray(const std::string& id, std::string_view png, const MenuModel& menu) override;
  bool has_tray() override;
  Status set_tray_menu(const MenuModel& menu, std::uint64_t revision) override;
  Status set_app_menu(const MenuModel& entries, std::uint64_t revision) override;
  void request_exit(int code) override;

  // Test controls and observations.
  void set_has_window(bool value);
  // The calling thread becomes the main thread.
  void make_main_thread();
  // Runs the work posted so far, in order; main thread only. Returns how many ran.
  int drain_main();
  // Drains posted work until pred holds or the time-out passes; main thread only. pred's last value.
  bool drain_main_until(const std::function<bool()>& pred,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Work posted from other threads that waits for the main thread.
  int pending_main_work() const;
  // Waits until at least `count` pieces of work wait for the main thread; false on time-out.
  bool wait_for_pending_main_work(int count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The main loop has ended: drops what waits and everything posted later.
  void end_main_loop();
  // Makes create_tray, set_tray_menu or set_app_menu fail with `error` from now on (nullopt: succeed
  // again); set_app_menu only after `successes_first` more calls have succeeded.
  void fail_create_tray(std::optional<std::string> error);
  void fail_set_tray_menu(std::optional<std::string> error);
  void fail_set_app_menu(std::optional<std::string> error, int successes_first = 0);
  // Runs `hook` once, on the caller's thread and holding nothing, at the start of the next set_tray_menu:
  // a test's way into the moment between a rebuild's reading of the state and its menu's arrival.
  void before_next_tray_menu(std::function<void()> hook);
  std::vector<RecordedEvent> events() const;
  std::vector<std::string> event_names() const;
  // The page's record as the real shell keeps it: every emitted event goes through a PageHistory.
  std::vector<RecordedEvent> page_history() const;
  // Waits until an event named `name` has been recorded `count` times; false on time-out.
  bool wait_for_event(const std::string& name, int count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  std::vector<WindowRequest> window_requests() const;
  std::optional<MenuModel> tray_menu() const;
  // The menu handed to the last create_tray, also when that call failed.
  std::optional<MenuModel> tray_menu_offered() const;
  std::optional<MenuModel> app_menu() const;
  int tray_menu_sets() const;
  int app_menu_sets() const;
  std::optional<int> exit_code() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::thread::id main_thread_ = std::this_thread::get_id();
  std::deque<std::function<void()>> main_work_;
  bool main_loop_ended_ = false;
  std::optional<std::string> create_tray_error_;
  std::optional<std::string> set_tray_menu_error_;
  std::optional<std::string> set_app_menu_error_;
  int set_app_menu_successes_first_ = 0;
  bool has_window_ = true;
  bool has_tray_ = false;
  std::vector<RecordedEvent> events_;
  PageHistory page_history_;
  std::vector<WindowRequest> window_requests_;
  std::optional<MenuModel> tray_menu_;
  std::optional<MenuModel> tray_menu_offered_;
  std::optional<MenuModel> app_menu_;
  int tray_menu_sets_ = 0;
  int app_menu_sets_ = 0;
  std::uint64_t tray_menu_revision_ = 0;
  std::uint64_t app_menu_revision_ = 0;
  std::function<void()> before_next_tray_menu_;
  std::optional<int> exit_code_;
};

class FakeDialogs : public Dialogs {
 public:
  struct Shown {
    std::string title;
    std::string text;
    bool confirmation;
  };
  void show_message(const std::string& title, const std::string& text) override;
  bool show_message_and_wait(const std::string& title, const std::string& text) override;
  bool confirm(const std::string& title, const std::string& text) override;

  // Answers for the next confirmations; an empty queue answers Cancel.
  void queue_answer(bool ok);
  // Whether the user dismisses the waiting messages (the default) or they go without him, as at the exit.
  void dismiss_waiting_messages(bool dismissed);
  std::vector<Shown> shown() const;
  // Waits until `count` dialogs have been shown and, for waiting messages, dismissed; false on time-out.
  bool wait_for_shown(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Runs on the caller's thread while a waiting message is up, before it is dismissed (without the
  // fake's lock held), so a test can see what had happened by then.
  void while_waiting(std::function<void()> fn);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t finished_ = 0;
  std::function<void()> while_waiting_;
  bool dismiss_waiting_ = true;
  std::deque<bool> answers_;
  std::vector<Shown> shown_;
};

class FakeOpener : public Opener {
 public:
  Status open_url(const std::string& url) override;
  Status open_path(const std::string& path) override;
  Status reveal(const std::string& path) override;

  void fail_with(std::optional<std::string> error);
  // Each entry is "<kind> <target>" with kind url, path or reveal.
  std::vector<std::string> opened() const;

 private:
  Status record(std::string entry);
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
  std::vector<std::string> opened_;
};

class FakeAutostart : public Autostart {
 public:
  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;

  void set_enabled(bool value);
  void fail_with(std::optional<std::string> error);
  bool enabled() const;

 private:
  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::optional<std::string> error_;
};

class FakeKeepAwake : public KeepAwake {
 public:
  Result<std::uint64_t> create_assertion(const std::string& reason) override;
  void release_assertion(std::uint64_t id) override;

  // From now on create and release do their work on `shell`'s main thread and wait for it, as the
  // desktop's session inhibitor does; a create that the ended main loop dropped fails.
  void work_on_main_thread_of(Shell* shell);
  int held() const;
  int created() const;
  std::vector<std::string> reasons() const;

 private:
  Result<std::uint64_t> create_now(const std::string& reason);
  void release_now(std::uint64_t id);

  Shell* main_shell_ = nullptr;  // set before use, then read only
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::vector<std::uint64_t> held_;
  std::vector<std::string> reasons_;
};

class FakeBrowserLookup : public BrowserLookup {
 public:
  std::optional<std::string> find(BrowserKind kind) override;
  Status open_with(const std::string& location, const std::string& url) override;

  void set_location(BrowserKind kind, std::optional<std::string> location);
  // Each entry is "<location> <url>".
  std::vector<std::string> started() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> chrome_;
  std::optional<std::string> edge_;
  std::vector<std::string> started_;
};

struct FakeApp {
  FakeShell shell;
  FakeDialogs dialogs;
  FakeOpener opener;
  FakeAutostart autostart;
  FakeKeepAwake keep_awake;
  FakeBrowserLookup browsers;

  AppHandle handle() {
    return AppHandle{&shell, &dialogs, &opener, &autostart, &keep_awake, &browsers};
  }
};

}  // namespace orvello::testing
