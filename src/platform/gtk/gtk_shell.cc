#include "platform/gtk/gtk_shell.h"

#include <utility>

#include "lib/first_screen.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/startup_trace.h"
#include "platform/gtk/window_activation.h"

namespace orvello::gtk {
namespace {

constexpr int kWindowIconSize = 32;
// How long after the page's first screen the tray icon is made: time for the frame that shows it.
constexpr guint kTrayPublishDelayMs = 250;

void set_window_icon(GtkWindow* window, std::string_view rgba) {
  if (rgba.size() != static_cast<std::size_t>(kWindowIconSize * kWindowIconSize * 4)) return;
  GBytes* bytes = g_bytes_new_static(rgba.data(), rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                                              kWindowIconSize, kWindowIconSize * 4);
  g_bytes_unref(bytes);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

}  // namespace

GtkShell::GtkShell(GtkApplication* app, MenuActivated on_menu)
    : app_(app), tray_(on_menu, [this](bool shown) { on_tray_shown_changed(shown); }), menu_bar_(on_menu) {}

GtkShell::~GtkShell() {
  if (publish_source_ != 0) g_source_remove(publish_source_);
  page_events_->close();
  page_events_->detach();
  if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
}

GtkWindow* GtkShell::create_main_window(const AppContext& context, WebViewOptions web_options) {
  web_view_ = std::make_unique<AppWebView>(std::move(web_options));
  trace_startup_step("view");
  // The web process starts with the load, and it takes longer to come up than the window takes to be
  // built around the view, so the load is asked for first. The events follow the view from here on.
  page_events_->attach(web_view_.get());
  web_view_->load_page(context.window.page);
  trace_startup_step("load-started");

  GtkWidget* widget = gtk_application_window_new(app_);
  window_ = GTK_WINDOW(widget);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(widget), FALSE);
  // The title names the window for the desktop (task switcher, window list); a header bar with an empty
  // custom title keeps the decorations but draws no title text. The title is set after the header bar:
  // gtk_window_set_titlebar copies the bar's own (empty) title into the window's.
  GtkWidget* header = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(header), gtk_label_new(nullptr));
  gtk_window_set_titlebar(window_, header);
  gtk_window_set_title(window_, context.window.title.c_str());
  gtk_window_set_resizable(window_, context.window.resizable ? TRUE : FALSE);
  set_window_icon(window_, context.window_icon_rgba);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* menu_bar = menu_bar_.widget();
  gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
  GtkWidget* view = GTK_WIDGET(web_view_->view());
  gtk_widget_set_hexpand(view, TRUE);
  gtk_widget_set_vexpand(view, TRUE);
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(widget), box);

  // The configured size is the page's. GTK's default size already leaves out the title bar, so only the
  // menu bar above the page is added.
  gtk_widget_show_all(header);
  gtk_widget_show_all(box);
  int menu_height = 0;
  gtk_widget_get_preferred_height(menu_bar, nullptr, &menu_height);
  gtk_window_set_default_size(window_, static_cast<int>(context.window.width),
                              static_cast<int>(context.window.height) + menu_height);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_window_destroyed), this);
  g_signal_connect(widget, "notify::is-active", G_CALLBACK(on_window_active), this);

  g_log("orvello", G_LOG_LEVEL_DEBUG, "a tray host shows the tray icon: %s", tray_.shown() ? "yes" : "no");

  window_exists_.store(true);
  if (context.window.visible) {
    gtk_widget_show(widget);
    if (context.window.focused) gtk_window_present(window_);
  }
  return window_;
}

void GtkShell::on_window_destroyed(GtkWidget* /*widget*/, gpointer data) noexcept {
  auto* self = static_cast<GtkShell*>(data);
  self->window_exists_.store(false);
  self->window_ = nullptr;
  self->page_events_->close();
  self->page_events_->detach();
}

bool GtkShell::window_visible() const {
  if (window_ == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window_))) return false;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  return surface == nullptr || (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) == 0;
}

void GtkShell::set_activation_token(std::string token) { activation_token_ = std::move(token); }

bool GtkShell::tray_host_shown() const { return tray_.shown(); }

void GtkShell::on_tray_shown_changed(bool shown) {
  g_log("orvello", G_LOG_LEVEL_DEBUG, "a tray host shows the tray icon: %s", shown ? "yes" : "no");
  if (shown || window_ == nullptr || gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  // The window was closed while the icon led back to it; with the icon gone it waits in the task list.
  gtk_window_iconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  minimised_on_close_ = true;
}

void GtkShell::on_window_active(GObject* window, GParamSpec* /*spec*/, gpointer data) noexcept {
  // An active window is not minimised: the user has brought it back through the desktop.
  if (gtk_window_is_active(GTK_WINDOW(window))) static_cast<GtkShell*>(data)->minimised_on_close_ = false;
}

std::optional<int> GtkShell::requested_exit_code() const {
  if (!exit_requested_.load()) return std::nullopt;
  return exit_code_.load();
}

void GtkShell::emit(const std::string& event, std::string payload_json) {
  page_events_->send(event, std::move(payload_json));
}

void GtkShell::reset_page_history(std::string initial_state_json) {
  page_events_->reset_history(std::move(initial_state_json));
}

void GtkShell::close_events() { page_events_->close(); }

void GtkShell::remove_tray_files() {
  if (publish_source_ != 0) g_source_remove(publish_source_);
  publish_source_ = 0;
}

bool GtkShell::has_window() { return window_exists_.load(); }

void GtkShell::window_request(WindowRequest request) {
  gtk::post_to_main([this, request] { apply(request); });
}

void GtkShell::apply(WindowRequest request) {
  if (window_ == nullptr) return;
  switch (request) {
    case WindowRequest::Unminimize:
      unminimise_window(window_, std::exchange(minimised_on_close_, false));
      break;
    case WindowRequest::Show:
      gtk_widget_show(GTK_WIDGET(window_));
      break;
    case WindowRequest::Hide:
      if (tray_host_shown()) {
        g_log("orvello", G_LOG_LEVEL_DEBUG, "the window closed: hidden");
        gtk_widget_hide(GTK_WIDGET(window_));
      } else {
        g_log("orvello", G_LOG_LEVEL_DEBUG, "the window closed: minimised (no tray host shows the icon)");
        gtk_window_iconify(window_);
        minimised_on_close_ = true;
      }
      break;
    case WindowRequest::Focus:
      present_window(window_, std::exchange(activation_token_, std::string()));
      break;
  }
}

bool GtkShell::post_to_main(std::function<void()> fn) { return gtk::post_to_main(std::move(fn)); }

void GtkShell::run_on_main_and_wait(std::function<void()> fn) { (void)gtk::run_on_main_and_wait(std::move(fn)); }

bool GtkShell::is_main_thread() { return gtk::is_main_thread(); }

Status GtkShell::on_main(const char* what, const std::function<Status()>& op) {
  Status done = Status::Ok();
  if (!gtk::run_on_main_and_wait([&] { done = op(); })) {
    return make_error(std::string(what) + ": the main loop has ended");
  }
  return done;
}

Status GtkShell::create_tray(const std::string& id, std::string_view png, const MenuModel& menu) {
  Status made = on_main("the tray icon was not created", [&] { return tray_.prepare(id, png, menu); });
  trace_startup_step("tray");
  if (!made.ok()) return made;
  tray_exists_.store(true);
  // Making the indicator, exporting its menu and (without a panel host) its status-icon fallback's
  // reload of the icon theme cost the main thread tens of milliseconds while it serves the page's first
  // load; the icon waits until the page has shown its first screen and a frame has been drawn after it.
  run_after_first_screen([this] {
    gtk::post_to_main([this] {
      publish_source_ = g_timeout_add_full(G_PRIORITY_LOW, kTrayPublishDelayMs, on_publish_tray, this, nullptr);
    });
  });
  return made;
}

gboolean GtkShell::on_publish_tray(gpointer data) noexcept {
  auto* self = static_cast<GtkShell*>(data);
  self->publish_source_ = 0;
  try {
    GDBusConnection* bus =
        self->app_ != nullptr ? g_application_get_dbus_connection(G_APPLICATION(self->app_)) : nullptr;
    if (Status shown = self->tray_.publish(bus); !shown.ok()) {
      g_log("orvello", G_LOG_LEVEL_WARNING, "the tray icon is not shown: %s", shown.error().c_str());
    }
  } catch (...) {
  }
  trace_startup_step("tray-shown");
  return G_SOURCE_REMOVE;
}

bool GtkShell::has_tray() { return tray_exists_.load(); }

Status GtkShell::set_tray_menu(const MenuModel& menu, std::uint64_t revision) {
  return on_main("the tray menu was not set", [&] {
    if (revision < tray_menu_revision_) return Status::Ok();
    Status set = tray_.set_menu(menu);
    if (set.ok()) tray_menu_revision_ = revision;
    return set;
  });
}

Status GtkShell::set_app_menu(const MenuModel& entries, std::uint64_t revision) {
  return on_main("the application menu was not set", [&] {
    if (revision < app_menu_revision_) return Status::Ok();
    Status set = menu_bar_.set_entries(entries);
    if (set.ok()) app_menu_revision_ = revision;
    return set;
  });
}

void GtkShell::request_exit(int code) {
  exit_code_.store(code);
  exit_requested_.store(true);
  // Nothing waits for a page that is going away.
  page_events_->close();
  GApplication* app = G_APPLICATION(app_);
  gtk::post_to_main([app] { g_application_quit(app); });
}

}  // namespace orvello::gtk
