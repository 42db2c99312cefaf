/*
 * Exports a tray item on D-Bus under the StatusNotifierItem interface and keeps it registered with
 * the StatusNotifierWatcher. export_on registers the object with a fixed property table (pixmap
 * icon, title and menu path) and starts watching the watcher's bus name. Each time the watcher
 * appears, the item registers. It then checks up to six times, with pauses doubling from 500 ms,
 * that the watcher lists its connection, and registers again whenever it is not listed. Activate
 * and ContextMenu both go to on_menu_request, and changes in registration go to on_registered. One
 * cancellable covers the call in flight and is cancelled when the watcher vanishes or the item is
 * destroyed.
 */
#include "platform/gtk/status_notifier_item.h"

#include <string_view>
#include <utility>

namespace orvello::gtk {
namespace {

// The watcher's interface carries the same name as its bus name, so kWatcherName serves as both.
constexpr char kInterface[] = "org.kde.StatusNotifierItem";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

// Every property is read-only and served by on_get_property; of the methods, only Activate and
// ContextMenu lead anywhere.
constexpr char kIntrospection[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// An object path element from any text: letters, digits and "_" kept, everything else "_".
std::string path_element(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Decided per byte, so "my-app.tray" becomes "my_app_tray" and each byte of a multi-byte
    // character becomes its own "_".
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out += plain ? c : '_';
  }
  // D-Bus object path elements cannot be empty, so an empty id gives "_".
  return out.empty() ? "_" : out;
}

GVariant* pixmaps_variant(const std::vector<TrayPixmap>& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const TrayPixmap& p : pixmaps) {
    // g_variant_new_fixed_array copies the bytes, and "@ay" passes the floating variant into the
    // builder, which takes it.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// An empty pixmap array, for the pixmap properties the item leaves blank.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Whether a RegisteredStatusNotifierItems reply names the connection `own_name`; items are listed as
// "<bus name><object path>" or as the bus name alone.
bool lists(GVariant* reply, const char* own_name) {
  GVariant* value = nullptr;
  // Properties.Get wraps the value in a variant. A value that is not a string array lists nothing,
  // and the unwrapped value is released at the end.
  g_variant_get(reply, "(v)", &value);
  bool found = false;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
    // A null unique name becomes empty, and an empty name never matches.
    const std::string_view own(own_name ? own_name : "");
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const gchar* item = nullptr;
    while (!found && g_variant_iter_next(&iter, "&s", &item)) {
      const std::string_view listed(item);
      // A prefix match bounded by the end or a "/": for ":1.42", both ":1.42/StatusNotifierItem"
      // and ":1.42" match, but ":1.420" does not.
      found = !own.empty() && listed.substr(0, own.size()) == own &&
              (listed.size() == own.size() || listed[own.size()] == '/');
    }
  }
  g_variant_unref(value);
  return found;
}

}  // namespace

// GDBus callbacks get this struct as user data. It must therefore stay at one address until the
// destructor has undone the watch, the pending call and the export.
struct StatusNotifierItem::Impl {
  Options options;
  std::string object_path;
  std::string menu_path;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint watch = 0;
  // The last state reported to on_registered; set_registered calls the handler only on a change.
  bool registered = false;
  // The registration and the checks after it, cancelled together when the watcher goes.
  GCancellable* pending = nullptr;
  guint check_source = 0;
  // The checks remaining and the pause before the next one; on_watcher_appeared resets them to 6
  // and 500 ms.
  int checks_left = 0;
  guint pause_ms = 0;

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    const std::string_view name(method);
    // Answered first: what the request leads to (a menu that grabs the pointer) must not keep the host
    // waiting for the reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate" || name == "ContextMenu") {
      gint x = 0, y = 0;
      // Both methods carry the pointer position, which is passed on to the handler.
      g_variant_get(parameters, "(ii)", &x, &y);
      // The callback is noexcept, so an exception escaping the handler would end the process; it
      // is swallowed here instead.
      try {
        if (self->options.on_menu_request) self->options.on_menu_request(x, y);
      } catch (...) {
        // The request's failure stays with its handler.
      }
    }
    // SecondaryActivate and Scroll: the item has nothing to do on a middle click or a scroll.
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError** error, gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    const std::string_view name(property);
    const Options& o = self->options;
    // Category and Status are constant. The icon is given only as pixmaps, so every icon-name
    // property is an empty string.
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(o.id.c_str());
    if (name == "Title") return g_variant_new_string(o.title.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "IconPixmap") return pixmaps_variant(o.icon);
    if (name == "IconName" || name == "IconThemePath" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
    // The tooltip is (icon name, icon pixmaps, title, description), and only its title is filled
    // in, from the item's title.
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), o.title.c_str(), "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    if (name == "Menu") return g_variant_new_object_path(self->menu_path.c_str());
    // Names outside the table get the D-Bus unknown-property error instead of a value.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property '%s'", property);
    return nullptr;
  }

  void cancel_pending() {
    // Clears the timer id and the cancellable so that schedule_check and a later registration see
    // nothing outstanding. The cancelled call's callback returns before touching the item.
    if (check_source != 0) g_source_remove(check_source);
    check_source = 0;
    if (pending) {
      g_cancellable_cancel(pending);
      g_object_unref(pending);
      pending = nullptr;
    }
  }

  void register_with_watcher() {
    // A new registration replaces any call or timer still out, so at most one call is in flight at
    // a time.
    cancel_pending();
    pending = g_cancellable_new();
    // The object path alone: the watcher takes the sender's unique name as the item's service.
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", object_path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, pending,
                           on_registered, this);
  }
  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // Returns before the item is dereferenced, because cancellation also comes from the
    // destructor, after which the item is gone.
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;  // the item went, or the watcher did
    }
    auto* self = static_cast<Impl*>(data);
    // Cleared before scheduling, since schedule_check refuses while pending is set.
    g_clear_object(&self->pending);
    // A reply counts as registered and an error as not; the checks that follow confirm it either
    // way.
    self->set_registered(reply != nullptr);
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    self->schedule_check();
  }
  void schedule_check() {
    // Nothing is scheduled once the checks are used up, or while a timer or a call is already out.
    if (checks_left <= 0 || check_source != 0 || pending) return;
    check_source = g_timeout_add(pause_ms, on_check, this);
  }
  static gboolean on_check(gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    self->check_source = 0;
    --self->checks_left;
    // Doubled after each check, so the six pauses are 500, 1000, 2000, 4000, 8000 and 16000 ms.
    self->pause_ms *= 2;
    self->pending = g_cancellable_new();
    // Reads the watcher's RegisteredStatusNotifierItems through the standard Properties interface;
    // the reply must have type (v).
    g_dbus_connection_call(self->bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherName, "RegisteredStatusNotifierItems"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, 5000, self->pending, on_listed, self);
    return G_SOURCE_REMOVE;
  }
  static void on_listed(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;
    }
    auto* self = static_cast<Impl*>(data);
    g_clear_object(&self->pending);
    // An error or a missing entry both count as not listed.
    const bool listed = reply && lists(reply, g_dbus_connection_get_unique_name(self->bus));
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    if (listed) {
      self->set_registered(true);
      return;
    }
    // Registers again, which leads to the next check while any remain. Once none remain, the
    // registration still goes out but nothing checks it afterwards.
    self->register_with_watcher();
  }

  void set_registered(bool now) {
    // Repeated reports of the same state do not reach the handler.
    if (now == registered) return;
    registered = now;
    try {
      if (options.on_registered) options.on_registered(now);
    } catch (...) {
      // The handler's failure stays with it.
    }
  }
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    // The whole cycle restarts: not registered, six checks, and a first pause of 500 ms.
    self->set_registered(false);
    self->checks_left = 6;
    self->pause_ms = 500;
    self->register_with_watcher();
  }
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    // Stops the registration or check in flight; nothing more is tried until the watcher appears
    // again.
    self->cancel_pending();
    self->set_registered(false);
  }
};

StatusNotifierItem::StatusNotifierItem(Options options) : impl_(new Impl{std::move(options)}) {
  // The id becomes one path element, so id "my-app" gives /StatusNotifierItem/my_app and menu path
  // /StatusNotifierItem/my_app/Menu.
  impl_->object_path = "/StatusNotifierItem/" + path_element(impl_->options.id);
  impl_->menu_path = impl_->object_path + "/Menu";
}

StatusNotifierItem::~StatusNotifierItem() {
  // The watch is stopped first so that no new registration starts. What is in flight is cancelled
  // next, and the object is unexported last, because each holds impl_ as user data before impl_ is
  // freed.
  if (impl_->watch != 0) g_bus_unwatch_name(impl_->watch);
  impl_->cancel_pending();
  if (impl_->object_id != 0) g_dbus_connection_unregister_object(impl_->bus, impl_->object_id);
  if (impl_->node) g_dbus_node_info_unref(impl_->node);
  if (impl_->bus) g_object_unref(impl_->bus);
  delete impl_;
}

const std::string& StatusNotifierItem::object_path() const { return impl_->object_path; }

const std::string& StatusNotifierItem::menu_path() const { return impl_->menu_path; }

bool StatusNotifierItem::registered() const { return impl_->registered; }

Status StatusNotifierItem::export_on(GDBusConnection* bus) {
  // Only one export per item; a second call fails and leaves the first export as it was.
  if (impl_->bus) return make_error("The tray item is already on the bus");
  // Parsed once and kept for the item's life, because the interface info handed to the
  // registration points into it.
  if (!impl_->node) impl_->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // No set_property handler, since every property is read-only.
  static const GDBusInterfaceVTable vtable = {Impl::on_method, Impl::on_get_property, nullptr, {}};
  GError* error = nullptr;
  impl_->object_id = g_dbus_connection_register_object(bus, impl_->object_path.c_str(),
                                                       g_dbus_node_info_lookup_interface(impl_->node, kInterface),
                                                       &vtable, impl_, nullptr, &error);
  // On failure bus stays null and the watch is never started, so export_on can be called again.
  if (impl_->object_id == 0) {
    std::string text = error ? error->message : "cannot register the object";
    if (error) g_error_free(error);
    return make_error("Tray item: " + text);
  }
  // The bus is referenced only after success; the destructor releases that reference.
  impl_->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  // Registration starts from this watch: on_watcher_appeared runs when the watcher's name has an
  // owner, now or later, and again each time it returns.
  impl_->watch = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                Impl::on_watcher_appeared, Impl::on_watcher_vanished, impl_, nullptr);
  return Status::Ok();
}

}  // namespace orvello::gtk
