#include "platform/gtk/gtk_menus.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>

#include <memory>
#include <utility>
#include <vector>

#include "lib/app_config.h"
#include "platform/gtk/status_notifier_item.h"
#include "platform/gtk/tray_host_presence.h"
#include "platform/gtk/tray_icon_contrast.h"

namespace orvello::gtk {
namespace {

constexpr char kIdKey[] = "orvello-menu-id";
// The sizes hosts draw tray icons at; each gets a pixmap made at that size.
const std::vector<int> kIconSizes = {16, 22, 24, 32, 48, 64};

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

namespace {

// An RGBA pixbuf of an ARGB32 pixmap, for the status icon.
GdkPixbuf* pixbuf_of(const TrayPixmap& pixmap) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, pixmap.width, pixmap.height);
  if (!pixbuf) return nullptr;
  guchar* px = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < pixmap.height; ++y) {
    for (int x = 0; x < pixmap.width; ++x) {
      const char* q = &pixmap.argb[(static_cast<std::size_t>(y) * pixmap.width + x) * 4];
      guchar* p = px + y * stride + x * 4;
      p[0] = static_cast<guchar>(q[1]);
      p[1] = static_cast<guchar>(q[2]);
      p[2] = static_cast<guchar>(q[3]);
      p[3] = static_cast<guchar>(q[0]);
    }
  }
  return pixbuf;
}

// By the display's type name: gdkx.h would bring Xlib's macros (Status, None, ...) into this file.
bool on_x11() {
  GdkDisplay* display = gdk_display_get_default();
  return display && g_str_equal(G_OBJECT_TYPE_NAME(display), "GdkX11Display");
}

}  // namespace

struct GtkTray::Impl {
  SharedCallback on_activate;
  std::function<void(bool shown)> on_shown;
  bool last_shown = false;
  std::string id;
  std::vector<TrayPixmap> icon;
  bool prepared = false;
  bool published = false;
  // The menu the tray gets when it is published: the first one, or the last given before.
  MenuModel next_menu;
  std::unique_ptr<StatusNotifierItem> item;  // null before publish and when it could not be exported
  // Whether a StatusNotifier watcher with a registered host is on the bus (its XEmbed side is not used:
  // the status icon's own embedding says whether an XEmbed tray shows it).
  std::unique_ptr<TrayHostPresence> hosts;
  GtkWidget* menu = nullptr;  // our reference; the exported menu mirrors it
  DbusmenuServer* server = nullptr;
  // The XEmbed status icon, shown on X11 once the bus has told that no StatusNotifier watcher with a host
  // is there (or when the item is not on the bus at all). Wayland has no such tray (GTK's status icon
  // draws nothing there and fails its widget checks), so the item on the bus is all there is.
  GtkStatusIcon* status_icon = nullptr;

  // Pops the menu up at the pointer, for a host that asks the item to show its menu itself. Only X11
  // can: a Wayland popup needs a surface of ours and the serial of our own input event to attach to, and
  // a click on a host's bar gives neither. The request comes with no event of ours either, so the menu
  // is placed without a position function, which opens it at the pointer (the newer placing calls want
  // the event that triggered them).
  void pop_up_menu() {
    if (!menu || !on_x11()) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, nullptr, nullptr, 0, GDK_CURRENT_TIME);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  static void on_status_icon_activate(GtkStatusIcon*, gpointer data) noexcept {
    static_cast<Impl*>(data)->pop_up_status_menu(1, gtk_get_current_event_time());
  }
  static void on_status_icon_popup(GtkStatusIcon*, guint button, guint time, gpointer data) noexcept {
    static_cast<Impl*>(data)->pop_up_status_menu(button, time);
  }
  void pop_up_status_menu(guint button, guint32 time) {
    if (!menu || !status_icon) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, status_icon, button, time);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // Whether the icon is on a panel now: the item registered with a watcher that has a host, or the
  // status icon embedded in an XEmbed tray.
  bool shown() const {
    if (item && item->registered() && hosts && hosts->status_notifier_host()) return true;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return status_icon != nullptr && gtk_status_icon_is_embedded(status_icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // Brings the status icon in line with the hosts and reports a change of shown().
  void update() {
    if (hosts && hosts->answered()) show_status_icon(!item || !hosts->status_notifier_host());
    const bool now = shown();
    if (now == last_shown) return;
    last_shown = now;
    try {
      if (on_shown) on_shown(now);
    } catch (...) {
      // The handler's failure stays with it.
    }
  }

  static void on_status_icon_embedded(GObject*, GParamSpec*, gpointer data) noexcept {
    static_cast<Impl*>(data)->update();
  }

  void show_status_icon(bool shown) {
    if (shown == (status_icon != nullptr)) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!shown) {
      // Disconnected first: hiding it changes its embedding, which must not come back here.
      g_signal_handlers_disconnect_by_data(status_icon, this);
      gtk_status_icon_set_visible(status_icon, FALSE);
      g_clear_object(&status_icon);
      return;
    }
    if (!on_x11() || icon.empty()) return;
    GdkPixbuf* pixbuf = pixbuf_of(icon.back());
    if (!pixbuf) return;
    status_icon = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    gtk_status_icon_set_name(status_icon, id.c_str());
    gtk_status_icon_set_title(status_icon, std::string(config::kProductName).c_str());
    gtk_status_icon_set_tooltip_text(status_icon, std::string(config::kProductName).c_str());
    g_signal_connect(status_icon, "activate", G_CALLBACK(on_status_icon_activate), this);
    g_signal_connect(status_icon, "popup-menu", G_CALLBACK(on_status_icon_popup), this);
    g_signal_connect(status_icon, "notify::embedded", G_CALLBACK(on_status_icon_embedded), this);
    gtk_status_icon_set_visible(status_icon, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
};

GtkTray::GtkTray(MenuActivated on_activate, std::function<void(bool shown)> on_shown)
    : impl_(new Impl{std::make_shared<const MenuActivated>(std::move(on_activate)), std::move(on_shown)}) {}

GtkTray::~GtkTray() {
  impl_->on_shown = nullptr;
  impl_->hosts.reset();
  impl_->show_status_icon(false);
  impl_->item.reset();
  if (impl_->server) g_object_unref(impl_->server);
  if (impl_->menu) {
    gtk_widget_destroy(impl_->menu);
    g_object_unref(impl_->menu);
  }
  delete impl_;
}

Status GtkTray::create(const std::string& id, std::string_view png, const MenuModel& menu, GDBusConnection* bus) {
  if (Status prepared = prepare(id, png, menu); !prepared.ok()) return prepared;
  return publish(bus);
}

Status GtkTray::prepare(const std::string& id, std::string_view png, const MenuModel& menu) {
  if (impl_->prepared) return make_error("Tray icon " + id + " already exists");
  if (Status s = check_png(png); !s.ok()) return s;
  // The template is black, its glyph drawn by alpha alone, for hosts that tint it; many draw an item's
  // pixels as they are (waybar, gtk-sni-tray), where black vanishes on a dark bar. Every host gets the
  // contrast copy, which reads on dark and light bars alike, so the icon looks the same everywhere.
  Result<std::vector<TrayPixmap>> icon = contrast_tray_pixmaps(png, kIconSizes);
  if (!icon.ok()) return Error{icon.error()};
  if (icon.value().empty()) return make_error("Tray icon: the image is smaller than a tray icon");
  impl_->icon = std::move(icon.value());
  impl_->id = id;
  impl_->next_menu = menu;
  impl_->prepared = true;
  return Status::Ok();
}

Status GtkTray::publish(GDBusConnection* bus) {
  if (!impl_->prepared) return make_error("No tray icon");
  if (impl_->published) return make_error("Tray icon " + impl_->id + " is already shown");
  impl_->published = true;
  Impl* impl = impl_;
  Status exported = Status::Ok();
  if (bus) {
    impl_->item = std::make_unique<StatusNotifierItem>(StatusNotifierItem::Options{
        impl_->id,
        std::string(config::kProductName),
        impl_->icon,
        [impl](int, int) { impl->pop_up_menu(); },
        [impl](bool) { impl->update(); },
    });
    exported = impl_->item->export_on(bus);
    if (exported.ok()) {
      impl_->server = dbusmenu_server_new(impl_->item->menu_path().c_str());
    } else {
      impl_->item.reset();
    }
  }
  // Without a bus, or with the item not on it, no StatusNotifier host can show it; the status icon still
  // can on X11.
  impl_->hosts = std::make_unique<TrayHostPresence>(bus, [impl](bool) { impl->update(); });
  MenuModel menu = std::move(impl_->next_menu);
  impl_->next_menu.clear();
  Status set = set_menu(menu);
  impl_->update();
  if (!exported.ok()) return exported;
  return set;
}

bool GtkTray::shown() const { return impl_->shown(); }

bool GtkTray::exists() const { return impl_->published; }

bool GtkTray::prepared() const { return impl_->prepared; }

Status GtkTray::set_menu(const MenuModel& menu) {
  if (!exists()) {
    if (!impl_->prepared) return make_error("No tray icon");
    impl_->next_menu = menu;
    return Status::Ok();
  }
  GtkWidget* built = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
  append_entries(GTK_MENU_SHELL(built), menu, impl_->on_activate);
  gtk_widget_show_all(built);
  if (impl_->server) {
    // The exported menu follows the GtkMenu: labels, states, clicks, submenus.
    DbusmenuMenuitem* root = dbusmenu_gtk_parse_menu_structure(built);
    dbusmenu_server_set_root(impl_->server, root);
    g_object_unref(root);
  }
  if (impl_->menu) {
    gtk_widget_destroy(impl_->menu);
    g_object_unref(impl_->menu);
  }
  impl_->menu = built;
  return Status::Ok();
}

GtkMenu* GtkTray::menu() const { return impl_->menu ? GTK_MENU(impl_->menu) : nullptr; }

std::string GtkTray::item_path() const { return impl_->item ? impl_->item->object_path() : std::string(); }

bool GtkTray::status_icon_shown() const { return impl_->status_icon != nullptr; }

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
