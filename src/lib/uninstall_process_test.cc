// Uninstallation and deep links with the real fake agent: a running server is stopped on the stop's own
// worker while the uninstallation goes on, and a link with no server running starts one.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>
#include <nlohmann/json.hpp>

#include "cdn_detect/cdn_detect.h"
#include "deeplink/deeplink.h"
#include "fake/fake_platform.h"
#include "fixtures/fake_agent/sandbox.h"
#include "fixtures/http_fixture.h"
#include "fixtures/stop_record.h"
#include "lib/login_shell.h"
#include "lib/server.h"
#include "lib/tray_menu.h"
#include "lib/uninstall.h"
#include "log/installer_log.h"

namespace orvello {
namespace {

using nlohmann::json;

class AgentProcessTest : public ::testing::Test {
 protected:
  explicit AgentProcessTest(bool agent_on_path = true) : sandbox_(agent_on_path) {}
  void SetUp() override {
    log::close_log_file_for_testing();
    log::init_log_file();
    set_tray_busy_state(TrayBusyState::Idle);
    deeplink::forget_last_link_for_testing();
    sandbox_.env().set("ORVELLO_PROBE1_BASE", server_.base());
    sandbox_.env().set("ORVELLO_PROBE2_BASE", server_.base());
    ASSERT_TRUE(fake_.shell.create_tray("main", "png", {}).ok());
    set_server_start_wait_for_testing(40, std::chrono::milliseconds(250));
  }
  void TearDown() override {
    do_stop_server();
    set_installed_cache(std::nullopt);
    set_tray_busy_state(TrayBusyState::Idle);
    set_server_start_wait_for_testing(120, std::chrono::milliseconds(500));
    log::close_log_file_for_testing();
  }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    for (const auto& e : fake_.shell.events()) {
      if (e.name == "install-log") lines.push_back(json::parse(e.payload).get<std::string>());
    }
    return lines;
  }

  testing::AgentSandbox sandbox_;
  testing::FixtureServer server_;
  testing::FakeApp fake_;
};

TEST_F(AgentProcessTest, ARunningServerIsStoppedWhileTheUninstallationGoesOn) {
  ASSERT_TRUE(do_start_server_inner().ok());
  ASSERT_TRUE(find_active_server().has_value());
  server_.add_file(cdn_detect::kUninstallScriptPath, "echo 'uninstalling'\nexit 0\n");

  launch_uninstall(fake_.handle(), false);
  ASSERT_TRUE(fake_.shell.wait_for_event("uninstall-success", 1, std::chrono::seconds(60)));
  // The stop's worker reports the server gone on its own.
  ASSERT_TRUE(fake_.shell.wait_for_event("server-status", 1, std::chrono::seconds(30)));
  // Both workers rebuild the application menu after their event (the start of the uninstallation and
  // of the stop, then their ends) and use the fakes until then.
  ASSERT_TRUE(testing::eventually([&] { return fake_.shell.app_menu_sets() >= 4; }, std::chrono::seconds(30)));
  EXPECT_TRUE(testing::eventually([] { return !find_active_server().has_value(); }));
  EXPECT_TRUE(sandbox_.pid_files().empty());
  ASSERT_EQ(sandbox_.agent_pids().size(), 1u);
  EXPECT_EQ(sandbox_.signalled(), (std::vector<SignalledServer>{{sandbox_.agent_pids()[0], "orvello", SIGTERM}}));

  const std::vector<std::string> lines = log_lines();
  auto stopping = std::find(lines.begin(), lines.end(), "==> Stopping Orvello server...");
  ASSERT_NE(stopping, lines.end());
  ASSERT_NE(stopping + 1, lines.end());
  EXPECT_EQ(*(stopping + 1), "==> Server stop signal sent");
  EXPECT_EQ(*(stopping - 1), "==> Checking if Orvello is running...");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "==> Server is not running"), 0);

  const std::vector<std::string> names = fake_.shell.event_names();
  EXPECT_EQ(names.front(), "start-uninstall");
  for (const auto& e : fake_.shell.events()) {
    if (e.name == "server-status") {
      EXPECT_EQ(e.payload, "false");
    }
  }
  EXPECT_EQ(installed_cache(), std::optional<bool>(false));
}

TEST_F(AgentProcessTest, ALinkWithNoServerRunningStartsOneAndOpensItsPort) {
  ASSERT_FALSE(find_active_server().has_value());
  deeplink::handle(fake_.handle(), "pimsey://new?q=hi");
  ASSERT_TRUE(testing::eventually([&] { return !fake_.opener.opened().empty(); }, std::chrono::seconds(30)));
  const auto starts = sandbox_.agent_starts();
  ASSERT_EQ(starts.size(), 1u);
  const std::string prefix = "url http://127.0.0.1:" + std::to_string(starts[0].second) + "/#new?q=hi&t=";
  EXPECT_EQ(fake_.opener.opened()[0].substr(0, prefix.size()), prefix);
  // Neither the page nor the busy state hears of it.
  EXPECT_TRUE(fake_.shell.events().empty());
  EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Idle);
}

// Requests that arrive together while no server runs, from links, workers and the start-up, all wait for
// the one start and use its server.
TEST_F(AgentProcessTest, StartsAskedForTogetherStartOneServer) {
  // The agent writes its pid file a second after it starts, so every request arrives during the start.
  sandbox_.env().set("FAKE_AGENT_DELAY", "1");
  set_server_start_wait_for_testing(120, std::chrono::milliseconds(250));  // room for a loaded machine
  constexpr int kLinks = 8;
  constexpr int kStarts = 12;
  std::latch go(kLinks + kStarts);
  std::vector<std::string> errors(kStarts);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLinks; ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      deeplink::handle(fake_.handle(), "pimsey://session/s" + std::to_string(i));
    });
  }
  for (int i = 0; i < kStarts; ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      Status started = i % 2 == 0 ? do_start_server_inner() : do_start_server(fake_.handle());
      if (!started.ok()) errors[i] = started.error();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(errors, std::vector<std::string>(kStarts)) << "every start answers success";
  ASSERT_TRUE(testing::eventually([&] { return fake_.opener.opened().size() == kLinks; }, std::chrono::seconds(30)));

  const auto starts = sandbox_.agent_starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(sandbox_.pid_files().size(), 1u);
  const std::string address = "url http://127.0.0.1:" + std::to_string(starts[0].second) + "/#session/s";
  for (const std::string& opened : fake_.opener.opened()) EXPECT_EQ(opened.rfind(address, 0), 0u) << opened;
}

class NoAgentProcessTest : public AgentProcessTest {
 protected:
  NoAgentProcessTest() : AgentProcessTest(false) {}
};

TEST_F(NoAgentProcessTest, AFailedServerStartIsLoggedAndNothingOpens) {
  deeplink::open_in_browser(fake_.handle(), "new?t=1");
  const std::string log_text = testing::read_text(log::log_file_path());
  EXPECT_NE(log_text.find("] [deeplink] server start failed: SERVER_START_FAILED\n"), std::string::npos) << log_text;
  EXPECT_TRUE(fake_.opener.opened().empty());
}

}  // namespace
}  // namespace orvello
