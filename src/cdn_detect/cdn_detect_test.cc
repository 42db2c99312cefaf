#include "cdn_detect/cdn_detect.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>

#include "fake/fake_platform.h"
#include "fixtures/comma_locale.h"
#include "fixtures/fake_agent/loopback_http.h"
#include "fixtures/http_fixture.h"
#include "fixtures/recording_reply.h"
#include "fixtures/test_env.h"
#include "lib/install_params.h"
#include "log/installer_log.h"

namespace orvello::cdn_detect {
namespace {

using orvello::testing::FixtureServer;
using orvello::testing::ScopedTestEnv;
using orvello::testing::SilentListener;
using Clock = std::chrono::steady_clock;

std::vector<std::string> logged() { return testing::installer_log_entries(); }

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { log::init_log_file(); }
  void TearDown() override { set_install_params(InstallParams{}); }
  ScopedTestEnv env;
  FixtureServer server;
};

TEST(ScriptUrlOriginTest, Table) {
  const struct {
    std::string url;
    std::optional<std::string> origin;
  } cases[] = {
      {"https://Get.Example.COM:8443/path/i.sh?x=1#frag", "https://get.example.com"},
      {"https://user:secret@host.example/install.sh", "https://host.example"},
      {"HTTP://HOST.EXAMPLE", "http://host.example"},
      {"http://[::1]:8080/x", "http://[::1]"},
      {"https://B\xc3\xbc" "cher.example/i.sh", "https://b\xc3\xbc" "cher.example"},
      {"http://127.0.0.1:5555/i.sh", "http://127.0.0.1"},
      {"file:///etc/passwd", "file://"},
      {"example.com/install.sh", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(script_url_origin(c.url), c.origin) << c.url;
}

// Under a locale that writes a decimal comma (GTK adopts the user's), a valid script host still answers.
TEST(ProbeLocaleTest, TheScriptHostAnswersUnderACommaDecimalLocale) {
  ScopedTestEnv env;
  testing::ScopedCommaLocale comma(env);
  ASSERT_EQ(comma.error(), "");
  const std::string address = testing::private_loopback_address();
  testing::LoopbackHttpServer origin(address, 80);
  ASSERT_TRUE(origin.ok()) << "cannot listen on " << address << ":80";
  EXPECT_TRUE(probe_script_url_origin("http://" + address + ":8443/scripts/install.sh"));
  EXPECT_EQ(origin.requests(), 1);
}

TEST_F(ProbeTest, AnyStatusCountsAsReachable) {
  for (const std::string path : {"/status/200", "/status/404", "/status/500", "/nothing-here"}) {
    EXPECT_TRUE(probe_url(server.url(path))) << path;
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& r : requests) EXPECT_EQ(r.method, "HEAD");
  EXPECT_EQ(logged().back(), "probe " + server.url("/nothing-here") + " => ok");
}

TEST_F(ProbeTest, RedirectsAreFollowed) {
  EXPECT_TRUE(probe_url(server.url("/redirect/" + server.url("/status/404"))));
  EXPECT_EQ(server.requests().size(), 2u);
  // A redirect to a host that refuses fails the probe.
  EXPECT_FALSE(probe_url(server.url("/redirect/" + testing::refused_base() + "/x")));
}

TEST_F(ProbeTest, RefusedConnectionFails) {
  const std::string url = testing::refused_base() + "/";
  EXPECT_FALSE(probe_url(url));
  EXPECT_EQ(logged().back(), "probe " + url + " => failed");
}

TEST_F(ProbeTest, SilentHostFailsAfterThreeSeconds) {
  SilentListener silent;
  const auto start = Clock::now();
  EXPECT_FALSE(probe_url(silent.base()));
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::milliseconds(4500));
}

TEST_F(ProbeTest, OnlyHttpIsSpoken) {
  EXPECT_FALSE(probe_url("file:///etc/passwd"));
  EXPECT_FALSE(probe_url("gopher://127.0.0.1/"));
}

TEST_F(ProbeTest, OriginProbeDropsPortAndPath) {
  // The port is dropped, so the fixture itself is not asked; the log shows what was probed.
  (void)probe_script_url_origin(server.url("/path/i.sh?q=1"));
  EXPECT_EQ(logged().back().rfind("probe http://127.0.0.1 => ", 0), 0u) << logged().back();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ProbeTest, UnparsableUrlIsFalseWithoutAProbeOrALogLine) {
  EXPECT_FALSE(probe_script_url_origin("curl -fsSL example.com/i.sh"));
  EXPECT_TRUE(logged().empty());
}

TEST_F(ProbeTest, CheckNetworkNeedsAScriptUrl) {
  set_install_params(InstallParams{"Acme", {}, {}});
  EXPECT_FALSE(check_network_blocking());
  EXPECT_TRUE(logged().empty());
  set_install_params(InstallParams{{}, {}, ""});  // present but empty: parsed, fails, no probe
  EXPECT_FALSE(check_network_blocking());
}

TEST_F(ProbeTest, ProbeAndCheckNetworkCommands) {
  testing::FakeApp app;
  auto reply = testing::invoke(app.handle(), "probe_script_url", {{"scriptUrl", "not a url"}});
  ASSERT_TRUE(reply->wait());
  ASSERT_TRUE(reply->resolved());
  EXPECT_EQ(reply->text(), "false");

  set_install_params(InstallParams{});
  reply = testing::invoke(app.handle(), "check_network");
  ASSERT_TRUE(reply->wait());
  EXPECT_TRUE(reply->resolved());
  EXPECT_EQ(reply->text(), "false");
  EXPECT_EQ(reply->answers(), 1);
}

// Port 80 of a loopback address, listening but answering only when the test says so: a connection waits in
// the listener's queue until answer() takes it, and is refused when the listener goes unanswered.
class HeldHost {
 public:
  explicit HeldHost(const std::string& address) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(80);
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 4) == 0;
  }
  ~HeldHost() { ::close(fd_); }
  bool ok() const { return ok_; }
  // Takes the waiting connection, reads its request and answers 200.
  bool answer() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return false;
    const int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return false;
    testing::read_request_head(conn, 30000);
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
    const bool sent = send(conn, reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size());
    ::close(conn);
    return sent;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// The probe waits for the host away from the caller's thread (the main thread, for the page): the call
// returns unanswered while the host keeps silent, and the answer comes once the host has spoken.
TEST_F(ProbeTest, ProbeCommandAnswersFromThePoolNotTheCallersThread) {
  struct Case {
    const char* host;
    bool answers;  // else it goes without a word
    const char* reply;
  };
  const Case cases[] = {{"answers", true, "true"}, {"goes unanswered", false, "false"}};
  testing::FakeApp app;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string address = testing::private_loopback_address();
    auto host = std::make_unique<HeldHost>(address);
    ASSERT_TRUE(host->ok()) << "cannot listen on " << address << ":80 (needs the privilege for port 80)";
    auto reply = testing::invoke(app.handle(), "probe_script_url", {{"scriptUrl", "http://" + address + "/install.sh"}});
    EXPECT_EQ(reply->answers(), 0) << "answered before the host said anything";
    if (c.answers) {
      EXPECT_TRUE(host->answer());
    } else {
      host.reset();
    }
    ASSERT_TRUE(reply->wait());
    EXPECT_TRUE(reply->resolved());
    EXPECT_EQ(reply->text(), c.reply);
  }
}

// The uninstall script's source: which probes run, the URL chosen and the four kinds of log line.
TEST_F(ProbeTest, UninstallScriptSourceChoice) {
  FixtureServer mirror1, mirror2;
  const std::string mirror2_base =
      "http://orvello.objects.region-1.localhost:" + mirror2.base().substr(mirror2.base().rfind(':') + 1);
  const std::string down = testing::refused_base();
  const std::string path = kUninstallScriptPath;
  const struct {
    const char* name;
    bool probe1, probe2, m1, m2;
    std::optional<std::string> chosen;  // "p2", "m1", "m2", or nothing for network_error
    std::string pick_line;
  } cases[] = {
      {"both public probes answer", true, true, false, false, "p2", ""},
      {"search engine down", false, true, true, true, "m1", "pick_cn_cdn: 127.0.0.1 reachable"},
      {"code host down, mirror 1 down", true, false, false, true, "m2", "pick_cn_cdn: objects.region-1.localhost reachable"},
      {"everything down", false, false, false, false, std::nullopt, "pick_cn_cdn: both CN CDNs unreachable"},
  };
  for (const auto& c : cases) {
    env.set("ORVELLO_PROBE1_BASE", c.probe1 ? server.base() : down);
    env.set("ORVELLO_PROBE2_BASE", c.probe2 ? server.base() : down);
    env.set("ORVELLO_DOWNLOAD_BASE", c.m1 ? mirror1.base() : down);
    // Any name under .localhost reaches 127.0.0.1, so the bucket can carry a realistic host name.
    env.set("ORVELLO_MIRROR2_BASE", c.m2 ? mirror2_base : down);
    const std::size_t before = logged().size();
    Result<std::string> url = get_official_uninstall_script_url();
    const std::vector<std::string> all = logged();
    const std::vector<std::string> lines(all.begin() + before, all.end());
    const std::string decision = std::string("network probe: google=") + (c.probe1 ? "true" : "false") +
                                 ", github=" + (c.probe2 ? "true" : "false") +
                                 ", use_cn=" + (c.probe1 && c.probe2 ? "false" : "true");
    ASSERT_GE(lines.size(), 3u) << c.name;
    EXPECT_EQ(lines[2], decision) << c.name;
    if (!c.chosen) {
      ASSERT_FALSE(url.ok()) << c.name;
      EXPECT_EQ(url.error(), "network_error");
    } else {
      ASSERT_TRUE(url.ok()) << c.name;
      const std::string base = *c.chosen == "p2" ? (c.probe2 ? server.base() : down)
                               : *c.chosen == "m1" ? mirror1.base()
                                                   : mirror2_base;
      EXPECT_EQ(url.value(), base + path) << c.name;
    }
    if (c.pick_line.empty()) {
      EXPECT_EQ(lines.size(), 3u) << c.name;  // the script itself is not probed
    } else {
      EXPECT_EQ(lines.back(), c.pick_line) << c.name;
    }
  }
  // Mirrors are probed at the script's own URL.
  ASSERT_FALSE(mirror1.requests().empty());
  EXPECT_EQ(mirror1.requests()[0].path, path);
}

}  // namespace
}  // namespace orvello::cdn_detect
