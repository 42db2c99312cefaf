/*
 * Drives HttpClient through curl against local servers: bodies that arrive whole, cut or over
 * their limit, redirect chains and their protocol rules, proxies, the time-out, literal URLs, a
 * comma-decimal locale and interim answers. The last two tests put a shell script named curl, or
 * nothing, on PATH instead.
 */
#include "utils/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "fixtures/comma_locale.h"
#include "fixtures/http_fixture.h"
#include "fixtures/test_env.h"
#include "fixtures/tls_fixture.h"

namespace orvello::utils {
namespace {

using orvello::testing::FixtureServer;
using orvello::testing::ScopedTestEnv;

// A missing curl fails the calling test and yields null; five seconds and followed redirects suit
// most tests.
std::unique_ptr<HttpClient> client(std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                   bool follow_redirects = true) {
  Result<std::unique_ptr<HttpClient>> made = HttpClient::create(timeout, follow_redirects);
  EXPECT_TRUE(made.ok());
  return made.ok() ? std::move(made).value() : nullptr;
}

TEST(HttpClientTest, BodiesArriveWholeOrNotAtAll) {
  ScopedTestEnv env;
  FixtureServer server;
  server.add_file("/hundred", std::string(100, 'x'));
  auto http = client();

  // The limit may equal the body: perform caps curl's output at max_body plus the three status
  // digits, here 103 bytes, so exactly 100 bytes fit.
  const HttpResponse whole = http->get(server.url("/hundred"), 100);
  EXPECT_TRUE(whole.complete) << whole.error;
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, std::string(100, 'x'));

  // With 99 the cap is 102 bytes; 100 bytes of body and the status overflow it, and the overflow
  // error is reported before anything else.
  const HttpResponse over = http->get(server.url("/hundred"), 99);
  EXPECT_FALSE(over.complete);
  EXPECT_EQ(over.error, "response body larger than 99 bytes");
  EXPECT_EQ(over.body, "");

  // The connection closes halfway through the announced length.
  const HttpResponse cut = http->get(server.url("/cut/hundred"));
  EXPECT_FALSE(cut.complete);
  // The status arrived before the cut, so 200 stays even though the transfer failed; only a
  // complete transfer keeps its body.
  EXPECT_EQ(cut.status, 200);
  EXPECT_FALSE(cut.error.empty());
  EXPECT_EQ(cut.body, "");

  // An error status is an answer like any other.
  const HttpResponse missing = http->get(server.url("/status/404"));
  EXPECT_TRUE(missing.complete);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "status");

  for (const std::string& url : {testing::refused_base() + "/x", std::string("http:///x"), std::string("not a url"),
                                 std::string("https://"), std::string("")}) {
    // None of these reaches an answer, from a refused port to an empty string, so curl fails with
    // no status and leaves an error text.
    const HttpResponse failed = http->get(url);
    EXPECT_FALSE(failed.complete) << url;
    EXPECT_EQ(failed.status, 0) << url;
    EXPECT_FALSE(failed.error.empty()) << url;
  }
}

TEST(HttpClientTest, RedirectsAreFollowedWithinTheirLimits) {
  ScopedTestEnv env;
  FixtureServer server;
  // `hops` redirects in a chain, ending at /status/204.
  auto chain = [&](int hops) {
    std::string url = server.url("/status/204");
    // chain(2) nests twice, /redirect/ + (/redirect/ + /status/204), each hop's target carried
    // whole in the path.
    for (int i = 0; i < hops; ++i) url = server.url("/redirect/" + url);
    return url;
  };
  // Eleven hops exceed --max-redirs 10, and file or ftp targets fall outside --proto-redir, so
  // curl ends on its last 3xx, which perform reports as 0; without following, the 302 is itself
  // the complete answer.
  const struct {
    const char* name;
    std::string url;
    bool follow;
    bool complete;
    long status;
  } cases[] = {
      {"ten hops", chain(10), true, true, 204},
      {"eleven hops", chain(11), true, false, 0},
      {"a relative location", server.url("/redirect//status/204"), true, true, 204},
      {"not followed", chain(1), false, true, 302},
      {"to a file", server.url("/redirect/file:///etc/passwd"), true, false, 0},
      {"to ftp", server.url("/redirect/ftp://127.0.0.1/x"), true, false, 0},
      {"to a refused port", server.url("/redirect/" + testing::refused_base() + "/x"), true, false, 0},
  };
  for (const auto& c : cases) {
    // Following redirects is fixed when the client is made, so each case gets its own client.
    auto http = client(std::chrono::seconds(5), c.follow);
    const HttpResponse r = http->get(c.url);
    EXPECT_EQ(r.complete, c.complete) << c.name << ": " << r.error;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.error.empty(), c.complete) << c.name << ": " << r.error;
    const HttpAnswer head = http->head(c.url);
    EXPECT_EQ(head.complete, c.complete) << c.name;
    EXPECT_EQ(head.status, c.status) << c.name;
  }
}

// 307 and 308 repeat a POST with its body; 301 to 303 turn it into a GET without one.
TEST(HttpClientTest, ARedirectedPostKeepsItsBodyOnlyWhereHttpSaysSo) {
  ScopedTestEnv env;
  for (const int status : {301, 302, 303, 307, 308}) {
    // New servers for each status, so each sees only this POST and what it led to.
    FixtureServer origin, target;
    origin.redirect_posts(status, target.url("/landing"));
    const HttpAnswer answer = client()->post_json(origin.url("/post"), R"({"a":1})");
    EXPECT_TRUE(answer.complete) << status;
    const auto seen = target.requests();
    ASSERT_EQ(seen.size(), 1u) << status;
    const bool repeated = status >= 307;
    EXPECT_EQ(seen[0].method, repeated ? "POST" : "GET") << status;
    EXPECT_EQ(seen[0].body, repeated ? R"({"a":1})" : "") << status;
    // By these expectations the target answers the repeated POST with 200 and the GET with 404.
    EXPECT_EQ(answer.status, repeated ? 200 : 404) << status;
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(origin.requests()[0].content_type, "application/json");
  }
}

TEST(HttpClientTest, TheTimeOutBoundsTheWholeRequest) {
  ScopedTestEnv env;
  testing::SilentListener silent;
  const auto start = std::chrono::steady_clock::now();
  // The listener never answers; --max-time 0.300 ends the request well before perform's own
  // deadline five seconds later, and either way the error mentions "timed out".
  const HttpResponse r = client(std::chrono::milliseconds(300))->get(silent.base() + "/x");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.error.find("timed out"), std::string::npos) << r.error;
  EXPECT_GE(took, std::chrono::milliseconds(300));
}

TEST(HttpClientTest, AnHttpsPeerWithoutATrustedCertificateIsRefused) {
  ScopedTestEnv env;
  testing::TlsServer tls(env.root());
  ASSERT_TRUE(tls.ok());
  tls.add_file("page", "secret");
  // No CA bundle names the test certificate here, so verification fails before any body is read.
  const HttpResponse r = client()->get(tls.base() + "/page");
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.body, "");
  EXPECT_FALSE(r.error.empty());
}

TEST(HttpClientTest, ARequestGoesThroughTheEnvironmentsProxyUnlessItsHostIsExempt) {
  ScopedTestEnv env;
  FixtureServer proxy;
  env.set("http_proxy", proxy.base());
  // With NO_PROXY removed only the lower-case no_proxy applies, so the test alone sets the exempt
  // list.
  env.unset("NO_PROXY");
  env.set("no_proxy", "exempt.invalid");

  const HttpResponse proxied = client()->get("http://site.invalid/status/204");
  EXPECT_TRUE(proxied.complete) << proxied.error;
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].path, "http://site.invalid/status/204");

  // The exempt host is looked up directly, and does not exist.
  const HttpResponse direct = client()->get("http://www.exempt.invalid/status/204");
  EXPECT_FALSE(direct.complete);
  EXPECT_EQ(proxy.requests().size(), 1u);
}

// With the test's certificate trusted, a chain that starts on https may not go on over plain http.
TEST(HttpClientTest, AChainThatStartsOnHttpsStaysOnHttps) {
  ScopedTestEnv env;
  testing::TlsServer tls(env.root());
  ASSERT_TRUE(tls.ok());
  env.set("CURL_CA_BUNDLE", tls.ca_file());
  tls.add_file("page", "over tls");
  FixtureServer plain;
  plain.add_file("/page", "in the clear");
  auto http = client();

  const HttpResponse direct = http->get(tls.base() + "/page");
  EXPECT_TRUE(direct.complete) << direct.error;
  EXPECT_EQ(direct.body, "over tls");
  // A chain starting on http may move to https, since its protocols are "=http,https".
  const HttpResponse upward = http->get(plain.url("/redirect/" + tls.base() + "/page"));
  EXPECT_TRUE(upward.complete) << upward.error;
  EXPECT_EQ(upward.body, "over tls");

  // Starting on https gives "=https" for redirects too, so the hop to http is refused and its 3xx
  // becomes status 0.
  const HttpResponse downward = http->get(tls.base() + "/redirect?to=" + plain.url("/page"));
  EXPECT_FALSE(downward.complete);
  EXPECT_EQ(downward.status, 0);
  EXPECT_EQ(downward.body, "");
  EXPECT_EQ(http->head(tls.base() + "/redirect?to=" + plain.url("/page")).status, 0);
  EXPECT_TRUE(plain.requests().size() == 1u) << "only the upward redirect reached the plain server";
}

// The URL is only ever a URL: not an option, not a pattern; and the user's curl settings do not apply.
TEST(HttpClientTest, TheUrlIsTakenLiterallyAndNoCurlrcIsRead) {
  ScopedTestEnv env;
  FixtureServer server;
  server.add_file("/a[1]{b}", "literal");
  // Were ~/.curlrc read, "head" would turn the GET into a HEAD; -q keeps it out, which the GET
  // seen by the server shows.
  std::ofstream(env.home() + "/.curlrc") << "head\n";
  auto http = client();

  const HttpResponse literal = http->get(server.url("/a[1]{b}"));
  EXPECT_TRUE(literal.complete) << literal.error;
  EXPECT_EQ(literal.body, "literal");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");

  const std::string written = env.tmp() + "/written";
  // Passed after --url, "-o<path>" is taken as a URL rather than an option, so no file gets
  // written.
  const HttpResponse option = http->get("-o" + written);
  EXPECT_FALSE(option.complete);
  EXPECT_FALSE(std::filesystem::exists(written));
}

// GTK adopts the user's locale; one that writes a decimal comma must not change what curl is told.
TEST(HttpClientTest, RequestsGoOutUnderACommaDecimalLocale) {
  ScopedTestEnv env;
  testing::ScopedCommaLocale comma(env);
  ASSERT_EQ(comma.error(), "");
  FixtureServer server;
  server.add_file("/page", "body");
  // 2500 ms must reach curl as --max-time "2.500"; a comma in that number would be a usage error
  // and fail all three requests.
  auto http = client(std::chrono::milliseconds(2500));

  const HttpResponse got = http->get(server.url("/page"));
  EXPECT_TRUE(got.complete) << got.error;
  EXPECT_EQ(got.body, "body");
  EXPECT_EQ(http->head(server.url("/page")).status, 200);
  EXPECT_EQ(http->post_json(server.url("/post"), "{}").status, 200);
}

// An interim answer is not the answer: a POST that hears "100 Continue" and then loses its connection got
// none. Nor does the client ask for one: its body goes out with the request.
TEST(HttpClientTest, AnInterimResponseIsNoAnswer) {
  ScopedTestEnv env;
  FixtureServer server;
  server.continue_then_cut_posts();
  // 2 << 20 bytes is 2 MiB; the body still goes out with its request because perform sends an
  // empty Expect header.
  const std::string large(2 << 20, 'x');  // past the size from which curl would ask first
  const HttpAnswer answer = client()->post_json(server.url("/post"), "\"" + large + "\"");
  EXPECT_FALSE(answer.complete);
  // The server's 100 Continue is interim, so with the connection then cut no status is reported.
  EXPECT_EQ(answer.status, 0);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].expect, "");
  EXPECT_EQ(server.requests()[0].body.size(), large.size() + 2);
}

// The error is what curl said went wrong, whatever else it wrote around it.
TEST(HttpClientTest, TheErrorIsCurlsOwnDescription) {
  ScopedTestEnv env;
  const struct {
    const char* name;
    std::string err;
    int exit_code;
    std::string error;
  } cases[] = {
      {"a transfer error", "curl: (56) Recv failure: Connection reset by peer\n", 56,
       "Recv failure: Connection reset by peer"},
      {"a usage error and its pointer to the manual",
       "curl: option --max-time: expected a proper numerical parameter\n"
       "curl: try 'curl --help' or 'curl --manual' for more information\n",
       2, "option --max-time: expected a proper numerical parameter"},
      {"a transfer error between other lines", "Warning: a note\ncurl: (6) Could not resolve host: x\r\nmore\n", 6,
       "Could not resolve host: x"},
      {"nothing said", "", 7, "the request failed"},
  };
  const std::string bin = env.root() + "/bin";
  // PATH holds only bin, where each case's curl script prints its err file to stderr and exits
  // with the case's code; cat is called by absolute path for that reason.
  env.set("PATH", bin);
  for (const auto& c : cases) {
    env.write_file(bin + "/err", c.err);
    env.write_file(bin + "/curl", "#!/bin/sh\n/bin/cat '" + bin + "/err' >&2\nexit " + std::to_string(c.exit_code) + "\n",
                   0755);
    // Port 9 is never contacted since the script ignores its arguments; create looks curl up on
    // PATH anew each time.
    const HttpResponse r = client()->get("http://127.0.0.1:9/x");
    EXPECT_FALSE(r.complete) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }
}

TEST(HttpClientTest, WithoutCurlThereIsNoClient) {
  ScopedTestEnv env;
  // No curl lies in the root folder on PATH, so g_find_program_in_path fails and create returns
  // its error.
  env.set("PATH", env.root());
  Result<std::unique_ptr<HttpClient>> made = HttpClient::create(std::chrono::seconds(1), true);
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.error().find("curl"), std::string::npos) << made.error();
}

}  // namespace
}  // namespace orvello::utils
