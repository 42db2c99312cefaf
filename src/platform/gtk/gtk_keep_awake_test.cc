/*
 * Exercises GtkKeepAwake against python-dbusmock services: a logind template on a private bus
 * daemon that the environment names as the system bus, and a desktop portal on the session bus.
 * LogindTest starts the daemon, points DBUS_SYSTEM_BUS_ADDRESS at it, and reads registered
 * inhibitors back through ListInhibitors to see what was taken and when a closed descriptor ends
 * it. The session tests build on the same fixture, so logind stays available as the fallback. They
 * share one portal and one registered GtkApplication across the process, and each test installs
 * its own Inhibit body before asking for an assertion.
 */
#include "platform/gtk/gtk_keep_awake.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <future>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "gtk_fixtures/gtk_fixtures.h"

namespace orvello::gtk {
namespace {

using namespace std::chrono_literals;
using testing::DbusMock;
using testing::PrivateBus;
using testing::ScopedEnv;

using Inhibitor = std::tuple<std::string, std::string, std::string, std::string>;  // what who why mode

// python-dbusmock's logind on a bus daemon of our own, which the environment names as the system bus.
class LogindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::ensure_gtk());
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
    // Set before any assertion is made, since logind_inhibit resolves the system bus address anew
    // on each request and so reaches this daemon.
    env_.emplace("DBUS_SYSTEM_BUS_ADDRESS", bus_.address());
    client_ = testing::connect_bus(bus_.address());
    ASSERT_NE(client_, nullptr);
    logind_.emplace(client_, true, "org.freedesktop.login1", "/org/freedesktop/login1",
                    std::vector<std::string>{"--template", "logind"});
    ASSERT_TRUE(logind_->ready());
  }
  void TearDown() override {
    logind_.reset();
    if (client_) g_object_unref(client_);
  }

  // A failed ListInhibitors call yields an empty list, which reads the same as no inhibitors being
  // held.
  std::vector<Inhibitor> inhibitors() {
    std::vector<Inhibitor> out;
    GVariant* r = g_dbus_connection_call_sync(client_, "org.freedesktop.login1", "/org/freedesktop/login1",
                                              "org.freedesktop.login1.Manager", "ListInhibitors", nullptr,
                                              G_VARIANT_TYPE("(a(ssssuu))"), G_DBUS_CALL_FLAGS_NONE, 5000,
                                              nullptr, nullptr);
    if (!r) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(r, "(a(ssssuu))", &iter);
    const gchar *what, *who, *why, *mode;
    guint32 uid, pid;
    // The &s strings are borrowed from the reply and freed by the next loop step, so emplace_back
    // copies them into std::string first.
    while (g_variant_iter_loop(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid)) {
      out.emplace_back(what, who, why, mode);
    }
    g_variant_iter_free(iter);
    g_variant_unref(r);
    return out;
  }
  // The mock learns of a closed descriptor from its own main loop; give it a moment.
  bool wait_for_inhibitors(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Polls every 20 ms and gives up after 5 s, returning false so the caller's EXPECT reports the
    // timeout.
    while (inhibitors().size() != count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  PrivateBus bus_;
  std::optional<ScopedEnv> env_;
  GDBusConnection* client_ = nullptr;
  std::optional<DbusMock> logind_;
};

// Matches the arguments logind_inhibit sends: what "idle", who "Orvello", the caller's reason, and
// mode "block".
const Inhibitor kExpected{"idle", "Orvello", "Orvello server running", "block"};

TEST_F(LogindTest, HoldsAnIdleInhibitorUntilReleased) {
  // With no application, create_assertion skips the GTK inhibit and goes straight to logind.
  GtkKeepAwake keep_awake(nullptr);
  Result<std::uint64_t> id = keep_awake.create_assertion("Orvello server running");
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_NE(id.value(), 0u);
  EXPECT_EQ(inhibitors(), std::vector<Inhibitor>{kExpected});

  // Ids count up from 1 and only one has been issued, so this id is absent from held_ and
  // release_assertion returns early.
  keep_awake.release_assertion(id.value() + 1000);  // unknown: nothing happens
  // Gives the mock time to notice a close; a wrongly closed descriptor would show up as zero
  // inhibitors here.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(inhibitors().size(), 1u);

  keep_awake.release_assertion(id.value());
  EXPECT_TRUE(wait_for_inhibitors(0)) << "closing the descriptor ends the inhibitor";
  // The id was erased on the first release, so this lookup misses and nothing is closed twice.
  keep_awake.release_assertion(id.value());  // already released: nothing happens
}

TEST_F(LogindTest, EachAssertionHasItsOwnIdAndDescriptor) {
  GtkKeepAwake keep_awake(nullptr);
  Result<std::uint64_t> first = keep_awake.create_assertion("Orvello server running");
  Result<std::uint64_t> second = keep_awake.create_assertion("Orvello server running");
  ASSERT_TRUE(first.ok() && second.ok());
  // next_id_ is incremented under the mutex, so two calls get two ids, and each has its own logind
  // descriptor.
  EXPECT_NE(first.value(), second.value());
  EXPECT_EQ(inhibitors().size(), 2u);
  keep_awake.release_assertion(first.value());
  EXPECT_TRUE(wait_for_inhibitors(1));
}

TEST_F(LogindTest, DestructionReleasesWhatIsStillHeld) {
  {
    GtkKeepAwake keep_awake(nullptr);
    // The destructor swaps held_ out and releases every entry; a descriptor-only entry has cookie
    // 0 and is closed on any thread.
    ASSERT_TRUE(keep_awake.create_assertion("Orvello server running").ok());
    EXPECT_EQ(inhibitors().size(), 1u);
  }
  EXPECT_TRUE(wait_for_inhibitors(0));
}

TEST_F(LogindTest, WorksFromAWorkerThread) {
  GtkKeepAwake keep_awake(nullptr);
  Result<std::uint64_t> id = make_error("not run");
  // No application means no wait on the main thread, so the worker makes the logind call itself.
  std::thread([&] { id = keep_awake.create_assertion("Orvello server running"); }).join();
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(inhibitors(), std::vector<Inhibitor>{kExpected});
}

TEST(GtkKeepAwake, ReportsAnErrorWhenNothingAnswers) {
  ASSERT_TRUE(testing::ensure_gtk());
  PrivateBus empty_bus;  // a bus without logind
  ASSERT_FALSE(empty_bus.address().empty());
  // Two failure paths: the first address has no socket, so the connection fails; the second
  // connects but no logind answers the call.
  const std::string addresses[] = {"unix:path=/nonexistent/orvello-no-bus", empty_bus.address()};
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", address);
    GtkKeepAwake keep_awake(nullptr);
    Result<std::uint64_t> id = keep_awake.create_assertion("Orvello server running");
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().rfind("Failed to prevent idle sleep: ", 0), 0u) << id.error();
    // The message must carry the cause after the fixed prefix, not just the prefix alone.
    EXPECT_GT(id.error().size(), std::string("Failed to prevent idle sleep: ").size());
  }
}

}  // namespace
}  // namespace orvello::gtk

namespace orvello::gtk {
namespace {

// The request path the portal's Inhibit returns; AddObject gives it a Close method so a Close sent
// to that path has an object to reach.
constexpr char kRequest[] = "/org/freedesktop/portal/desktop/request/orvello/t1";

// GTK picks the session's inhibitor when the application starts, and one process holds one registered
// application, so the stand-in desktop portal and the application are made once and shared. Each test
// sets what the portal's Inhibit does.
// Shared by the session tests of one process; destroyed at exit, which ends the mock's process so nothing
// outlives the test binary holding its output open.
struct SessionSide {
  std::unique_ptr<DbusMock> owned_portal;
  DbusMock* portal = nullptr;
  GtkApplication* app = nullptr;
};

SessionSide& session_side() {
  // A function-local static is built once, even if several tests ask at the same time; on any
  // failure it returns with app still null, which SetUp then reports.
  static SessionSide side = [] {
    SessionSide s;
    GDBusConnection* session = testing::session_bus();
    if (!session) return s;
    s.owned_portal = std::make_unique<DbusMock>(
        session, false, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        std::vector<std::string>{"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                 "org.freedesktop.portal.Inhibit"});
    s.portal = s.owned_portal.get();
    if (!s.portal->ready()) return s;
    GVariantBuilder methods;
    g_variant_builder_init(&methods, G_VARIANT_TYPE("a(ssss)"));
    g_variant_builder_add(&methods, "(ssss)", "Close", "", "", "");
    GVariant* added = s.portal->control(
        "AddObject", g_variant_new("(ssa{sv}a(ssss))", kRequest, "org.freedesktop.portal.Request", nullptr, &methods));
    if (added) g_variant_unref(added);
    // The pid keeps the application id apart from test processes running on the same session bus.
    const std::string id = "org.orvello.KeepAwakeTest.p" + std::to_string(getpid());
    s.app = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    // A failed registration leaves app null, and every session test stops in SetUp.
    if (!g_application_register(G_APPLICATION(s.app), nullptr, nullptr)) g_clear_object(&s.app);
    return s;
  }();
  return side;
}

class SessionInhibitTest : public LogindTest {
 protected:
  void SetUp() override {
    LogindTest::SetUp();
    ASSERT_NE(testing::session_bus(), nullptr) << "needs a session bus (run under dbus-run-session)";
    ASSERT_NE(session_side().app, nullptr);
  }
  void portal_inhibit(const std::string& code) {
    ASSERT_TRUE(session_side().portal->add_method("Inhibit", "sua{sv}", "o", code.c_str()));
  }
};

// When the session gives no cookie (here its portal refuses), logind is asked.
TEST_F(SessionInhibitTest, FallsBackToLogindWhenTheSessionGivesNoCookie) {
  // The portal raises an error instead of returning a request path, so the test expects no cookie
  // and a fall back to logind.
  portal_inhibit("raise dbus.exceptions.DBusException('refused', name='org.freedesktop.DBus.Error.Failed')");
  GtkKeepAwake keep_awake(session_side().app);
  // From a worker, as the launcher's flows call it: the GTK part runs on this (main) thread's loop.
  std::future<Result<std::uint64_t>> id = std::async(std::launch::async, [&] {
    return keep_awake.create_assertion("Orvello server running");
  });
  // The worker waits for the main thread to run the GTK inhibit, so this thread must keep running
  // its loop; a plain id.get() here would leave both sides waiting.
  ASSERT_TRUE(testing::pump_until([&] { return id.wait_for(0ms) == std::future_status::ready; }));
  Result<std::uint64_t> got = id.get();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(inhibitors(), std::vector<Inhibitor>{kExpected});
  keep_awake.release_assertion(got.value());
  EXPECT_TRUE(wait_for_inhibitors(0));
}

// With the desktop portal answering, the session's inhibition is the assertion and logind is not used.
TEST_F(SessionInhibitTest, UsesTheSessionInhibitionWhenItAnswers) {
  portal_inhibit(std::string("ret = dbus.ObjectPath('") + kRequest + "')");
  DbusMock& portal = *session_side().portal;
  // The portal is shared across tests, so earlier Inhibit calls are counted first and only the new
  // one is checked.
  const std::size_t before = portal.calls("Inhibit").size();
  GtkKeepAwake keep_awake(session_side().app);
  Result<std::uint64_t> id = keep_awake.create_assertion("Orvello server running");
  ASSERT_TRUE(id.ok()) << id.error();
  std::vector<GVariant*> calls = portal.calls("Inhibit");
  ASSERT_EQ(calls.size(), before + 1);
  gchar* printed = g_variant_print(calls.back(), FALSE);
  EXPECT_NE(std::string(printed).find("'reason': <'Orvello server running'>"), std::string::npos) << printed;
  guint32 flags = 0;
  // Child 1 of the (sua{sv}) arguments is the flags word, which must be exactly the suspend flag.
  g_variant_get_child(calls.back(), 1, "u", &flags);
  EXPECT_EQ(flags, static_cast<guint32>(GTK_APPLICATION_INHIBIT_SUSPEND)) << printed;
  g_free(printed);
  // The vector holds one reference per recorded call, released here.
  for (GVariant* v : calls) g_variant_unref(v);
  // An empty logind list shows the cookie was nonzero and logind_inhibit was never reached.
  EXPECT_TRUE(inhibitors().empty()) << "logind not asked";
  keep_awake.release_assertion(id.value());
}

}  // namespace
}  // namespace orvello::gtk
