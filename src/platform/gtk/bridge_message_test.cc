/*
 * Table tests for parse_bridge_message. Each row is either an accepted call, checked by name and
 * arguments, or a refusal, checked by a fragment of its error text. The rows probe the depth limit
 * on both sides of the boundary and far past it, in arrays and in objects. A second test shows the
 * byte limit is enforced before parsing and that a message of exactly the limit is accepted.
 */
#include "platform/gtk/bridge_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvello::gtk {
namespace {

// args_json defaults to "{}", the value the parser gives when `args` is absent or null.
struct ParseCase {
  const char* label;
  std::string text;
  bool ok;
  std::string name_or_error_part;  // the name when ok, a part of the error text otherwise
  std::string args_json = "{}";
};

// `levels` arrays, one inside the other.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// `levels` objects, each the value of the one around it.
std::string nested_objects(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
  return text + "1" + std::string(levels, '}');
}

// A call whose arguments hold `levels` arrays under "a": the message's object and `args` are two levels more.
std::string deep_call(std::size_t levels) {
  // Levels counted: the message object is 1, `args` is 2, and the arrays are 3 to levels+2. So
  // deep_call(62) reaches exactly 64 and deep_call(63) reaches 65.
  return R"({"name":"x","args":{"a":)" + nested_arrays(levels) + "}}";
}

TEST(BridgeMessageTest, ParsesCallsAndNamesWhatIsWrongWithOthers) {
  const std::vector<ParseCase> cases = {
      {"plain call", R"({"name":"get_installer_version","args":{}})", true, "get_installer_version"},
      {"args kept", R"({"name":"sync_lang","args":{"lang":"zh"}})", true, "sync_lang", R"({"lang":"zh"})"},
      {"args absent", R"({"name":"get_server_status"})", true, "get_server_status"},
      {"args null", R"({"name":"get_server_status","args":null})", true, "get_server_status"},
      {"extra keys ignored", R"({"name":"x","args":{},"id":7})", true, "x"},
      {"not JSON", "get_installer_version", false, "not JSON"},
      {"truncated JSON", R"({"name":"x","args":{)", false, "not JSON"},
      {"empty text", "", false, "not JSON"},
      {"array", R"(["get_installer_version",{}])", false, "expected an object"},
      {"string", R"("get_installer_version")", false, "expected an object"},
      {"name missing", R"({"args":{}})", false, "`name`"},
      {"name not text", R"({"name":42,"args":{}})", false, "`name`"},
      {"name empty", R"({"name":"","args":{}})", false, "`name`"},
      {"args a list", R"({"name":"x","args":[1]})", false, "`args`"},
      {"args a string", R"({"name":"x","args":"lang=zh"})", false, "`args`"},
      {"64 levels", deep_call(62), true, "x", R"({"a":)" + nested_arrays(62) + "}"},
      {"65 levels", deep_call(63), false, "malformed message: nested deeper than 64 levels"},
      {"100,000 levels", deep_call(100000), false, "malformed message: nested deeper than 64 levels"},
      {"deep in objects", R"({"name":"x","args":)" + nested_objects(70) + "}", false, "nested deeper than 64"},
      {"deep and then broken", deep_call(100000).substr(0, 150000), false, "malformed message"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.label);
    Result<BridgeCall> call = parse_bridge_message(c.text);
    ASSERT_EQ(call.ok(), c.ok) << (call.ok() ? call.value().name : call.error());
    if (c.ok) {
      EXPECT_EQ(call.value().name, c.name_or_error_part);
      // Arguments are compared as JSON values, so key order and spacing in args_json do not
      // matter.
      EXPECT_EQ(call.value().args, nlohmann::json::parse(c.args_json));
    } else {
      EXPECT_NE(call.error().find(c.name_or_error_part), std::string::npos) << call.error();
    }
  }
}

TEST(BridgeMessageTest, RefusesMessagesOverTheLimitBeforeParsing) {
  // The filler alone already fills the limit, so the whole message is over it.
  const std::string filler(kMaxBridgeMessageBytes, 'a');
  const std::string big = R"({"name":"write_log","args":{"msg":")" + filler + R"("}})";
  Result<BridgeCall> call = parse_bridge_message(big);
  ASSERT_FALSE(call.ok());
  EXPECT_NE(call.error().find("over the limit"), std::string::npos) << call.error();

  // Just under the limit is an ordinary message.
  const std::string prefix = R"({"name":"write_log","args":{"msg":")";
  const std::string suffix = R"("}})";
  // The padding makes the text exactly kMaxBridgeMessageBytes long; the size check refuses only
  // larger texts, so this one parses.
  const std::string fits =
      prefix + std::string(kMaxBridgeMessageBytes - prefix.size() - suffix.size(), 'a') + suffix;
  ASSERT_EQ(fits.size(), kMaxBridgeMessageBytes);
  EXPECT_TRUE(parse_bridge_message(fits).ok());
}

}  // namespace
}  // namespace orvello::gtk
