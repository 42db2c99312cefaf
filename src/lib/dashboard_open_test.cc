/*
 * Tests both dashboard openers against a fake app whose browser look-up counts its searches and
 * can be made to fail when a browser starts. A server is simulated by writing a pid file, named
 * after its port, into the test's temporary directory. Each test invokes a command by name and
 * checks the single reply: whether it resolved, its text, and what the look-up or the default
 * opener started.
 */
#include "lib/dashboard_open.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "fixtures/recording_reply.h"
#include "fixtures/server_stand_in.h"
#include "fixtures/test_env.h"

namespace orvello {
namespace {

using testing::FakeApp;
using testing::ScopedTestEnv;

// A look-up that counts its searches and whose browser never starts.
class CountingLookup : public testing::FakeBrowserLookup {
 public:
  std::optional<std::string> find(BrowserKind kind) override {
    ++searches;
    return FakeBrowserLookup::find(kind);
  }
  Status open_with(const std::string& location, const std::string& url) override {
    // The message mimics a failed child-process start, so the test can check that open_url passes
    // the browser's error text through unchanged.
    if (fail) return make_error("Failed to execute child process \u201cchrome\u201d (No such file or directory)");
    return FakeBrowserLookup::open_with(location, url);
  }
  int searches = 0;
  bool fail = false;
};

class OpenDashboardTest : public ::testing::Test {
 protected:
  // Swaps in the counting look-up, so that searches and starts can be observed.
  AppHandle handle() {
    AppHandle h = app.handle();
    h.browsers = &lookup;
    return h;
  }
  void run_server(int port) {
    if (!server) server.emplace();
    env.write_file(env.tmp() + "/pimsey-master-" + std::to_string(port) + ".pid", server->pid_text());
  }

  ScopedTestEnv env;
  FakeApp app;
  CountingLookup lookup;
  std::optional<testing::ServerStandIn> server;
};

TEST_F(OpenDashboardTest, OpenUrlWithoutAServerFailsBeforeAnyBrowserIsLookedFor) {
  lookup.set_location(BrowserKind::Chrome, "/opt/chrome");
  auto reply = testing::invoke(handle(), "open_url");
  ASSERT_EQ(reply->answers(), 1);
  EXPECT_FALSE(reply->resolved());
  EXPECT_EQ(reply->text(), "server_not_running");
  // Zero searches shows that the server check comes before any browser look-up.
  EXPECT_EQ(lookup.searches, 0);
}

TEST_F(OpenDashboardTest, OpenUrlOpensTheBareAddressInThePreferredBrowser) {
  run_server(7070);
  // Chrome wins when both browsers are set (first case), and Edge is used without Chrome. With
  // neither, the reply is no_preferred_browser and nothing starts. Chrome found but failing yields
  // its error text.
  const struct {
    std::optional<std::string> chrome, edge;
    bool fail;
    bool resolved;
    std::string answer;
    std::vector<std::string> started;
  } cases[] = {
      {"/opt/chrome", "/opt/edge", false, true, "null", {"/opt/chrome http://127.0.0.1:7070"}},
      {std::nullopt, "/opt/edge", false, true, "null", {"/opt/edge http://127.0.0.1:7070"}},
      {std::nullopt, std::nullopt, false, false, "no_preferred_browser", {}},
      {"/opt/chrome", std::nullopt, true, false,
       "Failed to execute child process \u201cchrome\u201d (No such file or directory)", {}},
  };
  for (const auto& c : cases) {
    // A fresh look-up per case keeps the locations and starts of earlier cases from carrying over.
    CountingLookup fresh;
    fresh.set_location(BrowserKind::Chrome, c.chrome);
    fresh.set_location(BrowserKind::Edge, c.edge);
    fresh.fail = c.fail;
    AppHandle h = app.handle();
    h.browsers = &fresh;
    auto reply = testing::invoke(h, "open_url");
    ASSERT_EQ(reply->answers(), 1);
    EXPECT_EQ(reply->resolved(), c.resolved) << c.answer;
    EXPECT_EQ(reply->text(), c.answer);
    EXPECT_EQ(fresh.started(), c.started);
  }
  EXPECT_TRUE(app.opener.opened().empty()) << "open_url never falls back by itself";
}

TEST_F(OpenDashboardTest, OpenUrlWithDefaultAlwaysAnswersNull) {
  auto reply = testing::invoke(handle(), "open_url_with_default");
  EXPECT_TRUE(reply->resolved());
  EXPECT_EQ(reply->text(), "null");
  EXPECT_TRUE(app.opener.opened().empty());

  run_server(6060);
  // Even a failing opener yields a resolved null reply, because the opener's result is discarded.
  app.opener.fail_with("xdg-open is missing");
  reply = testing::invoke(handle(), "open_url_with_default");
  EXPECT_TRUE(reply->resolved());
  EXPECT_EQ(reply->text(), "null");

  app.opener.fail_with(std::nullopt);
  reply = testing::invoke(handle(), "open_url_with_default");
  EXPECT_TRUE(reply->resolved());
  EXPECT_EQ(app.opener.opened(), std::vector<std::string>{"url http://127.0.0.1:6060"});
  // The default path never consults the browser look-up.
  EXPECT_EQ(lookup.searches, 0);
}

}  // namespace
}  // namespace orvello
