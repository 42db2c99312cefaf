/*
 * Tests the command dispatcher through a fake application and a recording reply. The tests check
 * that every listed name is handled and answered once, that names match only exactly, and that bad
 * arguments reject before any effect. They also check that sync_lang and set_ui_phase set their
 * global state as expected, and that the pool helpers answer with the job's value or the fallback,
 * in field order. Tests that change the language or the phase flags put them back at the end,
 * because those values are process-wide.
 */
#include "lib/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <algorithm>
#include <stdexcept>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fake/fake_platform.h"
#include "fixtures/fake_commands.h"
#include "fixtures/recording_reply.h"
#include "fixtures/test_env.h"
#include "lang/lang.h"
#include "lib/ui_phase.h"

namespace orvello {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

using testing::RecordingReply;

// Each call gets its own fresh recording reply, so answers to one call never count toward another.
struct Call {
  std::shared_ptr<RecordingReply> reply = std::make_shared<RecordingReply>();
  bool handled = false;
};

// Keeps the dispatcher's return value. Asynchronous answers arrive later on the same reply, which
// is why tests call wait before reading it.
Call call(testing::FakeApp& fake, std::string_view name, const json& args = json::object()) {
  Call c;
  c.handled = invoke_handler(fake.handle(), name, args, c.reply);
  return c;
}

TEST(CommandsTest, RebootSystemStartsShutdownAndAnswersNullEvenWhenRefused) {
  // shutdown is replaced by a fake command for this scope, and the test checks that the reboot's
  // single recorded call has the arguments "-r now".
  testing::ScopedFakeCommands commands({"shutdown"});
  testing::FakeApp fake;
  Call c = call(fake, "reboot_system");
  ASSERT_TRUE(c.reply->resolved());
  EXPECT_EQ(c.reply->text(), "null");
  EXPECT_EQ(commands.wait_for_calls("shutdown"), std::vector<std::string>{"-r now"});
}

TEST(CommandsTest, KnowsExactlyTheTwentyFiveNames) {
  testing::ScopedTestEnv env;  // every remote host on a closed local port
  testing::ScopedFakeCommands commands({"shutdown"});
  testing::FakeApp fake;
  ASSERT_EQ(command_names().size(), 25u);
  // These start workers that outlive this test's fakes; the server process tests run them for real.
  const std::vector<std::string_view> worker_commands = {"start_server", "retry_install", "reinstall",
                                                         "stop_server", "hot_restart_server",
                                                         "check_update", "upgrade_orvello", "uninstall_orvello"};
  // The eight worker commands are skipped. Every other name is called once and must be both
  // handled and answered exactly once.
  for (std::string_view name : command_names()) {
    if (std::find(worker_commands.begin(), worker_commands.end(), name) != worker_commands.end()) {
      continue;
    }
    // One shared object holds every key any command requires, so each command gets past its
    // checks; commands ignore the keys they do not read.
    Call c = call(fake, name, json{{"lang", "en"}, {"phase", "success"}, {"keepConfig", false},
                                   {"msg", "m"}, {"path", "/x"}, {"scriptUrl", "http://127.0.0.1:9/x"},
                                   {"wechat", "w"}, {"email", "e"}});
    EXPECT_TRUE(c.handled) << name;
    // Every handled call is answered exactly once, synchronously or from a task.
    EXPECT_TRUE(c.reply->wait()) << name;
    EXPECT_EQ(c.reply->answers(), 1) << name;
  }
}

TEST(CommandsTest, NamesMatchOnlyExactly) {
  testing::FakeApp fake;
  // Changed case, surrounding spaces, a truncated name, the empty name and a dash in place of an
  // underscore are all unknown. An unknown name must leave the reply unanswered.
  for (const char* name : {"Get_Installer_Version", "get_installer_version ", " get_installer_version",
                           "get_installer_versio", "", "GET_INITIAL_STATE", "sync-lang"}) {
    Call c = call(fake, name);
    EXPECT_FALSE(c.handled) << name;
    EXPECT_EQ(c.reply->answers(), 0) << name;
  }
  EXPECT_EQ(command_not_found_text("nope"), "command nope not found");
}

TEST(CommandsTest, InstallerVersionIsTheBuiltInConstant) {
  testing::FakeApp fake;
  // A null argument still works, because non-object arguments count as empty and this command
  // reads none.
  Call c = call(fake, "get_installer_version", json(nullptr));
  ASSERT_TRUE(c.reply->resolved());
  EXPECT_EQ(c.reply->text(), "\"0.4.6\"");
}

struct ArgCase {
  const char* command;
  json args;
  const char* key;  // the key the error must name; nullptr when the call must succeed
};

TEST(CommandsTest, MissingOrMistypedArgumentsRejectBeforeTheCommandRuns) {
  // Each case names the key whose check must fail. A null lang fails because a required text
  // accepts only strings. The first contact key is named even when email is present.
  const ArgCase cases[] = {
      {"sync_lang", json::object(), "lang"},
      {"sync_lang", {{"lang", 1}}, "lang"},
      {"sync_lang", {{"lang", nullptr}}, "lang"},
      {"set_ui_phase", {{"phase", true}}, "phase"},
      {"uninstall_orvello", json::object(), "keepConfig"},
      {"uninstall_orvello", {{"keepConfig", "true"}}, "keepConfig"},
      {"write_log", {{"msg", json::array()}}, "msg"},
      {"reveal_in_finder", {{"path", 3.5}}, "path"},
      {"probe_script_url", json::object(), "scriptUrl"},
      {"set_install_params", {{"brandName", 7}}, "brandName"},
      {"set_install_params", {{"brandName", "b"}, {"commandName", false}}, "commandName"},
      {"set_install_params", {{"scriptUrl", json::object()}}, "scriptUrl"},
      {"submit_support_contact", {{"email", "e"}}, "wechat"},
      {"submit_support_contact", {{"wechat", "w"}, {"email", 1}}, "email"},
  };
  for (const ArgCase& c : cases) {
    testing::FakeApp fake;
    // Starting from zh lets the checks below prove nothing ran: the language stays zh and
    // app_menu_sets stays zero.
    lang::set_current_lang("zh");
    Call result = call(fake, c.command, c.args);
    ASSERT_TRUE(result.handled) << c.command;
    ASSERT_TRUE(result.reply->wait()) << c.command;
    EXPECT_FALSE(result.reply->resolved()) << c.command << " " << c.args.dump();
    EXPECT_NE(result.reply->text().find(c.key), std::string::npos) << result.reply->text();
    EXPECT_NE(result.reply->text().find(c.command), std::string::npos) << result.reply->text();
    // Nothing ran: the language is unchanged and no menu was rebuilt.
    EXPECT_EQ(lang::get_current_lang(), "zh") << c.command;
    EXPECT_EQ(fake.shell.app_menu_sets(), 0) << c.command;
  }
  lang::set_current_lang("en");
}

TEST(CommandsTest, SyncLangSelectsChineseOnlyForExactlyZh) {
  const std::pair<const char*, const char*> cases[] = {
      {"zh", "zh"}, {"en", "en"}, {"ZH", "en"}, {"zh-CN", "en"}, {"", "en"}, {" zh", "en"}};
  for (const auto& [given, expected] : cases) {
    testing::FakeApp fake;
    // The starting language is the opposite of the expected one only for the en and zh inputs.
    // Only those two cases prove that a change happened; for the others a call that did nothing
    // would also pass.
    lang::set_current_lang(given == std::string("en") ? "zh" : "en");
    Call c = call(fake, "sync_lang", {{"lang", given}});
    ASSERT_TRUE(c.reply->resolved()) << given;
    EXPECT_EQ(c.reply->text(), "null");
    EXPECT_EQ(lang::get_current_lang(), expected) << given;
    EXPECT_EQ(fake.shell.events().size(), 0u) << "sync_lang sends no event";
  }
  lang::set_current_lang("en");
}

TEST(CommandsTest, SetUiPhaseWritesBothFlagsOnEveryCall) {
  struct PhaseCase {
    const char* phase;
    bool cmd_input;
    bool error;
  };
  // The repeated cmd-input after installing shows that both flags are rewritten on every call, not
  // only set. Error with a capital E matches neither phase.
  const PhaseCase cases[] = {{"cmd-input", true, false}, {"error", false, true}, {"success", false, false},
                             {"installing", false, false}, {"cmd-input", true, false}, {"Error", false, false}};
  testing::FakeApp fake;
  for (const PhaseCase& c : cases) {
    Call result = call(fake, "set_ui_phase", {{"phase", c.phase}});
    ASSERT_TRUE(result.reply->resolved());
    EXPECT_EQ(IN_CMD_INPUT.load(), c.cmd_input) << c.phase;
    EXPECT_EQ(IN_INSTALL_ERROR.load(), c.error) << c.phase;
  }
  IN_CMD_INPUT = false;
  IN_INSTALL_ERROR = false;
}

TEST(CommandsTest, NonObjectArgumentsCountAsEmpty) {
  testing::FakeApp fake;
  // An array argument counts as an empty object, so sync_lang is handled but rejected for its
  // missing lang key.
  Call c = call(fake, "sync_lang", json::array({"zh"}));
  ASSERT_TRUE(c.handled);
  EXPECT_FALSE(c.reply->resolved());
  EXPECT_NE(c.reply->text().find("lang"), std::string::npos);
}

TEST(CommandsTest, PoolTaskAnswersWithTheJobsValueOrTheFallback) {
  auto ok = std::make_shared<RecordingReply>();
  // The reply keeps the record's insertion order, which ordered_json preserves; a plain json
  // object would sort its keys.
  run_pool_task(ok, [] { return ordered_json{{"current", "0.4.6"}, {"latest", "1.0"}, {"needs_update", true}}; },
                ordered_json(false));
  ASSERT_TRUE(ok->wait());
  EXPECT_TRUE(ok->resolved());
  // Field order is kept, not sorted.
  EXPECT_EQ(ok->text(), R"({"current":"0.4.6","latest":"1.0","needs_update":true})");

  auto failed = std::make_shared<RecordingReply>();
  // A throwing job still resolves, never rejects, and the answer is the fallback record.
  run_pool_task(failed, []() -> ordered_json { throw std::runtime_error("job failed"); },
                ordered_json{{"current", nullptr}, {"latest", nullptr}, {"needs_update", false}});
  ASSERT_TRUE(failed->wait());
  EXPECT_TRUE(failed->resolved());
  EXPECT_EQ(failed->text(), R"({"current":null,"latest":null,"needs_update":false})");
}

TEST(CommandsTest, RecordRepliesEscapeAsJsonRequiresAndKeepUtf8) {
  ordered_json record{{"filename", "a\"b\\c\n\x01"}, {"filepath", "日志"}, {"content", nullptr}};
  EXPECT_EQ(reply_json(record), "{\"filename\":\"a\\\"b\\\\c\\n\\u0001\",\"filepath\":\"日志\",\"content\":null}");
}

}  // namespace
}  // namespace orvello
