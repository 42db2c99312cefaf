/*
 * Tests the deep-link code from the outside. A table drives route_for_link with a fixed clock
 * value. Synthetic steady-clock instants drive is_duplicate. handle, setup and open_in_browser run
 * against a FakeApp whose opener records every address it was asked to open and whose shell
 * records window requests. The fixture makes a running server visible through a pid file, so no
 * start happens there. The gate test instead uses an agent sandbox with no server, so a link must
 * start one under the flow gate.
 */
#include "deeplink/deeplink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "fake/fake_platform.h"
#include "fixtures/fake_agent/sandbox.h"
#include "fixtures/server_stand_in.h"
#include "fixtures/test_env.h"
#include "lib/flow_gate.h"
#include "lib/process_args.h"
#include "lib/server.h"
#include "log/installer_log.h"

namespace orvello::deeplink {
namespace {

using testing::FakeApp;
using testing::ScopedTestEnv;

// A fixed value passed as the wall clock. Each table case stores its route without the stamp's
// digits, and the loop appends them, so expectations stay short and exact.
constexpr std::int64_t kNow = 1700000000123;

TEST(DeepLinkRouteTest, Table) {
  const struct {
    const char* link;
    std::optional<std::string> route;  // without the time stamp's value
  } cases[] = {
      {"pimsey://new", "new?t="},
      {"pimsey://session/abc", "session/abc?t="},
      {"pimsey://session", std::nullopt},
      {"pimsey://session/", std::nullopt},
      {"pimsey://session///", std::nullopt},
      {"pimsey://session//abc", "session/abc?t="},
      {"pimsey://session/a/b", "session/a%2Fb?t="},
      // The parser escapes the blank; the escape's percent sign is then encoded again.
      {"pimsey://session/a b", "session/a%2520b?t="},
      {"pimsey://session/a%20b", "session/a%2520b?t="},
      {"pimsey://session/x/../y", "session/y?t="},
      {"pimsey://new?q=hello+world&x=1&agent=a%2Fb", "new?q=hello%20world&agent=a%2Fb&t="},
      {"pimsey://new?t=5&prompt=hi", "new?prompt=hi&t="},
      {"pimsey://new?q=1&q=2&agent", "new?q=1&q=2&agent=&t="},
      {"pimsey://new?q=%ff", "new?q=%EF%BF%BD&t="},
      {"pimsey://new/ignored/path?q=%E4%BD%A0", "new?q=%E4%BD%A0&t="},
      {"pimsey://new#fragment", "new?t="},
      {"PIMSEY://new", "new?t="},
      {"  pimsey://new  ", "new?t="},
      {"pimsey://user@new:8080", "new?t="},
      {"pimsey://NEW", std::nullopt},
      {"pimsey://News", std::nullopt},
      {"pimsey://other", std::nullopt},
      {"pimsey:new", std::nullopt},
      {"pimsey:///new", std::nullopt},
      {"pimsey://new:99999", std::nullopt},
      {"pimsey://ne w", std::nullopt},
      {"https://new", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  // A case with no route expects nullopt. Any other case expects its text plus the digits of kNow,
  // e.g. "new?t=" followed by std::to_string(kNow).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const std::optional<std::string> route = route_for_link(c.link, kNow);
    if (!c.route) {
      EXPECT_EQ(route, std::nullopt);
      continue;
    }
    EXPECT_EQ(route, *c.route + std::to_string(kNow));
  }
}

// route_for_link clamps a negative clock to 0 rather than writing a minus sign into the stamp.
TEST(DeepLinkRouteTest, ClockBeforeTheEpochStampsZero) {
  EXPECT_EQ(route_for_link("pimsey://new", -5), "new?t=0");
}

// Encoding goes byte by byte, so a two-byte UTF-8 character yields two escapes. The embedded NUL
// needs the explicit length 2, or the string would end before it.
TEST(DeepLinkEncodeTest, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(encode_component("a b~é"), "a%20b~%C3%A9");
  EXPECT_EQ(encode_component("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(encode_component("/?#&=+%"), "%2F%3F%23%26%3D%2B%25");
  EXPECT_EQ(encode_component(std::string("\0\x7f", 2)), "%00%7F");
}

TEST(DeepLinkDuplicateTest, SameTextWithinTheWindowIsDropped) {
  forget_last_link_for_testing();
  // A fixed instant well past the steady clock's epoch, so every offset below is exact and
  // independent of the real time.
  const auto t0 = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  using std::chrono::milliseconds;
  EXPECT_FALSE(is_duplicate("pimsey://new", t0));
  // 1499 ms is under the 1500 ms window, so this repeat is dropped.
  EXPECT_TRUE(is_duplicate("pimsey://new", t0 + milliseconds(1499)));
  // The drop did not renew the instant: 2 s after the first, it opens again.
  EXPECT_FALSE(is_duplicate("pimsey://new", t0 + milliseconds(2000)));
  // 100 ms after the link accepted at 2000, so dropped again. At 3500 the gap to 2000 is exactly
  // 1500, which is not under the window, so that link is accepted.
  EXPECT_TRUE(is_duplicate("pimsey://new", t0 + milliseconds(2100)));
  EXPECT_FALSE(is_duplicate("pimsey://new", t0 + milliseconds(3500)));
  // Another text is new, and becomes the one compared with.
  EXPECT_FALSE(is_duplicate("pimsey://session/a", t0 + milliseconds(3501)));
  EXPECT_FALSE(is_duplicate("pimsey://new", t0 + milliseconds(3502)));
  // Exactly the text: another spelling of the same link is not a duplicate.
  EXPECT_FALSE(is_duplicate("PIMSEY://new", t0 + milliseconds(3503)));
  forget_last_link_for_testing();
}

// Each test starts and ends with no recorded link, so a link from another test cannot turn the
// first link here into a duplicate. The pid file makes find_active_server report port 4321, as the
// expected addresses show.
class DeepLinkHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_last_link_for_testing();
    log::init_log_file();
    // A live server.
    env.write_file(env.tmp() + "/pimsey-master-4321.pid", server.pid_text());
  }
  void TearDown() override { forget_last_link_for_testing(); }

  // Polls because open_in_browser runs on a detached thread. It returns the list even after a
  // timeout, so the caller's size assertion reports the failure.
  std::vector<std::string> opened_after_wait(std::size_t count) {
    EXPECT_TRUE(testing::eventually([&] { return app.opener.opened().size() >= count; }));
    return app.opener.opened();
  }

  ScopedTestEnv env;
  FakeApp app;
  testing::ServerStandIn server;
};

TEST_F(DeepLinkHandleTest, AValidLinkBringsTheWindowForwardAndOpensTheRoute) {
  handle(app.handle(), "pimsey://session/abc?prompt=hi");
  const std::vector<std::string> opened = opened_after_wait(1);
  ASSERT_EQ(opened.size(), 1u);
  const std::string prefix = "url http://127.0.0.1:4321/#session/abc?prompt=hi&t=";
  ASSERT_EQ(opened[0].substr(0, prefix.size()), prefix);
  // handle uses the real clock, so the stamp is only checked against a fixed lower bound.
  EXPECT_GT(std::stoll(opened[0].substr(prefix.size())), 1700000000000);
  // The order in which bring_main_window_forward asks the shell to act.
  EXPECT_EQ(app.shell.window_requests(),
            (std::vector<WindowRequest>{WindowRequest::Unminimize, WindowRequest::Show, WindowRequest::Focus}));
  EXPECT_TRUE(app.shell.events().empty()) << "nothing goes to the page";
}

TEST_F(DeepLinkHandleTest, InvalidLinksDoNothingAndLeaveTheRecordAlone) {
  handle(app.handle(), "pimsey://new");
  ASSERT_EQ(opened_after_wait(1).size(), 1u);
  app.shell.clear();
  for (const char* link : {"pimsey://session", "pimsey://session/", "pimsey://NEW", "other://new", "::"}) {
    handle(app.handle(), link);
  }
  EXPECT_TRUE(app.shell.window_requests().empty());
  // The invalid links did not replace the record: the first link is still a duplicate.
  handle(app.handle(), "pimsey://new");
  EXPECT_TRUE(app.shell.window_requests().empty());
  handle(app.handle(), "pimsey://session/end");
  // A different text is accepted, so the opener's second entry belongs to it.
  ASSERT_EQ(opened_after_wait(2).size(), 2u);
  EXPECT_NE(app.opener.opened()[1].find("/#session/end?t="), std::string::npos);
}

TEST_F(DeepLinkHandleTest, LinksOfTheLaunchAreHandledAtSetup) {
  // setup skips the program path and any argument that is not a link, such as "--brand-name=x".
  // The arguments are reset afterwards so later tests start with no links.
  set_process_args({"/usr/bin/orvello-launcher", "--brand-name=x", "pimsey://new?q=a"});
  setup(app.handle());
  set_process_args({"/usr/bin/orvello-launcher"});
  const std::vector<std::string> opened = opened_after_wait(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_NE(opened[0].find("http://127.0.0.1:4321/#new?q=a&t="), std::string::npos) << opened[0];
}

TEST_F(DeepLinkHandleTest, AnOpenerThatCannotStartIsLogged) {
  app.opener.fail_with("No such file or directory (os error 2)");
  // Called directly rather than through handle, so it runs on this thread and the log can be read
  // at once without waiting.
  open_in_browser(app.handle(), "new?t=1");
  const std::string log_text = ScopedTestEnv::read_file(log::log_file_path());
  EXPECT_NE(log_text.find("] [deeplink] failed to open browser: No such file or directory (os error 2)\n"),
            std::string::npos)
      << log_text;
}

// While an installation or uninstallation holds the flow gate, a link starts no server of its own: it
// leaves the gate's one line and opens nothing, and it opens the dashboard of a server that already runs.
// With the gate free the same link starts the server.
TEST(DeepLinkGateTest, WhileAFlowRunsALinkOpensOnlyARunningServer) {
  forget_last_link_for_testing();
  // No server runs in the sandbox, so each open_in_browser below has to go through LinkStart.
  testing::AgentSandbox sandbox;  // `orvello server` on the login shell's path: a start would succeed
  log::close_log_file_for_testing();  // the log goes into this sandbox's temporary directory
  log::init_log_file();
  FakeApp app;
  const struct {
    Flow flow;
    const char* line;
  } holders[] = {
      {Flow::Install, "[deeplink] an installation is already running; request ignored"},
      {Flow::Uninstall, "[deeplink] an uninstallation is already running; request ignored"},
  };
  for (const auto& holder : holders) {
    SCOPED_TRACE(holder.line);
    // The holder takes the gate first, so LinkStart's begin_flow is refused and writes the single
    // ignored line.
    ASSERT_TRUE(begin_flow(holder.flow, "test"));
    open_in_browser(app.handle(), "new?t=1");
    EXPECT_EQ(find_active_server(), std::nullopt) << "no server was started";
    EXPECT_TRUE(app.opener.opened().empty());
    const std::vector<std::string> logged = testing::installer_log_entries();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), holder.line), 1);
    EXPECT_EQ(running_flow(), holder.flow) << "the holder keeps the gate";
    end_flow();
  }

  // With the gate free, the link takes it, starts the server and opens the address, and
  // LinkStart's destructor gives the gate back.
  open_in_browser(app.handle(), "new?t=2");
  const std::optional<std::uint16_t> port = find_active_server();
  ASSERT_TRUE(port.has_value()) << "with the gate free the link starts the server";
  EXPECT_EQ(running_flow(), std::nullopt) << "and gives the gate back";

  ASSERT_TRUE(begin_flow(Flow::Uninstall, "test"));
  // Now a server runs, so find_active_server succeeds before any gate is taken, and the link opens
  // it even though an uninstallation holds the gate.
  open_in_browser(app.handle(), "new?t=3");
  end_flow();
  const std::string address = "url http://127.0.0.1:" + std::to_string(*port) + "/#new?t=";
  EXPECT_EQ(app.opener.opened(), (std::vector<std::string>{address + "2", address + "3"}));
  // Stops the server this test started, so it does not outlive the test.
  do_stop_server();
  log::close_log_file_for_testing();
}

}  // namespace
}  // namespace orvello::deeplink
