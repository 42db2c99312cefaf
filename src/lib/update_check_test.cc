/*
 * Drives the update check through the "check_update" and "get_launcher_version_info" commands and
 * through check_update_worker. A fixture server set as ORVELLO_DOWNLOAD_BASE stands in for the
 * download host, and a fake app records its dialogs, opened URLs and tray rebuilds. Most cases
 * build their own environment and server, so each check sees only the manifest added for it. The
 * dialog hook while_waiting runs while a dialog is up, which lets tests read the opener and
 * CHECKING_UPDATE at that moment. The launcher version reads as 0.4.6 in every expected record.
 */
#include "lib/update_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake/fake_platform.h"
#include "fixtures/fake_agent/sandbox.h"
#include "fixtures/http_fixture.h"
#include "fixtures/recording_reply.h"
#include "fixtures/test_env.h"
#include "lang/lang.h"
#include "lib/detached_thread.h"

namespace orvello {
namespace {

using testing::FakeApp;
using testing::FixtureServer;
using testing::ScopedTestEnv;

// The same path that manifest_url appends to the download base.
constexpr char kManifestPath[] = "/orvello-installer/latest.json";

// One manifest and what it should produce: the check's dialog text and opened URL, and the reply
// to "get_launcher_version_info" for the same manifest.
struct ManifestCase {
  const char* what;
  std::optional<std::string> manifest;  // none: the host answers its 404 page
  std::string message;                  // of the dialog
  std::string opened;                   // what the opener was given after the dialog; empty for nothing
  std::string version_info;             // the reply of "get_launcher_version_info"
};

TEST(UpdateCheckTest, EachManifestGivesItsDialogAndItsVersionRecord) {
  // The dialog and the record can differ: a newer version without this platform's page fails the
  // dialog, yet the record still says needs_update true, because the record reads only the
  // version.
  const ManifestCase cases[] = {
      {"newer, with a download page",
       R"({"version":"0.5.0","platforms":{"linux-x86_64":"https://dl.example/orvello-0.5.0","darwin-x86_64":"x"}})",
       "New version 0.5.0 is available. Your browser will open the download page.",
       "url https://dl.example/orvello-0.5.0", R"({"current":"0.4.6","latest":"0.5.0","needs_update":true})"},
      {"older", R"({"version":"0.4.5","platforms":{"linux-x86_64":"https://dl.example/old"}})",
       "You're already on the latest version (0.4.6).", "",
       R"({"current":"0.4.6","latest":"0.4.5","needs_update":false})"},
      {"the same, with a v", R"({"version":"v0.4.6"})", "You're already on the latest version (0.4.6).", "",
       R"({"current":"0.4.6","latest":"v0.4.6","needs_update":false})"},
      {"newer without platforms", R"({"version":"0.5.0"})",
       "Failed to check for updates: No download URL for platform 'linux-x86_64' in latest.json", "",
       R"({"current":"0.4.6","latest":"0.5.0","needs_update":true})"},
      {"newer, only another platform's page", R"({"version":"0.5.0","platforms":{"darwin-x86_64":"https://x"}})",
       "Failed to check for updates: No download URL for platform 'linux-x86_64' in latest.json", "",
       R"({"current":"0.4.6","latest":"0.5.0","needs_update":true})"},
      {"a number under version", R"({"version":5,"platforms":{"linux-x86_64":"https://x"}})",
       "Failed to check for updates: Invalid latest.json: missing version", "",
       R"({"current":"0.4.6","latest":null,"needs_update":false})"},
      {"not an object", R"(["0.5.0"])", "Failed to check for updates: Invalid latest.json: missing version", "",
       R"({"current":"0.4.6","latest":null,"needs_update":false})"},
      {"not JSON", "version=0.5.0",
       "Failed to check for updates: error decoding response body: the manifest is not JSON", "",
       R"({"current":"0.4.6","latest":null,"needs_update":false})"},
      {"the host's 404 page", std::nullopt,
       "Failed to check for updates: error decoding response body: the manifest is not JSON", "",
       R"({"current":"0.4.6","latest":null,"needs_update":false})"},
  };
  for (const ManifestCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTestEnv env;
    FixtureServer server;
    // With no file added the server answers its 404 page. Since the status is not examined, that
    // body fails as non-JSON, the same way as "version=0.5.0".
    if (c.manifest) server.add_file(kManifestPath, *c.manifest);
    env.set("ORVELLO_DOWNLOAD_BASE", server.base());
    lang::set_current_lang("en");
    FakeApp fake;
    (void)fake.shell.create_tray("main", "png", {});
    std::vector<std::string> opened_while_shown;
    bool flag_while_shown = true;
    fake.dialogs.while_waiting([&] {
      opened_while_shown = fake.opener.opened();
      flag_while_shown = CHECKING_UPDATE.load();
    });
    const int menus_before = fake.shell.tray_menu_sets();

    // The command resolves to null at once. The check itself goes on on a detached thread.
    std::shared_ptr<testing::RecordingReply> reply = testing::invoke(fake.handle(), "check_update");
    ASSERT_TRUE(reply->resolved());
    EXPECT_EQ(reply->text(), "null");
    ASSERT_TRUE(fake.dialogs.wait_for_shown(1));
    std::vector<testing::FakeDialogs::Shown> shown = fake.dialogs.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Launcher");
    EXPECT_EQ(shown[0].text, c.message);
    EXPECT_FALSE(shown[0].confirmation);
    EXPECT_TRUE(opened_while_shown.empty()) << "nothing opens before the dialog is dismissed";
    EXPECT_FALSE(flag_while_shown) << "the flag is cleared before the dialog";
    if (!c.opened.empty()) {
      // The page opens on the worker after the dialog is dismissed, so the test polls for it.
      ASSERT_TRUE(testing::eventually([&] { return !fake.opener.opened().empty(); }));
      EXPECT_EQ(fake.opener.opened(), std::vector<std::string>{c.opened});
    } else {
      EXPECT_TRUE(fake.opener.opened().empty());
    }
    // Rebuilt at the start and at the end of the network part.
    EXPECT_EQ(fake.shell.tray_menu_sets() - menus_before, 2);
    // Exactly one GET of the manifest per check.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].path, kManifestPath);

    std::shared_ptr<testing::RecordingReply> info = testing::invoke(fake.handle(), "get_launcher_version_info");
    // The record's fetch blocks, so its reply is waited for.
    ASSERT_TRUE(info->wait());
    ASSERT_TRUE(info->resolved());
    EXPECT_EQ(info->text(), c.version_info);
  }
}

TEST(UpdateCheckTest, ADownloadPageOfAnotherSchemeIsNeverOpened) {
  // None of these is an http or https address. They have another scheme, text before the scheme,
  // no host, whitespace, a relative path, or bytes an address may not hold.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://dl.example/x", "-x https://a",
                          "https://", "https://dl.example/a b", "https://dl.example/\nx", "/local/path",
                          "https://dl.example/\xc2\xa0x", "https://dl.example/\xc2\x85x"}) {
    SCOPED_TRACE(url);
    ScopedTestEnv env;
    FixtureServer server;
    nlohmann::json manifest{{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", url}}}};
    server.add_file(kManifestPath, manifest.dump());
    env.set("ORVELLO_DOWNLOAD_BASE", server.base());
    lang::set_current_lang("en");
    FakeApp fake;
    // Called directly, the worker runs on the test thread and never touches CHECKING_UPDATE, so
    // the dialog is present as soon as it returns.
    check_update_worker(fake.handle());
    ASSERT_EQ(fake.dialogs.shown().size(), 1u);
    EXPECT_EQ(fake.dialogs.shown()[0].text,
              "Failed to check for updates: The download URL for platform 'linux-x86_64' in latest.json is not an "
              "http or https address");
    EXPECT_TRUE(fake.opener.opened().empty());
  }
  // Either scheme is taken in any letter case.
  ScopedTestEnv env;
  FixtureServer server;
  server.add_file(kManifestPath, R"({"version":"1.0.0","platforms":{"linux-x86_64":"HTTP://dl.example/x"}})");
  env.set("ORVELLO_DOWNLOAD_BASE", server.base());
  FakeApp fake;
  check_update_worker(fake.handle());
  // The fake opener records each URL with a "url " prefix.
  EXPECT_EQ(fake.opener.opened(), std::vector<std::string>{"url HTTP://dl.example/x"});
}

// The new-version dialog opens the download page only when the user dismissed it; closed by the exit, it
// opens nothing.
TEST(UpdateCheckTest, TheDownloadPageOpensOnlyAfterTheUsersDismissal) {
  const std::pair<bool, std::vector<std::string>> cases[] = {
      {true, {"url https://dl.example/orvello-0.5.0"}},
      {false, {}},
  };
  for (const auto& [dismissed, opened] : cases) {
    SCOPED_TRACE(dismissed ? "dismissed by the user" : "closed without the user");
    ScopedTestEnv env;
    FixtureServer server;
    server.add_file(kManifestPath, R"({"version":"0.5.0","platforms":{"linux-x86_64":"https://dl.example/orvello-0.5.0"}})");
    env.set("ORVELLO_DOWNLOAD_BASE", server.base());
    lang::set_current_lang("en");
    FakeApp fake;
    // Sets what show_message_and_wait returns: true stands for the user's dismissal.
    fake.dialogs.dismiss_waiting_messages(dismissed);
    check_update_worker(fake.handle());
    ASSERT_EQ(fake.dialogs.shown().size(), 1u);
    EXPECT_EQ(fake.dialogs.shown()[0].text, "New version 0.5.0 is available. Your browser will open the download page.");
    EXPECT_EQ(fake.opener.opened(), opened);
  }
}

TEST(UpdateCheckTest, AnUnreachableOrHangingHostFailsWithTheClientsError) {
  ScopedTestEnv env;
  lang::set_current_lang("en");
  {
    // A refused connection fails with the client's own text, so only the prefix and a non-empty
    // remainder are checked.
    env.set("ORVELLO_DOWNLOAD_BASE", testing::refused_base());
    FakeApp fake;
    check_update_worker(fake.handle());
    ASSERT_EQ(fake.dialogs.shown().size(), 1u);
    EXPECT_TRUE(fake.dialogs.shown()[0].text.starts_with("Failed to check for updates: ")) << fake.dialogs.shown()[0].text;
    EXPECT_GT(fake.dialogs.shown()[0].text.size(), std::string("Failed to check for updates: ").size());
  }
  // A host that accepts and never answers: the check gives up after its 10 s, the record after its 8 s.
  testing::SilentListener silent;
  env.set("ORVELLO_DOWNLOAD_BASE", silent.base());
  FakeApp fake;
  const auto start = std::chrono::steady_clock::now();
  std::shared_ptr<testing::RecordingReply> info = testing::invoke(fake.handle(), "get_launcher_version_info");
  // The record and the check run at the same time against the silent host. The lower bounds of 7.9
  // s and 9.9 s leave room for timer slack below 8 s and 10 s.
  std::thread check([&] { check_update_worker(fake.handle()); });
  ASSERT_TRUE(info->wait(std::chrono::seconds(60)));
  const auto info_took = std::chrono::steady_clock::now() - start;
  check.join();
  const auto check_took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(info->text(), R"({"current":"0.4.6","latest":null,"needs_update":false})");
  EXPECT_GE(info_took, std::chrono::milliseconds(7900));
  EXPECT_GE(check_took, std::chrono::milliseconds(9900));
  ASSERT_EQ(fake.dialogs.shown().size(), 1u);
  EXPECT_NE(fake.dialogs.shown()[0].text.find("timed out"), std::string::npos) << fake.dialogs.shown()[0].text;
}

TEST(UpdateCheckTest, TheLanguageIsTheOneOfTheStart) {
  ScopedTestEnv env;
  auto server = std::make_unique<FixtureServer>();
  server->hang_on(kManifestPath);
  env.set("ORVELLO_DOWNLOAD_BASE", server->base());
  // The check starts in "zh", and the language switches to "en" only once the request has reached
  // the server.
  lang::set_current_lang("zh");
  FakeApp fake;
  std::thread worker([&] { check_update_worker(fake.handle()); });
  ASSERT_TRUE(server->wait_for_requests(1));
  lang::set_current_lang("en");  // the menu switches while the request runs
  // Destroying the server ends the hanging request, so the worker's fetch fails and it shows its
  // dialog in the language it read at the start.
  server.reset();                // the hanging request now fails
  worker.join();
  ASSERT_EQ(fake.dialogs.shown().size(), 1u);
  EXPECT_EQ(fake.dialogs.shown()[0].title, "启动器");
  EXPECT_TRUE(fake.dialogs.shown()[0].text.starts_with("检查更新失败：")) << fake.dialogs.shown()[0].text;
}

TEST(UpdateCheckTest, OneCheckAtATimeUntilItsNetworkPartEnds) {
  ScopedTestEnv env;
  auto server = std::make_unique<FixtureServer>();
  server->hang_on(kManifestPath);
  env.set("ORVELLO_DOWNLOAD_BASE", server->base());
  lang::set_current_lang("en");
  FakeApp fake;
  ASSERT_FALSE(CHECKING_UPDATE.load());
  // The first call sets the flag and starts a worker. The second call, and the third made after
  // the request arrives, return without a thread.
  check_update(fake.handle());
  check_update(fake.handle());
  ASSERT_TRUE(server->wait_for_requests(1));
  check_update(fake.handle());
  EXPECT_TRUE(CHECKING_UPDATE.load());

  // While the first dialog is still up, a new check runs and shows its own.
  FixtureServer answering;
  answering.add_file(kManifestPath, R"({"version":"0.4.6"})");
  std::atomic<bool> second_shown{false};
  // Set before the dialog hook, whose lock the first check takes to run it: the check that the hook starts
  // reads the environment only after that.
  env.set("ORVELLO_DOWNLOAD_BASE", answering.base());
  // On the first dialog, the hook starts a new check. Its flag is already clear, so that check
  // fetches from the answering server and shows a second dialog while the first still waits.
  fake.dialogs.while_waiting([&] {
    if (fake.dialogs.shown().size() == 1) {
      check_update(fake.handle());
      testing::eventually([&] { return fake.dialogs.shown().size() == 2; });
      second_shown = fake.dialogs.shown().size() == 2;
    }
  });
  // Destroying the hanging server fails the first check's request, which lets it reach its dialog
  // and run the hook.
  server.reset();
  ASSERT_TRUE(fake.dialogs.wait_for_shown(2));
  EXPECT_TRUE(second_shown);
  EXPECT_EQ(answering.requests().size(), 1u);
  EXPECT_EQ(fake.dialogs.shown()[1].text, "You're already on the latest version (0.4.6).");
  EXPECT_TRUE(testing::eventually([] { return !CHECKING_UPDATE.load(); }));
  EXPECT_EQ(fake.dialogs.shown().size(), 2u) << "the calls made while the first check ran started nothing";
}

TEST(UpdateCheckTest, AThreadThatCannotStartLeavesTheFlagClear) {
  FakeApp fake;
  set_spawn_failure_for_testing(true);
  // The spawn fails, so check_update clears the flag again and no worker shows a dialog.
  check_update(fake.handle());
  set_spawn_failure_for_testing(false);
  EXPECT_FALSE(CHECKING_UPDATE.load());
  EXPECT_TRUE(fake.dialogs.shown().empty());
}

}  // namespace
}  // namespace orvello
