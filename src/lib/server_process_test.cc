// The server's start, stop and restart against the fake agent, run as real processes through the login
// shell of a private HOME.
#include "lib/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fake/fake_platform.h"
#include "fixtures/fake_agent/sandbox.h"
#include "fixtures/server_stand_in.h"
#include "fixtures/stop_record.h"
#include "gem_updater/hot_restart_signal.h"
#include "lang/lang.h"
#include "lib/commands.h"
#include "lib/tray_menu.h"
#include "log/installer_log.h"
#include "power/power.h"

namespace orvello {
namespace {

using nlohmann::json;
using testing::eventually;

// One GET of "/" on 127.0.0.1:port; the status line, or empty when nothing answered.
std::string http_status_line(std::uint16_t port) {
  // SOCK_CLOEXEC keeps this socket out of any process that the test starts.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  // When the connection is refused, `reply` stays empty and an empty string is returned.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!write(fd, request.data(), request.size());
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) reply.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  // When there is no "\r\n", find gives npos and the whole reply, possibly empty, is returned.
  return reply.substr(0, reply.find("\r\n"));
}

// Keeps the last answer; a rejection is prefixed with "rejected: ", so it can never equal "null".
class NullReply : public CommandReply {
 public:
  void resolve(std::string json) override { answer = json; }
  void reject(std::string error) override { answer = "rejected: " + error; }
  std::string answer;
};

class ServerProcessTest : public ::testing::Test {
 protected:
  explicit ServerProcessTest(bool agent_on_path = true) : sandbox_(agent_on_path) {}
  // Reopens the installer log and resets the sleep assertion, the setting and the tray state, so
  // nothing carries over from an earlier test.
  void SetUp() override {
    log::close_log_file_for_testing();
    log::init_log_file();
    power::inner::allow_sleep(fake_.handle());
    PREVENT_SLEEP_ENABLED = false;
    set_tray_busy_state(TrayBusyState::Idle);
  }
  // Stops any server the test left running and restores the start wait to 120 checks 500 ms apart,
  // 60 s in all, because some tests shorten it.
  void TearDown() override {
    do_stop_server();
    set_server_start_wait_for_testing(120, std::chrono::milliseconds(500));
    power::inner::allow_sleep(fake_.handle());
    PREVENT_SLEEP_ENABLED = false;
    set_tray_busy_state(TrayBusyState::Idle);
    log::close_log_file_for_testing();
  }
  std::string installer_log() const { return testing::read_text(sandbox_.tmp() + "/orvello_install.log"); }
  std::vector<std::string> events() const { return fake_.shell.event_names(); }
  // A command as the page sends it; these answer null at once and leave the work to a worker.
  void command(const char* name) {
    auto reply = std::make_shared<NullReply>();
    // invoke_handler returns whether a handler by that name exists; the reply must already hold
    // "null" when it returns.
    ASSERT_TRUE(invoke_handler(fake_.handle(), name, json::object(), reply));
    EXPECT_EQ(reply->answer, "null");
  }
  std::string payload(const std::string& name) const {
    for (const testing::RecordedEvent& e : fake_.shell.events()) {
      if (e.name == name) return e.payload;
    }
    // A visible marker for an event that was never sent, so a failed comparison shows why.
    return "<none>";
  }

  testing::AgentSandbox sandbox_;
  testing::FakeApp fake_;
};

TEST_F(ServerProcessTest, StartWaitsForTheServerAndGivesItItsEnvironment) {
  // With LANG and LC_CTYPE unset and LC_ALL set to C, the expectations below show the unset ones
  // filled with en_US.UTF-8 while LC_ALL keeps C.
  sandbox_.env().unset("LANG");
  sandbox_.env().set("LC_ALL", "C");
  sandbox_.env().unset("LC_CTYPE");
  ASSERT_EQ(find_active_server(), std::nullopt);

  // The inner start takes no app handle, so it sends no events.
  Status started = do_start_server_inner();
  ASSERT_TRUE(started.ok()) << started.error();
  const std::optional<std::uint16_t> port = find_active_server();
  ASSERT_TRUE(port);
  EXPECT_EQ(sandbox_.agent_starts().size(), 1u);
  // Each recorded start is a pair whose second member is the port the agent was given.
  EXPECT_EQ(sandbox_.agent_starts()[0].second, *port);
  EXPECT_EQ(http_status_line(*port), "HTTP/1.0 200 OK");

  // The fake agent writes the environment it received to env.json.
  const json env = json::parse(testing::read_text(sandbox_.state() + "/env.json"));
  EXPECT_EQ(env["LANG"], "en_US.UTF-8");
  EXPECT_EQ(env["LC_ALL"], "C");
  EXPECT_EQ(env["LC_CTYPE"], "en_US.UTF-8");
  EXPECT_EQ(env["PIMSEY_LAUNCHED_BY"], "installer");
  EXPECT_EQ(env["HOME"], sandbox_.home()) << "everything else is inherited";

  // Already running: nothing new is started, yet the step is still sent first.
  ASSERT_TRUE(do_start_server(fake_.handle()).ok());
  EXPECT_EQ(sandbox_.agent_starts().size(), 1u);
  EXPECT_EQ(events(), std::vector<std::string>{"install-step"});
  EXPECT_EQ(payload("install-step"), R"({"label":"Starting server","step":5,"total":5})");
  EXPECT_EQ(installer_log().find("[server]"), std::string::npos);
}

TEST_F(ServerProcessTest, TheEnvironmentKeepsTheLaunchersOwnValidLocale) {
  sandbox_.env().set("LANG", "de_DE.UTF-8");
  sandbox_.env().unset("LC_ALL");
  // The LC_CTYPE value is not text, so it takes LANG's value; the unset LC_ALL is filled the same
  // way.
  sandbox_.env().set("LC_CTYPE", "\xff\xfe");  // not text: replaced by the value chosen for LANG
  const std::map<std::string, std::string> env = server_environment();
  EXPECT_EQ(env.at("LANG"), "de_DE.UTF-8");
  EXPECT_EQ(env.at("LC_ALL"), "de_DE.UTF-8");
  EXPECT_EQ(env.at("LC_CTYPE"), "de_DE.UTF-8");
  EXPECT_EQ(env.at("PIMSEY_LAUNCHED_BY"), "installer");
}

class MissingAgentTest : public ServerProcessTest {
 protected:
  // The sandbox puts no agent on PATH, so the login shell cannot find the command.
  MissingAgentTest() : ServerProcessTest(/*agent_on_path=*/false) {}
};

TEST_F(MissingAgentTest, AShellThatExitsAtOnceFailsAtTheNextCheck) {
  const auto begin = std::chrono::steady_clock::now();
  Status started = do_start_server(fake_.handle());
  const auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "SERVER_START_FAILED");
  EXPECT_LT(took, std::chrono::seconds(3)) << "the ended shell is noticed at the first check after it";
  // Status 127 is the shell's code for a command it could not find.
  EXPECT_NE(installer_log().find("[server] process exited unexpectedly: exit status: 127"), std::string::npos)
      << installer_log();
  EXPECT_EQ(events(), (std::vector<std::string>{"install-step", "install-log"}));
  EXPECT_EQ(payload("install-log"), R"("[error] SERVER_START_FAILED")");
}

TEST_F(MissingAgentTest, AShellThatCannotStartGivesTheSystemsErrorAndNoLogLine) {
  // A SHELL that does not exist, so starting the process fails with ENOENT before anything runs.
  sandbox_.env().set("SHELL", sandbox_.home() + "/no-such-shell");
  lang::set_current_lang("zh");
  Status started = do_start_server(fake_.handle());
  // The language is reset before any assertion, so a failure cannot leave Chinese in place for
  // later tests.
  lang::set_current_lang("en");
  EXPECT_EQ(payload("install-step"), R"({"label":"启动服务","step":5,"total":5})") << "the step speaks Chinese";
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
  // No process was started, so no "[server]" line is written, yet the error still goes out as an
  // install-log event.
  EXPECT_EQ(installer_log().find("[server]"), std::string::npos);
  EXPECT_EQ(payload("install-log"), R"x("[error] No such file or directory (os error 2)")x");
}

TEST_F(ServerProcessTest, AServerThatNeverWritesItsFileTimesOutAndIsLeftRunning) {
  sandbox_.env().set("FAKE_AGENT_MODE", "no-pidfile");
  // Six checks 150 ms apart; the logged message still says 60s, so its text does not follow the
  // shortened wait.
  set_server_start_wait_for_testing(6, std::chrono::milliseconds(150));
  Status started = do_start_server_inner();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "SERVER_START_FAILED");
  EXPECT_NE(installer_log().find("[server] timed out waiting for server to start (60s)"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return sandbox_.agent_pids().size() == 1; }));
  // kill with signal 0 only tests that the process exists.
  EXPECT_EQ(kill(sandbox_.agent_pids()[0], 0), 0) << "the launcher neither waits for nor stops it";
}

TEST_F(ServerProcessTest, ALiveFileCountsEvenWhenTheShellHasEnded) {
  // The agent writes its file late; the started process is still the one that writes it.
  sandbox_.env().set("FAKE_AGENT_DELAY", "1.2");
  ASSERT_TRUE(do_start_server_inner().ok());
  EXPECT_TRUE(find_active_server());
}

TEST_F(ServerProcessTest, ACrashedServersStaleFileStopsCounting) {
  ASSERT_TRUE(do_start_server_inner().ok());
  ASSERT_EQ(sandbox_.agent_pids().size(), 1u);
  // SIGKILL gives the agent no chance to remove its pid file, so a stale file remains.
  kill(sandbox_.agent_pids()[0], SIGKILL);
  // The file stays behind, but the ended process must not linger as a zombie that the null signal reaches.
  EXPECT_TRUE(eventually([&] { return !find_active_server(); }, std::chrono::seconds(5)));
  EXPECT_EQ(sandbox_.pid_files().size(), 1u);
}

TEST_F(ServerProcessTest, StopEndsTheServerAndClosesWithIdleStatusAndMenus) {
  // A tray must exist for its menu rebuilds to be counted below.
  ASSERT_TRUE(fake_.shell.create_tray("main", "png", {}).ok());
  ASSERT_TRUE(do_start_server_inner().ok());
  // The assertion is taken so the test can show that the stop releases it.
  power::inner::prevent_sleep(fake_.handle());

  command("stop_server");
  // The command sets Stopping before it answers; the worker then sets Idle before it sends
  // server-status.
  EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Stopping);
  ASSERT_TRUE(fake_.shell.wait_for_event("server-status"));
  EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Idle);
  EXPECT_EQ(events(), std::vector<std::string>{"server-status"});
  EXPECT_EQ(payload("server-status"), "false");
  EXPECT_EQ(find_active_server(), std::nullopt);
  EXPECT_TRUE(sandbox_.pid_files().empty()) << "the agent removed its file on the termination signal";
  ASSERT_EQ(sandbox_.agent_pids().size(), 1u);
  EXPECT_EQ(sandbox_.signalled(), (std::vector<SignalledServer>{{sandbox_.agent_pids()[0], "orvello", SIGTERM}}));
  EXPECT_EQ(fake_.keep_awake.held(), 0) << "the stop releases the assertion";
  ASSERT_TRUE(eventually([&] { return fake_.shell.app_menu_sets() == 2; }));
  EXPECT_EQ(fake_.shell.tray_menu_sets(), 3) << "the first menu, the starter's and the worker's";
  EXPECT_EQ(fake_.shell.tray_menu()->at(3).text, "Stop");
}

TEST_F(ServerProcessTest, StopWithoutAServerEndsAtOnce) {
  power::inner::prevent_sleep(fake_.handle());
  const auto begin = std::chrono::steady_clock::now();
  launch_stop_server_worker(fake_.handle());
  // With no server to wait for, the worker returns well within 1.5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1500));
  EXPECT_EQ(events(), std::vector<std::string>{"server-status"});
  EXPECT_EQ(payload("server-status"), "false");
  EXPECT_TRUE(sandbox_.signalled().empty());
  EXPECT_EQ(fake_.keep_awake.held(), 0);
}

TEST_F(ServerProcessTest, HotRestartSignalsALiveServerWhichRestartsInPlace) {
  ASSERT_TRUE(do_start_server_inner().ok());
  const std::uint16_t port = *find_active_server();
  // The setting is on, yet the signalled restart must create no assertion.
  PREVENT_SLEEP_ENABLED = true;

  command("hot_restart_server");
  EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Busy);
  ASSERT_TRUE(fake_.shell.wait_for_event("server-status", 1, std::chrono::seconds(10)));
  // The worker's last act is the menu rebuild after its event: the starter's rebuild, then the worker's.
  ASSERT_TRUE(eventually([&] { return fake_.shell.app_menu_sets() == 2; }));
  EXPECT_EQ(events(), std::vector<std::string>{"server-status"}) << "no start, so no step";
  EXPECT_EQ(payload("server-status"), "true");
  EXPECT_EQ(get_tray_busy_state(), TrayBusyState::Idle);
  const auto starts = sandbox_.agent_starts();
  ASSERT_EQ(starts.size(), 2u) << "the agent started again";
  // Identical pairs mean the same process restarted on the same port.
  EXPECT_EQ(starts[0], starts[1]) << "same process, same port";
  EXPECT_EQ(find_active_server(), port);
  EXPECT_EQ(fake_.keep_awake.created(), 0) << "a signalled restart takes no assertion";
}

TEST_F(ServerProcessTest, HotRestartWithoutALiveFileStartsTheServer) {
  // A pid file for port 4999 naming a dead process does not count as live, so the restart falls
  // back to a full start, with its step event and, since the setting is on, the assertion.
  testing::write_text(sandbox_.tmp() + "/pimsey-master-4999.pid", std::to_string(testing::dead_pid()));
  PREVENT_SLEEP_ENABLED = true;
  hot_restart_server_worker(fake_.handle());
  EXPECT_EQ(events(), (std::vector<std::string>{"install-step", "server-status"}));
  EXPECT_EQ(payload("server-status"), "true");
  EXPECT_EQ(sandbox_.agent_starts().size(), 1u);
  EXPECT_EQ(fake_.keep_awake.held(), 1);
}

// After a crash the server's pid may name another process of the user's by the time anyone looks.
TEST_F(ServerProcessTest, AFileNamingAnotherLiveProcessIsStale) {
  testing::ServerStandIn other({"sleep", "3600"});  // alive, ours, and ended by SIGUSR1 should it ever get one
  // The file names a live process that is not a server program, so it must not pass for a running
  // server.
  testing::write_text(sandbox_.tmp() + "/pimsey-master-4998.pid", other.pid_text());
  EXPECT_EQ(find_active_server(), std::nullopt);

  launch_stop_server_worker(fake_.handle());
  EXPECT_EQ(payload("server-status"), "false") << "the stop can clear it";

  ASSERT_TRUE(do_start_server_inner().ok());
  EXPECT_EQ(sandbox_.agent_starts().size(), 1u) << "the file does not pass for a running server";
  const std::optional<std::uint16_t> port = find_active_server();
  ASSERT_TRUE(port.has_value());
  // The new server cannot have taken the stale file's port 4998.
  EXPECT_NE(*port, 4998);
  EXPECT_TRUE(gem_updater::send_hot_restart_signal());
  EXPECT_EQ(other.end(), SIGKILL) << "only the agent was sent the restart signal";
}

TEST_F(MissingAgentTest, HotRestartTakesTheAssertionAfterAFailedStartOnlyWhenTheSettingIsOn) {
  for (bool setting : {false, true}) {
    // The recorded events are cleared, so each pass sees only its own step, log and status events.
    fake_.shell.clear();
    PREVENT_SLEEP_ENABLED = setting;
    hot_restart_server_worker(fake_.handle());
    EXPECT_EQ(events(), (std::vector<std::string>{"install-step", "install-log", "server-status"})) << setting;
    EXPECT_EQ(payload("server-status"), "false");
    // The failed start leaves the assertion held only when the setting is on.
    EXPECT_EQ(fake_.keep_awake.held(), setting ? 1 : 0) << setting;
  }
}

}  // namespace
}  // namespace orvello
