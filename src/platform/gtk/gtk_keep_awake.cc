#include "platform/gtk/gtk_keep_awake.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "platform/gtk/main_thread.h"

namespace orvello::gtk {
namespace {

constexpr int kLogindTimeoutMs = 5000;

std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Blocks idle suspend only: "sleep" would also block a suspend the user asks for. The descriptor
// logind returns holds the lock until it is closed. A connection of its own, so that the bus is the one
// the environment names now and nothing is shared with other users of the system bus.
Result<int> logind_inhibit(const std::string& reason) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!address) return make_error(take_message(error));
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!bus) return make_error(take_message(error));

  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "idle", "Orvello", reason.c_str(), "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kLogindTimeoutMs, nullptr, &fds, nullptr, &error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return make_error(take_message(error));

  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  int fd = -1;
  if (fds) {
    // get() hands out a duplicate (close-on-exec); the list closes its own copies with it.
    fd = g_unix_fd_list_get(fds, index, &error);
    g_object_unref(fds);
  }
  if (fd < 0) return make_error(error ? take_message(error) : "logind returned no file descriptor");
  return fd;
}

}  // namespace

GtkKeepAwake::GtkKeepAwake(GtkApplication* app) : app_(app) {}

GtkKeepAwake::~GtkKeepAwake() {
  std::map<std::uint64_t, Held> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held.swap(held_);
  }
  for (const auto& [id, h] : held) {
    // Without the main thread a cookie cannot be handed back; the session drops it with the process.
    if (h.cookie != 0 && !is_main_thread()) continue;
    release(h);
  }
}

Result<std::uint64_t> GtkKeepAwake::create_assertion(const std::string& reason) {
  Held held;
  if (app_) {
    GtkApplication* app = app_;
    const bool ran = run_on_main_and_wait([&] {
      held.cookie = gtk_application_inhibit(app, nullptr, GTK_APPLICATION_INHIBIT_SUSPEND, reason.c_str());
    });
    // The process is ending: nothing is left to keep awake.
    if (!ran) return make_error("Failed to prevent idle sleep: the main loop has ended");
  }
  if (held.cookie == 0) {
    Result<int> fd = logind_inhibit(reason);
    if (!fd.ok()) return make_error("Failed to prevent idle sleep: " + fd.error());
    held.fd = fd.value();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t id = next_id_++;
  held_.emplace(id, held);
  return id;
}

void GtkKeepAwake::release_assertion(std::uint64_t id) {
  std::optional<Held> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = held_.find(id);
    if (it == held_.end()) return;
    held = it->second;
    held_.erase(it);
  }
  release(*held);
}

void GtkKeepAwake::release(const Held& held) {
  if (held.cookie != 0) {
    GtkApplication* app = app_;
    const guint cookie = held.cookie;
    // Not run once the main loop has ended; the session drops the cookie with the process.
    (void)run_on_main_and_wait([app, cookie] { gtk_application_uninhibit(app, cookie); });
  }
  if (held.fd >= 0) close(held.fd);
}

}  // namespace orvello::gtk
