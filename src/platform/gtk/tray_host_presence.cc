#include "platform/gtk/tray_host_presence.h"

#include <string>
#include <utility>

namespace orvello::gtk {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr int kPropertyTimeoutMs = 5000;
// A read that fails for another reason than a watcher without the property (a watcher that owns its
// name before it serves its object, one that is gone or stuck) is tried again this many times, after
// pauses that double from the first.
constexpr int kReadRetries = 5;
constexpr guint kFirstRetryPauseMs = 250;

// Whether a failed read says that the watcher has no such property: an older watcher, taken at its word.
bool lacks_property(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS);
}

}  // namespace

struct TrayHostPresence::State {
  GDBusConnection* bus = nullptr;
  Changed on_change;
  bool last_host = false;
  bool last_answered = false;

  guint name_watch = 0;
  guint signal_subscription = 0;
  GCancellable* read = nullptr;  // the property read in flight; a newer read cancels it
  guint retry_source = 0;        // the pause before a failed read is tried again
  int retries_left = 0;
  guint retry_pause_ms = 0;
  bool watcher_owned = false;
  bool host_registered = false;
  bool answered = false;  // whether the bus has given a first answer that holds

  bool status_notifier_host() const { return watcher_owned && host_registered; }

  void report() {
    if (status_notifier_host() == last_host && answered == last_answered) return;
    last_host = status_notifier_host();
    last_answered = answered;
    if (on_change) on_change(last_host);
  }

  void cancel_read() {
    if (retry_source != 0) g_source_remove(retry_source);
    retry_source = 0;
    if (read == nullptr) return;
    g_cancellable_cancel(read);
    g_object_unref(read);
    read = nullptr;
  }

  // A fresh read, after a change the watcher signalled or a new watcher: it gets the retries anew.
  void read_host_registered() {
    retries_left = kReadRetries;
    retry_pause_ms = kFirstRetryPauseMs;
    start_read();
  }

  void start_read() {
    cancel_read();
    read = g_cancellable_new();
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kPropertyTimeoutMs, read,
                           on_host_registered_read, this);
  }

  static void on_host_registered_read(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // A cancelled read belongs to a state that has moved on, or is gone: it is not touched.
    if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;
    }
    auto* self = static_cast<State*>(data);
    try {
      g_clear_object(&self->read);
      // A watcher without the property is taken at its word that it hosts; any other failure is no host
      // until a later read says otherwise.
      bool registered = error != nullptr && lacks_property(error);
      if (reply != nullptr) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value) != FALSE;
        g_variant_unref(value);
      }
      if (error != nullptr && !lacks_property(error) && self->watcher_owned) self->schedule_retry();
      if (self->retry_source == 0) self->answered = true;
      // The watcher may have gone while the answer travelled.
      if (self->watcher_owned) self->host_registered = registered;
      self->report();
    } catch (...) {
    }
    if (reply != nullptr) g_variant_unref(reply);
    if (error != nullptr) g_error_free(error);
  }

  void schedule_retry() {
    if (retries_left <= 0) return;
    --retries_left;
    retry_source = g_timeout_add(retry_pause_ms, on_retry, this);
    retry_pause_ms *= 2;
  }

  static gboolean on_retry(gpointer data) noexcept {
    auto* self = static_cast<State*>(data);
    self->retry_source = 0;
    try {
      self->start_read();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
  }

  static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                GVariant*, gpointer data) noexcept {
    auto* self = static_cast<State*>(data);
    try {
      const std::string name = signal;
      if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered") {
        self->read_host_registered();
      }
    } catch (...) {
    }
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) noexcept {
    auto* self = static_cast<State*>(data);
    try {
      self->watcher_owned = true;
      self->host_registered = false;
      self->read_host_registered();
    } catch (...) {
    }
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) noexcept {
    auto* self = static_cast<State*>(data);
    try {
      self->cancel_read();
      self->watcher_owned = false;
      self->host_registered = false;
      self->answered = true;
      self->report();
    } catch (...) {
    }
  }

  void watch_bus() {
    if (bus == nullptr) return;
    g_object_ref(bus);
    // Signals from the owner of the watcher's name only: each one starts a new read, so a stream of them
    // from some other peer would keep the answer from ever arriving.
    signal_subscription = g_dbus_connection_signal_subscribe(bus, kWatcherName, kWatcherInterface, nullptr, kWatcherPath,
                                                             nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal,
                                                             this, nullptr);
    name_watch = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                on_watcher_appeared, on_watcher_vanished, this, nullptr);
  }

  ~State() {
    if (name_watch != 0) g_bus_unwatch_name(name_watch);
    if (signal_subscription != 0) g_dbus_connection_signal_unsubscribe(bus, signal_subscription);
    cancel_read();
    if (bus != nullptr) g_object_unref(bus);
  }
};

TrayHostPresence::TrayHostPresence(GDBusConnection* bus, Changed on_change)
    : state_(std::make_unique<State>()) {
  state_->bus = bus;
  state_->answered = bus == nullptr;
  state_->watch_bus();
  state_->last_host = state_->status_notifier_host();
  state_->last_answered = state_->answered;
  state_->on_change = std::move(on_change);
}

TrayHostPresence::~TrayHostPresence() = default;

bool TrayHostPresence::status_notifier_host() const { return state_->status_notifier_host(); }
bool TrayHostPresence::answered() const { return state_->answered; }

}  // namespace orvello::gtk
