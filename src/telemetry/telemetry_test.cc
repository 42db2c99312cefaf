/*
 * Tests the telemetry module against local fixture servers: the os-release parser, the launch
 * report held behind the first-screen gate, the fallback rules of reports and of the support
 * contact, redirects that carry the POST body, and the support contact command as the page invokes
 * it. Each fixture test points the primary and fallback hosts at its servers through point_at.
 * Fixture servers keep every request they have seen, so each case compares counts against a count
 * taken just before it.
 */
#include "telemetry/telemetry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "fake/fake_platform.h"
#include "fixtures/http_fixture.h"
#include "fixtures/recording_reply.h"
#include "fixtures/test_env.h"
#include "lib/first_screen.h"
#include "utils/device_id.h"

namespace orvello::telemetry {
namespace {

using nlohmann::json;
using orvello::testing::FixtureServer;
using orvello::testing::SeenRequest;
using orvello::testing::ScopedTestEnv;
using orvello::testing::SilentListener;
using Keys = std::vector<std::string>;

// Reads the keys from the raw text because parsing into nlohmann::json would sort them again and
// hide the order actually sent; only lowercase keys directly followed by a colon match.
Keys raw_key_order(const std::string& body) {
  // The keys as they appear in the body text, which is what the endpoint receives.
  Keys keys;
  const std::regex key_re("\"([a-z_]+)\":");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), key_re); it != std::sregex_iterator(); ++it) {
    keys.push_back((*it)[1]);
  }
  return keys;
}

class TelemetryTest : public ::testing::Test {
 protected:
  // Reopens the gate after every test, so a test that held it cannot leave later tests' reports
  // waiting.
  void TearDown() override { open_first_screen_gate(); }
  // Both hosts are set on every call, so a case that changes only the primary still states the
  // fallback it expects.
  void point_at(const std::string& primary_base, const std::string& fallback_base) {
    env.set("ORVELLO_WEB_BASE", primary_base);
    env.set("ORVELLO_WEB_FALLBACK_BASE", fallback_base);
  }
  ScopedTestEnv env;
  FixtureServer primary, fallback;
};

// Covers double, single and no quotes, a backslash-escaped quote, no VERSION_ID at all, lines that
// only contain or comment out the key (the key must start the trimmed line), and empty text.
TEST(OsReleaseTest, VersionId) {
  const struct {
    std::string text, version;
  } cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nID=debian\n", "12"},
      {"ID=ubuntu\nVERSION_ID=24.04\n", "24.04"},
      {"VERSION_ID='3.19.1'\n", "3.19.1"},
      {"VERSION_ID=\"a\\\"b\"\n", "a\"b"},
      {"ID=arch\nBUILD_ID=rolling\n", ""},
      {"# VERSION_ID=9\nXVERSION_ID=8\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(os_version_from_os_release(c.text), c.version) << c.text;
  // The first element is the fixed "linux" whatever the files say.
  EXPECT_EQ(get_os_info().first, "linux");
}

TEST_F(TelemetryTest, LaunchReportIsPostedWithItsKeysSorted) {
  point_at(primary.base(), fallback.base());
  // Holding the gate makes the report wait, which the sleep and the empty request list below
  // check.
  hold_until_first_screen();
  report_app_launched();
  // Held until the page's first screen; the record is made then, off the calling thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(primary.requests().empty()) << "sent before the page's first screen";
  open_first_screen_gate();
  // Opening the gate must release the waiting report; one request at the primary is enough.
  ASSERT_TRUE(primary.wait_for_requests(1));
  const auto seen = primary.requests();
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/v1/telemetry/install_event");
  EXPECT_EQ(seen[0].content_type, "application/json");
  // All four fields of a base record, in sorted order.
  EXPECT_EQ(raw_key_order(seen[0].body), (Keys{"device_id", "event_type", "os", "os_version"}));
  const json body = json::parse(seen[0].body);
  EXPECT_EQ(body["event_type"], "app_launched");
  EXPECT_EQ(body["os"], "linux");
  EXPECT_EQ(body["os_version"], get_os_info().second);
  EXPECT_EQ(body["device_id"], utils::DEVICE_ID.get());
  // The primary answered, so the fallback is never asked.
  EXPECT_TRUE(fallback.requests().empty());
}

TEST_F(TelemetryTest, ReportEventNames) {
  point_at(primary.base(), fallback.base());
  report_install_started();
  report_install_succeeded();
  // Both install reports go through the first-screen gate too; the names are sorted so the check
  // does not rest on which request arrives first.
  ASSERT_TRUE(primary.wait_for_requests(2));
  std::vector<std::string> names;
  for (const auto& r : primary.requests()) names.push_back(json::parse(r.body)["event_type"]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"install_started", "install_succeeded"}));
}

// Reports fall back only when the primary gave no response at all.
TEST_F(TelemetryTest, ReportFallbackRules) {
  // The 700 ms timeouts below keep the silent case short.
  SilentListener silent;
  const struct {
    const char* name;
    std::string primary_base;
    int primary_status;
    int requests;
    std::size_t fallback_requests;
  } cases[] = {
      {"primary answers 500", primary.base(), 500, 1, 0},
      {"primary answers 200", primary.base(), 200, 1, 0},
      {"primary refuses", testing::refused_base(), 0, 2, 1},
      {"primary silent", silent.base(), 0, 2, 1},
  };
  for (const auto& c : cases) {
    const std::size_t before = fallback.requests().size();
    primary.post_status(c.primary_status);
    point_at(c.primary_base, fallback.base());
    // A primary that answers with any status, even 500, counts as a response and ends after one
    // request; a refused or silent primary gives status 0, so the fallback is tried and two
    // requests are counted.
    EXPECT_EQ(post_report(base_record("install_started"), std::chrono::milliseconds(700)), c.requests) << c.name;
    EXPECT_EQ(fallback.requests().size() - before, c.fallback_requests) << c.name;
  }
  // Both silent: two attempts, no error.
  point_at(testing::refused_base(), testing::refused_base());
  // Two requests and no error even when neither host can be reached.
  EXPECT_EQ(post_report(base_record("install_started"), std::chrono::milliseconds(700)), 2);
}

// The support contact also falls back on a status outside 200-299, and fails only when neither host
// gave one.
TEST_F(TelemetryTest, SupportContactFallbackRules) {
  // 299 is the last accepted status and 300 the first refused; a 302 or 404 from the primary sends
  // the contact on to the fallback, and the fallback's status then decides.
  SilentListener silent;
  const struct {
    const char* name;
    std::string primary_base;
    int primary_status, fallback_status;
    bool ok;
    std::size_t fallback_requests;
  } cases[] = {
      {"primary 200", primary.base(), 200, 500, true, 0},
      {"primary 500, fallback 201", primary.base(), 500, 201, true, 1},
      {"primary 404, fallback 500", primary.base(), 404, 500, false, 1},
      {"primary 302, fallback 299", primary.base(), 302, 299, true, 1},
      {"primary refuses, fallback 200", testing::refused_base(), 0, 200, true, 1},
      {"primary silent, fallback 300", silent.base(), 0, 300, false, 1},
  };
  for (const auto& c : cases) {
    const std::size_t before = fallback.requests().size();
    primary.post_status(c.primary_status);
    fallback.post_status(c.fallback_status);
    point_at(c.primary_base, fallback.base());
    Status s = submit_support_contact("wx", "a@b.example", std::chrono::milliseconds(700));
    // The error text is checked only when submission fails.
    EXPECT_EQ(s.ok(), c.ok) << c.name;
    if (!s.ok()) {
      EXPECT_EQ(s.error(), "Failed to submit contact") << c.name;
    }
    EXPECT_EQ(fallback.requests().size() - before, c.fallback_requests) << c.name;
  }
}

// Both sends follow redirects as the HTTP client does by default: 307 and 308 repeat the POST with its body
// at the new address. A redirect that leads nowhere counts as no answer.
TEST_F(TelemetryTest, RedirectsAreFollowedWithTheBody) {
  FixtureServer target;
  target.post_status(201);
  const struct {
    const char* name;
    int status;
    std::string location;
    bool delivered_at_target;
  } cases[] = {
      {"307", 307, target.url(kEventPath), true},
      {"308", 308, target.url(kEventPath), true},
      {"308 to a refused port", 308, testing::refused_base() + kEventPath, false},
  };
  // Each case sends the contact first and then a report, so the target's requests come in that
  // order.
  for (const auto& c : cases) {
    primary.redirect_posts(c.status, c.location);
    fallback.post_status(200);
    point_at(primary.base(), fallback.base());
    const std::size_t target_before = target.requests().size();
    const std::size_t fallback_before = fallback.requests().size();

    // Delivered at the target, the contact succeeds through the 201 there; a redirect to a refused
    // port counts as no answer, so the fallback's 200 carries it instead.
    Status s = submit_support_contact("wx", "a@b.example", std::chrono::seconds(5));
    EXPECT_TRUE(s.ok()) << c.name << ": " << (s.ok() ? "" : s.error());
    EXPECT_EQ(fallback.requests().size() - fallback_before, c.delivered_at_target ? 0u : 1u) << c.name;
    // The same redirect decides the report: one request when the target answers, two when the
    // fallback is needed.
    const int requests = post_report(base_record("install_started"), std::chrono::seconds(5));
    EXPECT_EQ(requests, c.delivered_at_target ? 1 : 2) << c.name;

    const auto seen = target.requests();
    ASSERT_EQ(seen.size() - target_before, c.delivered_at_target ? 2u : 0u) << c.name;
    if (!c.delivered_at_target) continue;
    // Index target_before is the contact, index target_before + 1 the report.
    const SeenRequest& contact = seen[target_before];
    EXPECT_EQ(contact.method, "POST") << c.name;
    EXPECT_EQ(contact.content_type, "application/json") << c.name;
    EXPECT_EQ(json::parse(contact.body)["wechat"], "wx") << c.name;
    EXPECT_EQ(json::parse(seen[target_before + 1].body)["event_type"], "install_started") << c.name;
  }
}

// Invokes the command through the app handle as the page does; success resolves with the JSON
// null.
TEST_F(TelemetryTest, SupportContactCommand) {
  testing::FakeApp app;
  point_at(primary.base(), fallback.base());
  auto reply = testing::invoke(app.handle(), "submit_support_contact", {{"wechat", ""}, {"email", "me@x.example"}});
  ASSERT_TRUE(reply->wait());
  ASSERT_TRUE(reply->resolved()) << reply->text();
  EXPECT_EQ(reply->text(), "null");
  ASSERT_EQ(primary.requests().size(), 1u);
  const std::string body = primary.requests()[0].body;
  // The two contact fields join the base record's keys in sorted order.
  EXPECT_EQ(raw_key_order(body), (Keys{"device_id", "email", "event_type", "os", "os_version", "wechat"}));
  EXPECT_EQ(json::parse(body)["event_type"], "install_failed");
  // An empty contact field is sent as an empty string, not dropped.
  EXPECT_EQ(json::parse(body)["wechat"], "");
  EXPECT_EQ(json::parse(body)["email"], "me@x.example");

  // With both hosts refused the command rejects with the submit error text.
  point_at(testing::refused_base(), testing::refused_base());
  reply = testing::invoke(app.handle(), "submit_support_contact", {{"wechat", "w"}, {"email", "e"}});
  ASSERT_TRUE(reply->wait());
  EXPECT_FALSE(reply->resolved());
  EXPECT_EQ(reply->text(), "Failed to submit contact");
}

}  // namespace
}  // namespace orvello::telemetry
