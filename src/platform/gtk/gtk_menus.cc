#include "platform/gtk/gtk_menus.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "platform/gtk/tray_icon_contrast.h"

namespace orvello::gtk {
namespace {

constexpr char kIdKey[] = "orvello-menu-id";
constexpr char kIconName[] = "orvello-tray-symbolic";
constexpr std::string_view kThemeIndex =
    "[Icon Theme]\nName=Hicolor\nDirectories=symbolic/apps,scalable/apps\n\n"
    "[symbolic/apps]\nContext=Applications\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n\n"
    "[scalable/apps]\nContext=Applications\nSize=128\nMinSize=1\nMaxSize=512\nType=Scalable\n";

using SharedCallback = std::shared_ptr<const MenuActivated>;

void on_item_activate(GtkMenuItem* item, gpointer data) noexcept {
  try {
    // GTK never activates a disabled item itself, but the exported tray menu passes on a click it is
    // sent for any item; a disabled entry must do nothing either way.
    if (!gtk_widget_is_sensitive(GTK_WIDGET(item))) return;
    const auto& callback = *static_cast<SharedCallback*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
    if (callback && *callback && id) (*callback)(id);
  } catch (...) {
    // A menu handler's failure stays with the handler; GTK gets nothing thrown at it.
  }
}

void free_callback(gpointer data, GClosure*) noexcept { delete static_cast<SharedCallback*>(data); }

void append_entries(GtkMenuShell* shell, const MenuModel& entries, const SharedCallback& callback) {
  for (const MenuEntry& entry : entries) {
    GtkWidget* item = nullptr;
    switch (entry.kind) {
      case MenuEntry::Kind::Separator:
        item = gtk_separator_menu_item_new();
        break;
      case MenuEntry::Kind::Submenu: {
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        GtkWidget* submenu = gtk_menu_new();
        append_entries(GTK_MENU_SHELL(submenu), entry.children, callback);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
        break;
      }
      case MenuEntry::Kind::Check:
        item = gtk_check_menu_item_new_with_label(entry.text.c_str());
        // Setting the state emits "activate"; it happens before the handler is connected so that only
        // the user's choice reaches the callback.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        break;
      case MenuEntry::Kind::Item:
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        break;
    }
    if (entry.kind == MenuEntry::Kind::Item || entry.kind == MenuEntry::Kind::Check) {
      g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(entry.id.c_str()), g_free);
      // Each connection holds the callback, so items outliving their menu object stay safe.
      g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), new SharedCallback(callback),
                            free_callback, GConnectFlags(0));
    }
    gtk_widget_set_sensitive(item, entry.enabled);
    gtk_menu_shell_append(shell, item);
  }
}

std::string error_text(GError* error, const char* fallback) {
  std::string text = error ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

// Decodes the whole image, so that a truncated or foreign file is refused before anything is made.
Status check_png(std::string_view png) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (!loader) return make_error("Tray icon: " + error_text(error, "no PNG loader"));
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error);
  // close is needed in every case to end the loader; its error only matters after a good write.
  GError* close_error = nullptr;
  const bool closed = gdk_pixbuf_loader_close(loader, ok ? &close_error : nullptr);
  if (ok && !closed) {
    ok = false;
    error = close_error;
  }
  if (ok && !gdk_pixbuf_loader_get_pixbuf(loader)) ok = false;
  g_object_unref(loader);
  if (!ok) return make_error("Tray icon: " + error_text(error, "the image does not decode"));
  return Status::Ok();
}

// A fresh folder only we can enter: under XDG_RUNTIME_DIR when it is set, else the temporary directory.
// mkdtemp picks an unused random name and creates it 0700, so nothing placed there beforehand is used.
Result<std::string> make_private_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    std::string path = std::string(runtime) + "/orvello-tray-XXXXXX";
    if (g_mkdtemp_full(path.data(), 0700)) return path;
  }
  GError* error = nullptr;
  gchar* dir = g_dir_make_tmp("orvello-tray-XXXXXX", &error);
  if (!dir) return make_error("Tray icon: " + error_text(error, "cannot create a folder"));
  std::string path = dir;
  g_free(dir);
  return path;
}

Status write_new_file(const std::string& path, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) return make_error("Tray icon: " + ec.message());
  GError* error = nullptr;
  if (!g_file_set_contents_full(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                                G_FILE_SET_CONTENTS_NONE, 0600, &error)) {
    return make_error("Tray icon: " + error_text(error, "cannot write the image"));
  }
  return Status::Ok();
}

// The indicator's fallback to a GtkStatusIcon (taken while no StatusNotifier watcher is on the bus)
// looks for its icon folder in the default icon theme's search path with a loop that, when the folder is
// not there yet, reads on past the path list's terminating NULL until it meets a non-NULL word before
// appending the folder: an invalid read on every such start, a crash when the memory after the list is
// zero up to an unmapped page. With the folder already in the list the loop stops on it. So the folder
// goes in before the indicator exists, and out again once the indicator is disposed (its status icon and
// fallback timer go in its dispose), by a weak reference on it.
void add_to_default_theme(const std::string& dir) {
  if (GtkIconTheme* theme = gtk_icon_theme_get_default()) gtk_icon_theme_append_search_path(theme, dir.c_str());
}

void remove_from_default_theme(const char* dir) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return;
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  std::vector<const gchar*> kept;
  for (gint i = 0; i < count; ++i) {
    if (g_strcmp0(paths[i], dir) != 0) kept.push_back(paths[i]);
  }
  if (kept.size() != static_cast<std::size_t>(count)) {
    gtk_icon_theme_set_search_path(theme, kept.data(), static_cast<gint>(kept.size()));
  }
  g_strfreev(paths);
}

void on_indicator_disposed(gpointer dir, GObject*) noexcept {
  remove_from_default_theme(static_cast<const char*>(dir));
  g_free(dir);
}

}  // namespace

const char* menu_item_id(GtkWidget* item) {
  return item ? static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey)) : nullptr;
}

GtkWidget* build_gtk_menu(const MenuModel& entries, const MenuActivated& on_activate) {
  GtkWidget* menu = gtk_menu_new();
  append_entries(GTK_MENU_SHELL(menu), entries, std::make_shared<const MenuActivated>(on_activate));
  gtk_widget_show_all(menu);
  return menu;
}

// --- GtkTray ---

struct GtkTray::Impl {
  SharedCallback on_activate;
  AppIndicator* indicator = nullptr;
  std::string icon_dir;
  std::string id;
  // The menu the indicator gets when it is made: the first one, or the last given before.
  MenuModel next_menu;
  // A StatusNotifier watcher can own its bus name a moment before it serves its object (a panel host
  // that starts or restarts): the indicator's registration then fails, and it stays on its fallback
  // without trying again. So while a watcher is on the bus, it is asked, a few times with growing pauses,
  // whether it lists this item, and when it does not, the indicator is made to register again. (Some
  // watchers list an item although they answered its registration with an error, so the answer of the
  // registration alone does not tell; asking keeps the item from being listed twice.)
  GDBusConnection* watcher_bus = nullptr;
  guint watcher_watch = 0;
  guint retry_source = 0;
  GCancellable* pending = nullptr;
  int checks_left = 0;
  guint pause_ms = 0;

  void cancel_checks() {
    if (retry_source != 0) g_source_remove(retry_source);
    retry_source = 0;
    if (pending) {
      g_cancellable_cancel(pending);
      g_object_unref(pending);
      pending = nullptr;
    }
  }
  void schedule_check() {
    if (checks_left <= 0 || retry_source != 0 || pending) return;
    retry_source = g_timeout_add(pause_ms, on_check, this);
  }
  static gboolean on_check(gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    self->retry_source = 0;
    if (!self->indicator || !self->watcher_bus) return G_SOURCE_REMOVE;
    --self->checks_left;
    self->pause_ms *= 2;
    self->pending = g_cancellable_new();
    g_dbus_connection_call(self->watcher_bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, self->pending, on_listed, self);
    return G_SOURCE_REMOVE;
  }
  // Whether the watcher's list names this connection; items are listed as "<bus name><object path>" or
  // as the bus name alone.
  static bool lists_us(GVariant* reply, const char* own_name) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    bool found = false;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
      const std::string_view own(own_name ? own_name : "");
      GVariantIter iter;
      g_variant_iter_init(&iter, value);
      const gchar* item = nullptr;
      while (!found && g_variant_iter_next(&iter, "&s", &item)) {
        const std::string_view listed(item);
        found = !own.empty() && listed.substr(0, own.size()) == own &&
                (listed.size() == own.size() || listed[own.size()] == '/');
      }
    }
    g_variant_unref(value);
    return found;
  }
  static void on_listed(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;  // the tray went, or the watcher did
    }
    auto* self = static_cast<Impl*>(data);
    g_clear_object(&self->pending);
    const bool listed = reply && lists_us(reply, g_dbus_connection_get_unique_name(self->watcher_bus));
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    if (listed) return;
    // Setting the icon path (to the same folder) makes the indicator check its connection and send its
    // registration to the watcher again.
    g_object_set(self->indicator, "icon-theme-path", self->icon_dir.c_str(), nullptr);
    self->schedule_check();
  }
  static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    self->cancel_checks();
    g_set_object(&self->watcher_bus, bus);
    self->checks_left = 6;
    self->pause_ms = 500;
    self->schedule_check();
  }
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    self->cancel_checks();
    g_clear_object(&self->watcher_bus);
  }
  void watch_watcher() {
    watcher_watch = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     on_watcher_appeared, on_watcher_vanished, this, nullptr);
  }
  void unwatch_watcher() {
    if (watcher_watch != 0) g_bus_unwatch_name(watcher_watch);
    watcher_watch = 0;
    cancel_checks();
    g_clear_object(&watcher_bus);
  }

  void remove_icon_dir() {
    if (icon_dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(icon_dir, ec);
    icon_dir.clear();
  }
};

GtkTray::GtkTray(MenuActivated on_activate)
    : impl_(new Impl{std::make_shared<const MenuActivated>(std::move(on_activate))}) {}

GtkTray::~GtkTray() {
  impl_->unwatch_watcher();
  if (impl_->indicator) g_object_unref(impl_->indicator);
  impl_->remove_icon_dir();
  delete impl_;
}

std::string GtkTray::icon_dir() const { return impl_->icon_dir; }

void GtkTray::remove_icon_folder() { impl_->remove_icon_dir(); }

std::string GtkTray::icon_name() { return kIconName; }

Status GtkTray::create(const std::string& id, std::string_view png, const MenuModel& menu) {
  if (Status prepared = prepare(id, png, menu); !prepared.ok()) return prepared;
  return publish();
}

Status GtkTray::prepare(const std::string& id, std::string_view png, const MenuModel& menu) {
  if (!impl_->icon_dir.empty()) return make_error("Tray icon " + id + " already exists");
  if (Status s = check_png(png); !s.ok()) return s;
  Result<std::string> contrast = contrast_tray_icon(png);
  if (!contrast.ok()) return Error{contrast.error()};
  Result<std::string> dir = make_private_dir();
  if (!dir.ok()) return Error{dir.error()};
  impl_->icon_dir = dir.value();

  // The image is a template: black, with only its alpha drawing the glyph. Hosts that look icons up
  // with GTK's icon theme and recolour symbolic ones (GNOME Shell's AppIndicator extension) find the
  // themed ".symbolic.png" copy and paint its shape in the panel's own foreground colour. Hosts that draw
  // the pixels as they are get the contrast copy, which reads on dark and light panels alike: under the
  // "-panel" name that GTK-based panel hosts (and the indicator's own status-icon fallback, whose
  // XEmbed trays give no colour to paint a symbolic icon in) prefer, and as the plain copy at the theme
  // path's root that hosts not knowing the ".symbolic.png" suffix take.
  // The theme folder's own index names its two folders, for hosts whose theme searches the indicator's
  // path alone (without the system's hicolor index GTK would know neither).
  const std::string name = kIconName;
  const std::pair<std::string, std::string_view> files[] = {
      {impl_->icon_dir + "/hicolor/index.theme", kThemeIndex},
      {impl_->icon_dir + "/hicolor/symbolic/apps/" + name + ".symbolic.png", png},
      {impl_->icon_dir + "/hicolor/scalable/apps/" + name + "-panel.png", contrast.value()},
      {impl_->icon_dir + "/" + name + ".png", contrast.value()},
  };
  for (const auto& [path, bytes] : files) {
    if (Status s = write_new_file(path, bytes); !s.ok()) {
      impl_->remove_icon_dir();
      return s;
    }
  }
  impl_->id = id;
  impl_->next_menu = menu;
  return Status::Ok();
}

Status GtkTray::publish() {
  if (impl_->icon_dir.empty()) return make_error("No tray icon");
  if (impl_->indicator) return make_error("Tray icon " + impl_->id + " is already shown");
  add_to_default_theme(impl_->icon_dir);
  impl_->indicator = app_indicator_new_with_path(impl_->id.c_str(), kIconName,
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS, impl_->icon_dir.c_str());
  if (!impl_->indicator) {
    remove_from_default_theme(impl_->icon_dir.c_str());
    return make_error("Tray icon " + impl_->id + " could not be made");
  }
  g_object_weak_ref(G_OBJECT(impl_->indicator), on_indicator_disposed, g_strdup(impl_->icon_dir.c_str()));
  app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
  impl_->watch_watcher();
  MenuModel menu = std::move(impl_->next_menu);
  impl_->next_menu.clear();
  return set_menu(menu);
}

bool GtkTray::exists() const { return impl_->indicator != nullptr; }

bool GtkTray::prepared() const { return !impl_->icon_dir.empty(); }

Status GtkTray::set_menu(const MenuModel& menu) {
  if (!impl_->indicator) {
    if (impl_->icon_dir.empty()) return make_error("No tray icon");
    impl_->next_menu = menu;
    return Status::Ok();
  }
  GtkWidget* built = gtk_menu_new();
  append_entries(GTK_MENU_SHELL(built), menu, impl_->on_activate);
  gtk_widget_show_all(built);
  // The indicator sinks the floating reference and drops the menu it held before.
  app_indicator_set_menu(impl_->indicator, GTK_MENU(built));
  return Status::Ok();
}

GtkMenu* GtkTray::menu() const {
  return impl_->indicator ? app_indicator_get_menu(impl_->indicator) : nullptr;
}

// --- GtkAppMenuBar ---

struct GtkAppMenuBar::Impl {
  SharedCallback on_activate;
  GtkWidget* bar = nullptr;
  GtkWidget* app_menu = nullptr;  // the first submenu, owned by the bar
};

GtkAppMenuBar::GtkAppMenuBar(MenuActivated on_activate)
    : impl_(new Impl{std::make_shared<const MenuActivated>(std::move(on_activate))}) {
  impl_->bar = GTK_WIDGET(g_object_ref_sink(gtk_menu_bar_new()));
  GtkWidget* title = gtk_menu_item_new_with_label("Orvello");
  impl_->app_menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), impl_->app_menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(impl_->bar), title);
  gtk_widget_show_all(impl_->bar);
}

GtkAppMenuBar::~GtkAppMenuBar() {
  g_object_unref(impl_->bar);
  delete impl_;
}

GtkWidget* GtkAppMenuBar::widget() { return impl_->bar; }

Status GtkAppMenuBar::set_entries(const MenuModel& entries) {
  GList* old = gtk_container_get_children(GTK_CONTAINER(impl_->app_menu));
  for (GList* l = old; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(old);
  append_entries(GTK_MENU_SHELL(impl_->app_menu), entries, impl_->on_activate);
  gtk_widget_show_all(impl_->app_menu);
  return Status::Ok();
}

}  // namespace orvello::gtk
