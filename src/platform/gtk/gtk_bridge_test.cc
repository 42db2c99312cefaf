/*
 * Tests the bridge's text-only pieces with tables of inputs: the origin check and page URI
 * builder, the event batch JSON, the settings script with its caret rest time, BridgeReply's
 * once-only delivery, and dispatch_bridge_call's routing against a FakeApp. Batches and scripts
 * are read back with nlohmann::json instead of being compared as text, so each check is about what
 * the page would parse, not about one particular escaping. Replies are captured by a Delivered
 * sink, which records every answer under a mutex, so the count of answers shows whether a reply
 * was delivered exactly once.
 */
#include "platform/gtk/gtk_bridge.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake/fake_platform.h"

namespace orvello::gtk {
namespace {

TEST(BridgeOriginTest, OnlyTheLaunchersOwnSchemeAndHostCount) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"app://localhost/index.html", true},
      {"app://localhost/", true},
      {"app://localhost/assets/index.js?v=1#top", true},
      {"app://localhost", true},
      {"app://localhost.evil.example/index.html", false},
      {"app://evil.example/index.html", false},
      {"app://user@localhost/index.html", false},
      {"app://localhost:8080/index.html", false},
      {"app:localhost/index.html", false},
      {"APP://localhost/index.html", true},  // schemes ignore letter case
      {"http://localhost/index.html", false},
      {"https://localhost/", false},
      {"file:///index.html", false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"", false},
      {"not a uri", false},
  };
  for (const auto& [uri, own] : cases) {
    EXPECT_EQ(is_own_page_uri(uri), own) << uri;
  }
  // app_page_uri drops one leading "/" from the page, so both spellings give the same URI, and
  // that URI must pass the origin check.
  EXPECT_EQ(app_page_uri("index.html"), "app://localhost/index.html");
  EXPECT_EQ(app_page_uri("/index.html"), "app://localhost/index.html");
  EXPECT_TRUE(is_own_page_uri(app_page_uri("index.html")));
}

// The batch read back with a JSON parser: a flat list of strings, name then payload text.
std::vector<std::string> batch_strings(const std::string& json) {
  std::vector<std::string> out;
  // Parsed with exceptions off, so text that is not JSON yields a discarded value that fails
  // is_array and gives an empty list instead of aborting the test.
  nlohmann::json batch = nlohmann::json::parse(json, nullptr, false);
  EXPECT_TRUE(batch.is_array()) << json;
  if (!batch.is_array()) return out;
  // An element that is not a string becomes a marker, so the comparison with the expected list
  // fails instead of silently skipping it.
  for (const auto& a : batch) out.push_back(a.is_string() ? a.get<std::string>() : "<not a string>");
  return out;
}

TEST(EmitBatchTest, EveryNameAndPayloadComesBackWholeAndInOrder) {
  // Covers quotes and backslashes, a closing script tag, U+2028 and U+2029, text that would end a
  // string literal, a payload that is not JSON at all, non-ASCII text, an escaped NUL and JSON
  // null. Each one must come back as the very same string.
  const std::vector<std::string> payloads = {
      R"("plain")",
      R"("quote \" and backslash \\")",
      R"("</script><script>alert(1)</script>")",
      "\"line\u2028separator\u2029paragraph\"",
      R"("\"); window.pwned = 1; (\"")",
      "\"); window.pwned = 1; (\"",  // not even JSON: still one string
      R"({"label":"步骤 1","step":1,"total":4})",
      "\"nul\\u0000inside\"",
      "null",
  };
  std::vector<PageEvent> batch;
  std::vector<std::string> expected;
  for (const std::string& payload : payloads) {
    batch.push_back({"install-log", payload});
    // Each event adds two strings, name then payload, matching the flat layout that
    // emit_batch_json writes.
    expected.insert(expected.end(), {"install-log", payload});
  }
  batch.push_back({"server-status", "true"});
  expected.insert(expected.end(), {"server-status", "true"});
  const std::string json = emit_batch_json(batch);
  // No raw newline or NUL byte may appear in the batch text; anything of that kind must be escaped
  // inside its string.
  EXPECT_EQ(json.find('\n'), std::string::npos);
  EXPECT_EQ(json.find('\0'), std::string::npos);
  EXPECT_EQ(batch_strings(json), expected);
  // An empty batch is still a JSON array, just with no elements.
  EXPECT_TRUE(batch_strings(emit_batch_json({})).empty());
}

TEST(EmitBatchTest, InvalidUtf8IsReplacedNotPassedThrough) {
  // The bytes 0xFF and 0xFE never occur in UTF-8, so emit_batch_json must rewrite them before the
  // batch reaches the page.
  const std::string json = emit_batch_json({{"install-log", "\"bad \xff\xfe byte\""}});
  // The length is passed, so an embedded NUL could not end the check early.
  EXPECT_TRUE(g_utf8_validate(json.data(), static_cast<gssize>(json.size()), nullptr));
  const std::vector<std::string> args = batch_strings(json);
  ASSERT_EQ(args.size(), 2u);
  // The replacement character U+FFFD, written as its UTF-8 bytes, must stand where the bad bytes
  // were.
  EXPECT_NE(args[1].find("\xEF\xBF\xBD"), std::string::npos);  // U+FFFD
}

// Every defining statement must end exactly so: the value cannot be reassigned, redefined or
// enumerated, and the statement ends its line.
constexpr const char* kReadOnlySuffix = ", writable: false, configurable: false, enumerable: false });\n";

// The statement of `script` that defines `name`, split into the text before the value, the value's literal
// and the text after it; empty when the script defines `name` not exactly once or not read-only.
std::optional<std::string> defined_literal(const std::string& script, const std::string& name) {
  const std::string prefix = "Object.defineProperty(window, \"" + name + "\", { value: ";
  const std::size_t start = script.find(prefix);
  // A second match means the name is defined twice, which fails just as no match does.
  if (start == std::string::npos || script.find(prefix, start + 1) != std::string::npos) return std::nullopt;
  // The statement must begin a line, so a matching text inside another statement does not count.
  if (start != 0 && script[start - 1] != '\n') return std::nullopt;
  const std::size_t end = script.find('\n', start);
  if (end == std::string::npos) return std::nullopt;
  const std::string statement = script.substr(start, end + 1 - start);
  const std::string suffix = kReadOnlySuffix;
  if (statement.size() < prefix.size() + suffix.size() ||
      statement.substr(statement.size() - suffix.size()) != suffix) {
    return std::nullopt;
  }
  // What lies between prefix and suffix is the literal alone, e.g. "10000" for a rest time of 10
  // seconds.
  return statement.substr(prefix.size(), statement.size() - prefix.size() - suffix.size());
}

TEST(BridgeSettingsScriptTest, TheWebBaseStaysInsideItsStringLiteral) {
  // Alongside two ordinary hosts, the bases include texts that would leave a string literal, close
  // a script element, break a line (U+2028 and a newline) or are not UTF-8.
  for (const std::string& base : {std::string("https://orvello.example"), std::string("http://127.0.0.1:8080"),
                                 std::string("\"}); window.pwned = 1; ({\""),
                                 std::string("</script><script>alert(1)</script>"), std::string("a\u2028b\nc"),
                                 std::string("bad \xff byte")}) {
    SCOPED_TRACE(base);
    const std::string script = bridge_settings_script(base, 10000);
    // Every byte must be ASCII, so characters such as U+2028 can only reach the script escaped.
    for (unsigned char c : script) EXPECT_LT(c, 0x80) << "non-ASCII byte in the script";
    // Three statements, one a line, each defining one value read-only.
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 3) << script;
    // The last statement also ends with its newline, so the three newlines counted above end
    // exactly three statements.
    ASSERT_EQ(script.back(), '\n');
    const std::optional<std::string> text = defined_literal(script, "__orvello_web_base");
    ASSERT_TRUE(text.has_value()) << script;
    const nlohmann::json literal = nlohmann::json::parse(*text, nullptr, false);
    ASSERT_TRUE(literal.is_string()) << script;
    // An invalid byte comes back as U+FFFD; every other base must parse back to exactly the text
    // that was given.
    if (base.find('\xff') == std::string::npos) {
      EXPECT_EQ(literal.get<std::string>(), base);
    } else {
      EXPECT_EQ(literal.get<std::string>(), "bad \xEF\xBF\xBD byte");  // U+FFFD
    }
    EXPECT_EQ(defined_literal(script, "__orvello_caret_rest_ms"), "10000") << script;
    EXPECT_EQ(defined_literal(script, "__orvello_page_loaded_again"), "false") << script;
    // loaded_again defaults to false; passing true must turn that literal into "true".
    EXPECT_EQ(defined_literal(bridge_settings_script(base, 10000, true), "__orvello_page_loaded_again"), "true");
  }
}

TEST(BridgeSettingsScriptTest, TheCaretRestTimeIsTheBlinkTimeoutInMillisecondsOrZeroForNever) {
  // 2147483 s is 2147483000 ms, below 2^31 - 1 = 2147483647. One second more gives 2147484000,
  // which is above it, so the result is 0.
  const std::vector<std::pair<int, std::int64_t>> cases = {
      {10, 10000},            // GTK's default
      {1, 1000},              //
      {2147483, 2147483000},  // the longest a page timer can wait, in whole seconds
      {2147484, 0},           // longer than a page timer can wait
      {G_MAXINT, 0},          // GTK's "never"; times 1000 overflows an int
      {0, 0},                 //
      {-1, 0},                //
      {G_MININT, 0},          //
  };
  for (const auto& [seconds, ms] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(caret_rest_ms(seconds), ms);
    // The value reaches the page as a plain number literal.
    const std::optional<std::string> text =
        defined_literal(bridge_settings_script("https://orvello.example", caret_rest_ms(seconds)),
                        "__orvello_caret_rest_ms");
    ASSERT_TRUE(text.has_value());
    const nlohmann::json literal = nlohmann::json::parse(*text, nullptr, false);
    // The value must parse as an integer, not as a string or a float, so the page reads it as a
    // number.
    ASSERT_TRUE(literal.is_number_integer()) << *text;
    EXPECT_EQ(literal.get<std::int64_t>(), ms);
  }
}

// Records what a BridgeReply delivered.
struct Delivered {
  // Guards answers against concurrent deliveries in the racing test.
  std::mutex mutex;
  std::vector<std::pair<bool, std::string>> answers;
  BridgeReply::Deliver sink() {
    // The lambda captures this, so the Delivered must outlive every reply built with this sink,
    // including a destructor's rejection of an unanswered reply.
    return [this](bool ok, std::string text) {
      std::lock_guard<std::mutex> lock(mutex);
      answers.emplace_back(ok, std::move(text));
    };
  }
};

TEST(BridgeReplyTest, DeliversTheFirstAnswerOnly) {
  Delivered delivered;
  {
    BridgeReply reply(delivered.sink());
    // Only this first answer may be delivered; the reject and the resolve after it are dropped.
    reply.resolve("\"0.4.6\"");
    reply.reject("late");
    reply.resolve("null");
  }
  // Checked after the block, so the destructor has run as well, and it added nothing because the
  // reply had already been answered.
  ASSERT_EQ(delivered.answers.size(), 1u);
  EXPECT_TRUE(delivered.answers[0].first);
  EXPECT_EQ(delivered.answers[0].second, "\"0.4.6\"");
}

TEST(BridgeReplyTest, ADroppedReplyRejectsOnce) {
  Delivered delivered;
  { BridgeReply reply(delivered.sink()); }
  // The reply was destroyed without any answer, so its destructor delivered a single rejection
  // carrying kDroppedText.
  ASSERT_EQ(delivered.answers.size(), 1u);
  EXPECT_FALSE(delivered.answers[0].first);
  EXPECT_EQ(delivered.answers[0].second, BridgeReply::kDroppedText);
}

TEST(BridgeReplyTest, RacingAnswersFromManyThreadsDeliverOnce) {
  // Repeated because a race shows itself only in some rounds.
  for (int round = 0; round < 50; ++round) {
    Delivered delivered;
    {
      // Each thread holds its own copy of the shared_ptr, so the reply is destroyed after the last
      // join, and its destructor must not add a second answer.
      auto reply = std::make_shared<BridgeReply>(delivered.sink());
      std::vector<std::thread> threads;
      for (int i = 0; i < 8; ++i) {
        threads.emplace_back([reply, i] {
          if (i % 2 == 0) {
            reply->resolve(std::to_string(i));
          } else {
            reply->reject("error " + std::to_string(i));
          }
        });
      }
      for (auto& t : threads) t.join();
    }
    // Four resolves and four rejects race; exactly one of them, whichever came first, may be
    // delivered.
    ASSERT_EQ(delivered.answers.size(), 1u) << "round " << round;
  }
}

TEST(BridgeReplyTest, AThrowingDeliveryDoesNotEscape) {
  // The delivery throws; answer is declared noexcept, so the exception must be caught inside
  // BridgeReply instead of ending the program.
  BridgeReply reply([](bool, std::string) { throw std::runtime_error("gone"); });
  EXPECT_NO_THROW(reply.resolve("null"));
  // The failed delivery still uses up the reply's single answer.
  EXPECT_TRUE(reply.answered());
}

struct RouteCase {
  const char* label;
  std::string name;
  nlohmann::json args;
  bool ok;
  std::string text_part;  // the reply JSON when ok, a part of the error otherwise
};

TEST(BridgeDispatchTest, RoutesShellOperationsCommandsAndUnknownNames) {
  // Names match exactly and with letter case. Argument errors name the offending key. "shell:"
  // names are checked against the grants and against the opener's scope.
  const std::vector<RouteCase> cases = {
      {"launcher command", "get_installer_version", nlohmann::json::object(), true, "\"0.4.6\""},
      {"unknown name", "get_installer_versions", nlohmann::json::object(), false,
       command_not_found_text("get_installer_versions")},
      {"other letter case", "Get_Installer_Version", nlohmann::json::object(), false, "not found"},
      {"missing argument names its key", "set_ui_phase", nlohmann::json::object(), false, "phase"},
      {"wrong argument type", "set_ui_phase", {{"phase", 3}}, false, "phase"},
      {"granted shell operation", "shell:dialog.message", {{"message", "hello"}}, true, "null"},
      {"shell operation outside the grants", "shell:window.hide", nlohmann::json::object(), false,
       "not allowed"},
      {"opener outside its scope", "shell:opener.open_url", {{"url", "file:///etc/passwd"}}, false,
       "not allowed"},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.label);
    orvello::testing::FakeApp fake;
    Delivered delivered;
    // A fresh FakeApp per case, so no state carries over from one case to the next.
    dispatch_bridge_call(fake.handle(), BridgeCall{c.name, c.args}, std::make_shared<BridgeReply>(delivered.sink()));
    // Each of these calls is answered before dispatch_bridge_call returns, so exactly one answer
    // is already recorded here.
    ASSERT_EQ(delivered.answers.size(), 1u);
    EXPECT_EQ(delivered.answers[0].first, c.ok) << delivered.answers[0].second;
    if (c.ok) {
      EXPECT_EQ(delivered.answers[0].second, c.text_part);
    } else {
      EXPECT_NE(delivered.answers[0].second.find(c.text_part), std::string::npos) << delivered.answers[0].second;
    }
  }
}

TEST(BridgeDispatchTest, RefusedCallsRunNothing) {
  orvello::testing::FakeApp fake;
  Delivered delivered;
  // A URL outside the opener's scope and a message that is not a string must both be rejected
  // before the fake opener or dialogs record anything.
  dispatch_bridge_call(fake.handle(), BridgeCall{"shell:opener.open_url", {{"url", "javascript:alert(1)"}}},
                       std::make_shared<BridgeReply>(delivered.sink()));
  EXPECT_TRUE(fake.opener.opened().empty());
  dispatch_bridge_call(fake.handle(), BridgeCall{"shell:dialog.message", {{"message", 7}}},
                       std::make_shared<BridgeReply>(delivered.sink()));
  EXPECT_TRUE(fake.dialogs.shown().empty());
  // Both rejections go to the same sink, in call order.
  ASSERT_EQ(delivered.answers.size(), 2u);
  EXPECT_FALSE(delivered.answers[0].first);
  EXPECT_FALSE(delivered.answers[1].first);
}

}  // namespace
}  // namespace orvello::gtk
