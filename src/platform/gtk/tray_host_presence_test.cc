#include "platform/gtk/tray_host_presence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gtk_fixtures/gtk_fixtures.h"

namespace orvello::gtk {
namespace {

using testing::PrivateBus;

constexpr const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "<signal name='StatusNotifierHostUnregistered'/>"
    "</interface></node>";
// A watcher of an older kind, without the property.
constexpr const char* kBareWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'><signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

// A StatusNotifier watcher on a connection of its own: it owns the well-known name while it exists and
// answers IsStatusNotifierHostRegistered from `registered`, or fails the read with `read_error` when that
// is set. Made with serve false, it owns the name before it serves its object (until serve()).
class Watcher {
 public:
  Watcher(GDBusConnection* bus, bool registered, const char* xml = kWatcherXml, bool serve_now = true)
      : bus_(bus), registered_(registered) {
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    if (serve_now) serve();
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    owned_ = reply != nullptr;
    if (reply) g_variant_unref(reply);
  }
  ~Watcher() {
    release();
    if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_node_info_unref(info_);
  }
  void serve() {
    static const GDBusInterfaceVTable vtable = {nullptr, get_property, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
  }
  int read_error = -1;  // a GDBusError code; -1: the read is answered
  bool owned() const { return owned_; }
  int reads() const { return reads_; }

  void set_registered(bool registered, const char* signal) {
    registered_ = registered;
    g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", signal,
                                  nullptr, nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }
  void release() {
    if (!owned_) return;
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName",
                                                  g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    owned_ = false;
  }

 private:
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GError** error, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    ++self->reads_;
    if (self->read_error >= 0) {
      g_set_error(error, G_DBUS_ERROR, self->read_error, "cannot be read");
      return nullptr;
    }
    return g_variant_new_boolean(self->registered_ ? TRUE : FALSE);
  }

  GDBusConnection* bus_;
  GDBusNodeInfo* info_ = nullptr;
  guint object_ = 0;
  bool registered_;
  bool owned_ = false;
  int reads_ = 0;
};

class TrayHostPresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::ensure_gtk()) << "needs a display (run under xvfb-run)";
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
    ours_ = testing::connect_bus(bus_.address());
    theirs_ = testing::connect_bus(bus_.address());
    ASSERT_NE(ours_, nullptr);
    ASSERT_NE(theirs_, nullptr);
  }
  void TearDown() override {
    if (ours_) g_object_unref(ours_);
    if (theirs_) g_object_unref(theirs_);
  }

  // Lets the bus traffic in flight arrive: a round trip of each connection through the daemon.
  void settle() {
    for (GDBusConnection* c : {theirs_, ours_}) {
      GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
    for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  PrivateBus bus_;
  GDBusConnection* ours_ = nullptr;
  GDBusConnection* theirs_ = nullptr;
};

// Watchers come and go and hosts register and leave; every change is reported once, in order, and a
// watcher without a registered host is no host.
TEST_F(TrayHostPresenceTest, FollowsTheStatusNotifierWatcherAndItsHosts) {
  std::vector<bool> changes;
  TrayHostPresence presence(ours_, [&](bool host) { changes.push_back(host); });
  settle();
  EXPECT_FALSE(presence.status_notifier_host()) << "no watcher on the bus";

  {
    Watcher watcher(theirs_, /*registered=*/false);
    ASSERT_TRUE(watcher.owned());
    ASSERT_TRUE(testing::pump_until([&] { return watcher.reads() > 0; })) << "the property is read";
    settle();
    EXPECT_FALSE(presence.status_notifier_host()) << "a watcher with no host registered";
    EXPECT_EQ(changes, std::vector<bool>{false}) << "only the first answer, with no watcher";

    watcher.set_registered(true, "StatusNotifierHostRegistered");
    ASSERT_TRUE(testing::pump_until([&] { return presence.status_notifier_host(); })) << "a host registered";
    EXPECT_TRUE(presence.status_notifier_host());

    watcher.set_registered(false, "StatusNotifierHostUnregistered");
    ASSERT_TRUE(testing::pump_until([&] { return !presence.status_notifier_host(); })) << "the host left";

    watcher.set_registered(true, "StatusNotifierHostRegistered");
    ASSERT_TRUE(testing::pump_until([&] { return presence.status_notifier_host(); }));
    watcher.release();
    ASSERT_TRUE(testing::pump_until([&] { return !presence.status_notifier_host(); })) << "the watcher's name was released";
  }
  {
    // A new watcher whose host is already there counts from its first answer.
    Watcher watcher(theirs_, /*registered=*/true);
    ASSERT_TRUE(testing::pump_until([&] { return presence.status_notifier_host(); }));
  }
  ASSERT_TRUE(testing::pump_until([&] { return !presence.status_notifier_host(); })) << "the watcher went";
  EXPECT_EQ(changes, (std::vector<bool>{false, true, false, true, false, true, false}));
}

// Only a watcher without the property is taken at its word; a read that fails otherwise is no host, and
// is not the last word either.
TEST_F(TrayHostPresenceTest, AWatcherWithoutThePropertyCountsAsAHostAndOtherFailedReadsDoNot) {
  {
    TrayHostPresence presence(ours_, nullptr);
    Watcher watcher(theirs_, false, kBareWatcherXml);
    ASSERT_TRUE(watcher.owned());
    EXPECT_TRUE(testing::pump_until([&] { return presence.status_notifier_host(); })) << "no such property";
  }
  const std::pair<int, bool> cases[] = {
      {G_DBUS_ERROR_UNKNOWN_PROPERTY, true},
      {G_DBUS_ERROR_INVALID_ARGS, true},
      {G_DBUS_ERROR_FAILED, false},
      {G_DBUS_ERROR_ACCESS_DENIED, false},
      {G_DBUS_ERROR_TIMEOUT, false},
  };
  for (const auto& [code, host] : cases) {
    SCOPED_TRACE(code);
    TrayHostPresence presence(ours_, nullptr);
    Watcher watcher(theirs_, /*registered=*/true);
    watcher.read_error = code;
    ASSERT_TRUE(watcher.owned());
    ASSERT_TRUE(testing::pump_until([&] { return watcher.reads() > 0; }));
    settle();
    EXPECT_EQ(presence.status_notifier_host(), host);
    if (host) continue;
    // The read is tried again after a pause and then tells the host that is there.
    watcher.read_error = -1;
    EXPECT_TRUE(testing::pump_until([&] { return presence.status_notifier_host(); })) << "a failed read is tried again";
  }
}

// A watcher that owns its name a moment before it serves its object (a panel host starting) has no host
// until its object answers, and its later answer is not missed.
TEST_F(TrayHostPresenceTest, AWatcherThatDoesNotServeItsObjectYetIsNoHost) {
  TrayHostPresence presence(ours_, nullptr);
  Watcher watcher(theirs_, /*registered=*/true, kWatcherXml, /*serve_now=*/false);
  ASSERT_TRUE(watcher.owned());
  testing::pump_until([] { return false; }, std::chrono::milliseconds(200));
  settle();
  EXPECT_FALSE(presence.status_notifier_host()) << "the read fails: no object at the watcher's path";
  watcher.serve();
  EXPECT_TRUE(testing::pump_until([&] { return presence.status_notifier_host(); })) << "read again";
}

// The watcher's signals count from its owner only: a peer that sends the same signals starts no read.
TEST_F(TrayHostPresenceTest, SignalsOfAnotherPeerStartNoRead) {
  TrayHostPresence presence(ours_, nullptr);
  Watcher watcher(theirs_, /*registered=*/true);
  ASSERT_TRUE(watcher.owned());
  ASSERT_TRUE(testing::pump_until([&] { return presence.status_notifier_host(); }));
  settle();
  const int reads = watcher.reads();
  GDBusConnection* peer = testing::connect_bus(bus_.address());
  ASSERT_NE(peer, nullptr);
  for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
    g_dbus_connection_emit_signal(peer, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", signal,
                                  nullptr, nullptr);
  }
  g_dbus_connection_flush_sync(peer, nullptr, nullptr);
  testing::pump_until([] { return false; }, std::chrono::milliseconds(200));
  settle();
  EXPECT_EQ(watcher.reads(), reads);
  // The watcher's own signal is still heard.
  watcher.set_registered(false, "StatusNotifierHostUnregistered");
  EXPECT_TRUE(testing::pump_until([&] { return !presence.status_notifier_host(); }));
  g_object_unref(peer);
}

}  // namespace
}  // namespace orvello::gtk
