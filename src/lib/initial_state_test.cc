/*
 * Tests that the initial state comes only from the caches, the process arguments, the install
 * parameters and a pid file under TMPDIR. They also check that the reply and event JSON differ
 * only in key order, and that the server-status command follows the pid file. TearDown resets
 * every global the cases set, so no state leaks between tests.
 */
#include "lib/initial_state.h"

#include <gtest/gtest.h>

#include "fake/fake_platform.h"
#include "fixtures/fake_agent/sandbox.h"
#include "fixtures/server_stand_in.h"
#include "lib/commands.h"
#include "lib/install_params.h"
#include "lib/login_shell.h"
#include "lib/process_args.h"

namespace orvello {
namespace {

// Records the last outcome of a command as "resolve " or "reject " followed by its text; a call
// that never answers leaves it empty.
class Reply : public CommandReply {
 public:
  void resolve(std::string json) override { text = "resolve " + json; }
  void reject(std::string error) override { text = "reject " + error; }
  std::string text;
};

// Runs a named command with an empty argument object through invoke_handler, expects the name to
// be found, and returns the recorded reply text.
std::string call(testing::FakeApp& fake, std::string_view name) {
  auto reply = std::make_shared<Reply>();
  EXPECT_TRUE(invoke_handler(fake.handle(), name, nlohmann::json::object(), reply));
  return reply->text;
}

class InitialStateTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("TMPDIR", tmp_.path()); }
  void TearDown() override {
    set_installed_cache(std::nullopt);
    set_install_params({});
    set_process_args({});
    NETWORK_ERROR_CACHE = false;
  }
  void live_pid_file() {
    if (!server_) server_.emplace();
    testing::write_text(tmp_ / "pimsey-master-4400.pid", server_->pid_text());
  }
  testing::TempDir tmp_;
  std::optional<testing::ServerStandIn> server_;
  testing::ScopedEnv env_;
  testing::FakeApp fake_;
};

TEST_F(InitialStateTest, BeforeTheStartUpCheckEverythingReadsFalse) {
  live_pid_file();
  // A live pid file alone is not enough: with no cached install result, the pid look-up is skipped
  // and every field keeps its default false.
  EXPECT_EQ(get_initial_state(fake_.handle()), InitialState{});
  EXPECT_EQ(call(fake_, "get_initial_state"),
            R"(resolve {"installed":false,"server_running":false,"starting":false,"has_install_params":false,)"
            R"("network_error":false})");
}

TEST_F(InitialStateTest, IsBuiltFromTheCachesOnly) {
  struct Case {
    const char* what;
    std::optional<bool> cache;
    bool live;
    std::vector<std::string> args;
    InstallParams params;
    bool network_error;
    InitialState expected;
  };
  // The third case has a live server but expects server_running false, because the cache says not
  // installed. The --force-reinstall case shows that only the two start flags set starting.
  const Case cases[] = {
      {"installed, running", true, true, {}, {}, false, {true, true, false, false, false}},
      {"installed, no server", true, false, {}, {}, false, {true, false, false, false, false}},
      {"not installed: no look-up", false, true, {}, {}, false, {false, false, false, false, false}},
      {"--start-install", true, false, {"l", "--start-install"}, {}, false, {true, false, true, false, false}},
      {"--resume-install", std::nullopt, false, {"l", "--resume-install"}, {}, false, {false, false, true, false, false}},
      {"--force-reinstall does not count", true, false, {"l", "--force-reinstall"}, {}, false, {true, false, false, false, false}},
      {"a brand name", std::nullopt, false, {}, {"b", std::nullopt, std::nullopt}, false, {false, false, false, true, false}},
      {"a command name", std::nullopt, false, {}, {std::nullopt, "c", std::nullopt}, false, {false, false, false, true, false}},
      {"only a script URL", std::nullopt, false, {}, {std::nullopt, std::nullopt, "https://h/i.sh"}, false, {false, false, false, false, false}},
      {"the network error", std::nullopt, false, {}, {}, true, {false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    // Each case starts without a pid file, so a live server from an earlier case cannot carry
    // over.
    std::filesystem::remove(tmp_ / "pimsey-master-4400.pid");
    if (c.live) live_pid_file();
    set_installed_cache(c.cache);
    set_process_args(c.args);
    set_install_params(c.params);
    NETWORK_ERROR_CACHE = c.network_error;
    EXPECT_EQ(get_initial_state(fake_.handle()), c.expected) << c.what;
  }
}

TEST_F(InitialStateTest, TheReplyKeepsFieldOrderAndTheEventSortsItsKeys) {
  const InitialState s{true, false, true, false, true};
  EXPECT_EQ(to_reply_json(s).dump(),
            R"({"installed":true,"server_running":false,"starting":true,"has_install_params":false,"network_error":true})");
  EXPECT_EQ(to_event_json(s).dump(),
            R"({"has_install_params":false,"installed":true,"network_error":true,"server_running":false,"starting":true})");
}

TEST_F(InitialStateTest, ServerStatusFollowsThePidFiles) {
  EXPECT_EQ(call(fake_, "get_server_status"), "resolve false");
  live_pid_file();
  EXPECT_EQ(call(fake_, "get_server_status"), "resolve true");
  EXPECT_TRUE(fake_.shell.events().empty());
}

}  // namespace
}  // namespace orvello
