/*
 * Tests the page's shell grants against the fake platform. Each URL case is checked twice: once by
 * page_may_open_url and once by a full "shell:opener.open_url" call. For that call, the reply and
 * the opener's record must agree with the expected verdict. The other tests cover the granted
 * operations, the refused ones, and the answers to a failing facility and a mistyped argument.
 */
#include "lib/shell_grants.h"

#include <gtest/gtest.h>

#include "fake/fake_platform.h"

namespace orvello {
namespace {

// A reply that keeps only its last answer: ok tells resolve from reject, and text holds the value
// or the error.
struct Answer : CommandReply {
  void resolve(std::string v) override { ok = true, text = std::move(v); }
  void reject(std::string e) override { ok = false, text = std::move(e); }
  bool ok = false;
  std::string text;
};

TEST(ShellGrantsTest, OpenerScope) {
  // The first rows check the scheme alone: only the four lowercase schemes pass, and an
  // upper-case, longer, other or empty scheme is refused.
  const std::pair<const char*, bool> cases[] = {
      {"https://orvello.example/help", true}, {"http://127.0.0.1:3000", true}, {"mailto:a@b.c", true},
      {"tel:+123", true}, {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"HTTPS://x", false}, {"httpx://x", false}, {"", false}, {"ftp://x", false},
      // Within the scope, only what the opener's rule lets through.
      {"http://x\n y", false}, {"https://x/a b", false}, {"https://", false}, {"http://x\xc2\xa0y", false},
      {"mailto:a@b.c\nbcc:d@e.f", false}, {"tel:+1 23", false}};
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(page_may_open_url(url), allowed) << url;
    // A fresh fake per case, so the opener's record holds at most this case's one URL.
    testing::FakeApp fake;
    auto answer = std::make_shared<Answer>();
    ASSERT_TRUE(handle_shell_operation(fake.handle(), "shell:opener.open_url", {{"url", url}}, answer));
    EXPECT_EQ(answer->ok, allowed) << url;
    EXPECT_EQ(fake.opener.opened().size(), allowed ? 1u : 0u) << url;
  }
}

TEST(ShellGrantsTest, GrantedOperationsRunAndOthersAreRefused) {
  testing::FakeApp fake;
  auto enable = std::make_shared<Answer>();
  handle_shell_operation(fake.handle(), "shell:autostart.enable", nullptr, enable);
  EXPECT_TRUE(enable->ok);
  EXPECT_TRUE(fake.autostart.enabled());

  auto message = std::make_shared<Answer>();
  handle_shell_operation(fake.handle(), "shell:dialog.message", {{"message", "Copied"}}, message);
  EXPECT_TRUE(message->ok);
  ASSERT_EQ(fake.dialogs.shown().size(), 1u);
  EXPECT_EQ(fake.dialogs.shown()[0].text, "Copied");

  // "shell:" alone carries the prefix, so it is claimed and refused rather than handed back as a
  // non-shell name.
  for (const char* refused : {"shell:autostart.disable", "shell:app.hide", "shell:window.close", "shell:"}) {
    auto answer = std::make_shared<Answer>();
    EXPECT_TRUE(handle_shell_operation(fake.handle(), refused, nullptr, answer));
    EXPECT_FALSE(answer->ok) << refused;
    EXPECT_NE(answer->text.find("not allowed"), std::string::npos);
  }
  EXPECT_TRUE(fake.autostart.enabled()) << "a refused disable changed nothing";

  auto not_shell = std::make_shared<Answer>();
  // A name without the prefix is left for the launcher's commands, and the reply is never touched.
  EXPECT_FALSE(handle_shell_operation(fake.handle(), "get_installer_version", nullptr, not_shell));
}

TEST(ShellGrantsTest, FailuresAndBadArgumentsAreAnswered) {
  testing::FakeApp fake;
  fake.autostart.fail_with("read-only file system");
  auto enable = std::make_shared<Answer>();
  handle_shell_operation(fake.handle(), "shell:autostart.enable", nullptr, enable);
  EXPECT_FALSE(enable->ok);
  EXPECT_EQ(enable->text, "read-only file system");

  auto bad = std::make_shared<Answer>();
  // A number where text is required is rejected before the dialog is reached.
  handle_shell_operation(fake.handle(), "shell:dialog.message", {{"message", 12}}, bad);
  EXPECT_FALSE(bad->ok);
  EXPECT_TRUE(fake.dialogs.shown().empty());
}

}  // namespace
}  // namespace orvello
