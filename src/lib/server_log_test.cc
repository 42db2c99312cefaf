/*
 * Tests the server-log lookup and the log dialog's two commands, each case under a ScopedTestEnv
 * whose home() and tmp() hold the logger folder and the installer log. The name filter and the
 * choice of the newest file are checked directly. read_server_log is checked both directly and
 * through the "read_server_log" command, whose reply is recorded. newest_server_log_name is driven
 * by a scripted callback instead of a real directory, so failed entries and endless failures can
 * be produced on demand. reveal_in_finder runs against a fake opener that records each request and
 * can be made to fail.
 */
#include "lib/server_log.h"

#include <gtest/gtest.h>

#include "fake/fake_platform.h"
#include "fixtures/recording_reply.h"
#include "fixtures/test_env.h"
#include "log/installer_log.h"

namespace orvello {
namespace {

using orvello::testing::ScopedTestEnv;

// "pimsey-b\xff.log" passes because the bad byte is replaced before the prefix and suffix are
// checked, "pimsey-.log" shows that an empty middle is allowed, and "Pimsey-a.log" shows that the
// match is case-sensitive.
TEST(ServerLogFileTest, NameFilter) {
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {"pimsey-2024-05-01.log", true}, {"pimsey-.log", true},   {"pimsey-b\xff.log", true},
      {"pimsey-", false},              {"pimsey.log", false},   {"pimseyx-a.log", false},
      {"other-a.log", false},          {"pimsey-a.txt", false}, {"Pimsey-a.log", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_server_log_file_name(c.name), c.accepted) << c.name;
}

TEST(ServerLogFileTest, NewestIsTheHighestNameAndNeedsHome) {
  ScopedTestEnv env;
  const std::string dir = env.home() + "/.pimsey/logger";
  // The logger folder does not exist yet, so the listing fails and the answer is nothing.
  EXPECT_EQ(newest_server_log(dir), std::nullopt);
  env.write_file(dir + "/pimsey-2024-05-01.log", "old");
  env.write_file(dir + "/pimsey-2024-05-02.log", "new");
  // This name sorts above 05-02 but fails the ".log" ending, and "zzz.log" sorts above everything
  // but fails the prefix; neither may be chosen.
  env.write_file(dir + "/pimsey-2024-05-03.txt", "not a log");
  env.write_file(dir + "/zzz.log", "not ours");
  ASSERT_EQ(server_log_dir(), std::filesystem::path(dir));
  EXPECT_EQ(newest_server_log(dir), std::filesystem::path(dir + "/pimsey-2024-05-02.log"));
  // newest_server_log takes its folder as an argument, so only server_log_dir is affected by the
  // missing HOME.
  env.unset("HOME");
  EXPECT_EQ(server_log_dir(), std::nullopt);
}

// A listing whose reads fail now and then goes on past each failed entry; one that keeps failing ends.
TEST(ServerLogFileTest, AnEntryThatCannotBeReadIsSkipped) {
  using Kind = ListingStep::Kind;
  const ListingStep error{Kind::kError, {}};
  const auto name = [](const char* n) { return ListingStep{Kind::kName, n}; };
  const struct {
    const char* what;
    std::vector<ListingStep> steps;  // then the end, or with `endless` the last step for ever
    bool endless;
    std::optional<std::string> newest;
  } cases[] = {
      {"a failed entry between two logs", {name("pimsey-a.log"), error, name("pimsey-c.log")}, false, "pimsey-c.log"},
      {"failures before the only log",
       {error, error, error, error, error, error, error, name("pimsey-b.log")},
       false,
       "pimsey-b.log"},
      {"a listing that only fails", {error}, true, std::nullopt},
      {"a log, then nothing but failures", {name("pimsey-a.log"), error}, true, "pimsey-a.log"},
  };
  for (const auto& c : cases) {
    std::size_t at = 0;
    int calls = 0;
    // The callback serves the scripted steps in order; after them it reports the end, or, when
    // `endless` is set, repeats the last step on every further call.
    const std::optional<std::string> newest = newest_server_log_name([&] {
      ++calls;
      if (at < c.steps.size()) return c.steps[at++];
      return c.endless ? c.steps.back() : ListingStep{Kind::kEnd, {}};
    });
    EXPECT_EQ(newest, c.newest) << c.what;
    // This bounds the "only fails" cases: the listing must stop after kMaxListingErrors (8)
    // failures in a row rather than keep calling. The second case's 7 failures in a row stay under
    // that cap, so its listing reaches "pimsey-b.log".
    EXPECT_LT(calls, 100) << c.what;
  }
}

// For example, lines(1, 3) is "l1\nl2\nl3\n".
std::string lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "l" + std::to_string(i) + "\n";
  return out;
}

// The reply as the page receives it through the command.
testing::RecordingReply& read_through_command(testing::FakeApp& fake,
                                              std::shared_ptr<testing::RecordingReply>& keep) {
  // `keep` owns the reply, so the reference returned stays valid after this function returns; each
  // call replaces the previous reply.
  keep = testing::invoke(fake.handle(), "read_server_log");
  EXPECT_TRUE(keep->wait());
  return *keep;
}

TEST(ReadServerLogTest, TheNewestServerLogElseTheInstallerLog) {
  ScopedTestEnv env;
  testing::FakeApp fake;
  std::shared_ptr<testing::RecordingReply> reply;
  const std::string dir = env.home() + "/.pimsey/logger";
  const std::string installer = env.tmp() + "/orvello_install.log";

  // Neither a server log nor an installer log.
  EXPECT_FALSE(read_through_command(fake, reply).resolved());
  EXPECT_EQ(reply->text(), "Log file not found");

  // Only the installer log (no logger folder at all).
  env.write_file(installer, "[1] ==> Installing\r\n[2] done\n");
  EXPECT_TRUE(read_through_command(fake, reply).resolved());
  // ordered_json keeps the keys in the order filename, filepath, content, so the dump can be
  // compared with the reply text byte for byte.
  EXPECT_EQ(reply->text(),
            nlohmann::ordered_json({{"filename", "orvello_install.log"},
                                    {"filepath", installer},
                                    {"content", "[1] ==> Installing\n[2] done"}})
                .dump());

  // A folder without qualifying logs still falls back.
  env.write_file(dir + "/pimsey.log", "no hyphen");
  env.write_file(dir + "/other-a.log", "other prefix");
  env.write_file(dir + "/pimsey-a.txt", "other ending");
  Result<log::ServerLogResult> fallback = read_server_log();
  ASSERT_TRUE(fallback.ok());
  EXPECT_EQ(fallback.value().filename, "orvello_install.log");

  // Server logs win, the highest name first.
  env.write_file(dir + "/pimsey-.log", "empty middle");
  Result<log::ServerLogResult> empty_middle = read_server_log();
  ASSERT_TRUE(empty_middle.ok());
  EXPECT_EQ(empty_middle.value().filename, "pimsey-.log");
  env.write_file(dir + "/pimsey-2024-05-01.log", lines(1, 3));
  env.write_file(dir + "/pimsey-2024-05-02.log", lines(1, 250));
  EXPECT_TRUE(read_through_command(fake, reply).resolved());
  // 250 lines with 200 kept leaves l51 to l250, since 250 - 200 + 1 = 51; pop_back drops the last
  // newline, which the content never ends with.
  std::string tail = lines(51, 250);
  tail.pop_back();
  EXPECT_EQ(reply->text(), nlohmann::ordered_json({{"filename", "pimsey-2024-05-02.log"},
                                                   {"filepath", dir + "/pimsey-2024-05-02.log"},
                                                   {"content", tail}})
                               .dump());
  // In byte order 'b' (0x62) > 'a' > '2' > '.', so "pimsey-b.log" beats every earlier name. Its
  // empty content is returned as it is and causes no fall-back.
  env.write_file(dir + "/pimsey-b.log", "");
  env.write_file(dir + "/pimsey-a.log", "a\n");
  Result<log::ServerLogResult> b = read_server_log();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.value().filename, "pimsey-b.log");
  EXPECT_EQ(b.value().content, "");
}

TEST(ReadServerLogTest, ErrorsOfTheChosenFile) {
  ScopedTestEnv env;
  const std::string dir = env.home() + "/.pimsey/logger";
  // The installer log exists throughout, to show that it is never used once a server log has been
  // chosen or HOME is unusable.
  env.write_file(env.tmp() + "/orvello_install.log", "installer\n");

  // The newest log is not UTF-8: no fall-back to an older one.
  env.write_file(dir + "/pimsey-1.log", "fine\n");
  // "pimsey-2.log" is the highest accepted name, so its bad byte fails the whole read even though
  // "pimsey-1.log" and the installer log are readable.
  env.write_file(dir + "/pimsey-2.log", "bad \xff\n");
  Result<log::ServerLogResult> bad = read_server_log();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Failed to read log file: stream did not contain valid UTF-8");

  // A folder under a log's name.
  std::filesystem::create_directories(dir + "/pimsey-3.log");
  // The directory "pimsey-3.log" passes the name filter and is now the highest name, so it is
  // chosen and the read fails with the system's text for a directory.
  Result<log::ServerLogResult> folder = read_server_log();
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Failed to read log file: Is a directory (os error 21)");

  // Without HOME, even though the installer log exists.
  env.unset("HOME");
  Result<log::ServerLogResult> no_home = read_server_log();
  ASSERT_FALSE(no_home.ok());
  EXPECT_EQ(no_home.error(), "Failed to get home directory");
  // A HOME that is set but not text gives the same error as an unset one.
  env.set("HOME", "\xff-not-text");
  EXPECT_EQ(read_server_log().error(), "Failed to get home directory");
}

TEST(ReadServerLogTest, AnInstallerLogLinkPlantedInTheTemporaryDirectoryIsNotFollowed) {
  ScopedTestEnv env;
  const std::string secret = env.write_file(env.root() + "/secret.txt", "secret\n");
  // The installer log's path is a symbolic link to a file elsewhere; the read must fail instead of
  // returning that file's text, and only the error's prefix is checked.
  ASSERT_EQ(symlink(secret.c_str(), (env.tmp() + "/orvello_install.log").c_str()), 0);
  Result<log::ServerLogResult> result = read_server_log();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("Failed to read log file: ")) << result.error();
}

TEST(ReadServerLogTest, NamesThatAreNotUtf8AreShownWithReplacements) {
  ScopedTestEnv env;
  const std::string dir = env.home() + "/.pimsey/logger";
  env.write_file(dir + "/pimsey-\xff.log", "x\n");
  Result<log::ServerLogResult> result = read_server_log();
  ASSERT_TRUE(result.ok()) << result.error();
  // The replacement character's UTF-8 bytes take the place of \xff in both filename and filepath,
  // while the file's own content is still read.
  EXPECT_EQ(result.value().filename, "pimsey-\xef\xbf\xbd.log");
  EXPECT_EQ(result.value().filepath, dir + "/pimsey-\xef\xbf\xbd.log");
  EXPECT_EQ(result.value().content, "x");
}

// The path does not exist; the command still resolves with null and passes "reveal <path>" to the
// opener.
TEST(RevealInFinderTest, HandsThePathToTheOpenerWhetherItExistsOrNot) {
  testing::FakeApp fake;
  std::shared_ptr<testing::RecordingReply> reply =
      testing::invoke(fake.handle(), "reveal_in_finder", {{"path", "/no/such dir/pimsey-x.log"}});
  ASSERT_TRUE(reply->wait());
  EXPECT_TRUE(reply->resolved());
  EXPECT_EQ(reply->text(), "null");
  EXPECT_EQ(fake.opener.opened(), std::vector<std::string>{"reveal /no/such dir/pimsey-x.log"});

  // After fail_with, the opener fails, and the reply is rejected with text that contains the
  // opener's message.
  fake.opener.fail_with("Failed to execute child process \u201cxdg-open\u201d (No such file or directory)");
  reply = testing::invoke(fake.handle(), "reveal_in_finder", {{"path", "/x"}});
  ASSERT_TRUE(reply->wait());
  EXPECT_FALSE(reply->resolved());
  EXPECT_NE(reply->text().find("xdg-open"), std::string::npos);
}

// Names long enough to live on the heap and of different lengths, so a comparison that read a released
// name would pick the wrong file.
TEST(ServerLogFileTest, NewestIsTheHighestNameWhateverTheListingOrder) {
  const struct {
    std::vector<std::string> names;
    std::string newest;
  } cases[] = {
      {{"pimsey-b.log", "pimsey-a.log"}, "pimsey-b.log"},
      {{"pimsey-2024-05-01-000000000001.log", "pimsey-2024-05-02.log", "pimsey-2024-04-30-999999999.log"},
       "pimsey-2024-05-02.log"},
      {{"pimsey-.log", "pimsey-0.log", "pimsey-zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz.log", "pimsey-z.log"},
       "pimsey-zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz.log"},
      {{"pimsey-\xc3\xa9-long-name-of-a-log-file.log", "pimsey-e-long-name-of-a-log-file.log"},
       "pimsey-\xc3\xa9-long-name-of-a-log-file.log"},
  };
  for (const auto& c : cases) {
    // A fresh environment for each case keeps one case's files out of the next case's listing.
    ScopedTestEnv env;
    const std::string dir = env.home() + "/.pimsey/logger";
    for (const std::string& name : c.names) env.write_file(dir + "/" + name, name);
    // Twenty entries that fail the filter make the listing longer, so accepted names are compared
    // across many steps.
    for (int i = 0; i < 20; ++i) env.write_file(dir + "/other-file-that-is-not-a-log-" + std::to_string(i), "x");
    // In case two, "05-02" beats the longer "05-01-…" at its first differing byte. In case four,
    // the é name wins because its first differing byte, 0xC3, is above 'e' (0x65).
    EXPECT_EQ(newest_server_log(dir), std::filesystem::path(dir + "/" + c.newest)) << c.newest;
  }
}

}  // namespace
}  // namespace orvello
