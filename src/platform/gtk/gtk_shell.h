// GtkShell: the Shell of the desktop build — window "main" (a GtkApplicationWindow holding the
// application menu bar above the launcher's web view), the tray icon and the exit request.
//
// Closing the window hides it only while a tray host shows the launcher's own tray icon (GtkTray::shown:
// its item registered with a watcher that has a host, or its status icon embedded in an XEmbed tray),
// since the icon is then the way back to it. Otherwise (the icon not published yet, not on the bus, on
// no panel) a hidden window could be found by nobody: the Hide request then minimises it instead, so that
// it stays in the desktop's task list and overview, and a window hidden earlier is shown minimised when
// the icon leaves the panel. Unminimize, Show and Focus bring
// a minimised window back as they bring back a hidden one; on Wayland, where a client cannot unminimise
// its window, Unminimize maps a window minimised by a close afresh. (A compositor that has no minimised
// state, such as sway, leaves the window where it is.)
//
// The tray icon exists for the core from create_tray on (its image checked, its files written, its menu
// kept up to date), but it appears on the panel only a moment after the page's first screen (see
// lib/first_screen.h): making the indicator is work the first screen does not need.
//
// Threading: the Shell methods follow shell.h (any thread; window requests are posted to the main loop
// without waiting, menu operations wait for the main thread). Events go through PageEvents: in order, in
// batches, and a sender other than the main thread waits while the page is behind (until close_events). create_main_window, window() and
// web_view() are main thread only.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "lib/app_context.h"
#include "platform/gtk/gtk_menus.h"
#include "platform/gtk/gtk_webview.h"
#include "platform/gtk/page_events.h"
#include "platform/shell.h"

namespace orvello::gtk {

class GtkShell : public Shell {
 public:
  // on_menu receives the id of every activated item of either menu. Call after GTK is initialised.
  GtkShell(GtkApplication* app, MenuActivated on_menu);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Creates window "main" as the context describes it, shown and focused, and starts loading its page
  // as soon as its web view exists, before the window around it is built.
  GtkWindow* create_main_window(const AppContext& context, WebViewOptions web_options);
  GtkWindow* window() const { return window_; }
  AppWebView* web_view() const { return web_view_.get(); }
  // Whether the window is shown and not minimised.
  bool window_visible() const;
  // Whether a tray host shows the tray icon now (false before it is published).
  bool tray_host_shown() const;
  // The activation token (Wayland) or startup id (X11) of a launch handed over to this instance, for the
  // next Focus request: the desktop lets a window come forward over another only with the token of the
  // user's action that asked for it. An empty token clears it. Main thread only.
  void set_activation_token(std::string token);

  // The code given to request_exit, if it was called.
  std::optional<int> requested_exit_code() const;

  // Cancels a publish of the tray icon still to come; for the exit, which runs no destructors. Main thread.
  void remove_tray_files();

  // Ends event delivery for good: senders waiting for the page are released and later events dropped.
  // Called when the main loop has ended; request_exit and the window's end do the same.
  void close_events();
  const std::shared_ptr<PageEvents>& page_events() const { return page_events_; }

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
  // For inspection: the tray and the menu bar. Main thread only.
  const GtkTray& tray() const { return tray_; }
  GtkAppMenuBar& menu_bar() { return menu_bar_; }
  void request_exit(int code) override;

 private:
  static void on_window_destroyed(GtkWidget* widget, gpointer self) noexcept;
  static void on_window_active(GObject* window, GParamSpec* spec, gpointer self) noexcept;
  static gboolean on_publish_tray(gpointer self) noexcept;
  // Runs op on the main thread and waits for its result; an error naming `what` when the main loop has
  // ended before it could run.
  static Status on_main(const char* what, const std::function<Status()>& op);
  void apply(WindowRequest request);
  void on_tray_shown_changed(bool shown);

  GtkApplication* app_;
  GtkTray tray_;
  GtkAppMenuBar menu_bar_;
  GtkWindow* window_ = nullptr;  // main thread only
  // The revisions of the menus shown; main thread only.
  std::uint64_t tray_menu_revision_ = 0;
  std::uint64_t app_menu_revision_ = 0;
  std::unique_ptr<AppWebView> web_view_;
  std::string activation_token_;                   // main thread only
  // Whether the window was minimised by a close (or shown minimised when the hosts went) and has not
  // been active since; main thread only.
  bool minimised_on_close_ = false;
  std::shared_ptr<PageEvents> page_events_ = PageEvents::create();
  std::atomic<bool> window_exists_{false};
  std::atomic<bool> tray_exists_{false};
  guint publish_source_ = 0;  // the timer that makes the tray's indicator; main thread only
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_code_{0};
};

}  // namespace orvello::gtk
