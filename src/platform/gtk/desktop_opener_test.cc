/*
 * Tests DesktopOpener end to end by putting a recording xdg-open first on PATH and reading back
 * what it recorded: its arguments, session, parent and standard streams. The open cases check that
 * each target reaches the program as one unchanged argument and that the program runs detached.
 * The refusal cases check that no record appears. The reveal tests need a session bus: one answers
 * ShowItems through a DbusMock and expects no fallback, and the other runs with no file manager on
 * the bus and checks which parent folder, if any, is opened.
 */
#include "platform/gtk/desktop_opener.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "gtk_fixtures/gtk_fixtures.h"

namespace orvello::gtk {
namespace {

using testing::DbusMock;
using testing::Recorded;
using testing::ScopedEnv;
using testing::TempDir;

// A PATH whose only xdg-open records its arguments into <dir>/record.
class OpenerTest : public ::testing::Test {
 protected:
  // The temporary bin directory comes first, so the xdg-open that spawn_detached finds on PATH is
  // the recording one; the system directories stay after it.
  OpenerTest() : path_env_("PATH", bin_.path() + ":/usr/bin:/bin") {
    testing::write_recording_program(bin_ / "xdg-open", record(), /*linger=*/2);
  }
  std::string record() const { return bin_ / "record"; }

  TempDir bin_;
  ScopedEnv path_env_;
  DesktopOpener opener_;
};

struct OpenCase {
  const char* what;
  bool is_url;
  std::string target;
  std::string expected_arg;
};

TEST_F(OpenerTest, StartsXdgOpenDetachedWithTheTargetAsOneArgument) {
  const OpenCase cases[] = {
      {"plain url", true, "https://example.test/a?b=1&c=2#top", "https://example.test/a?b=1&c=2#top"},
      {"shell syntax in a url", true, "http://127.0.0.1:9/$(id)`id`;rm -rf x|cat",
       "http://127.0.0.1:9/$(id)`id`;rm -rf x|cat"},
      {"path with quotes and spaces", false, "/tmp/with space/it's \"q\" $(id)",
       "/tmp/with space/it's \"q\" $(id)"},
      {"path that looks like an option", false, "--help; rm -rf x", "./--help; rm -rf x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the record first means wait_for_record can only see this case's run, not a file
    // left by the previous case.
    unlink(record().c_str());
    Status s = c.is_url ? opener_.open_url(c.target) : opener_.open_path(c.target);
    ASSERT_TRUE(s.ok()) << s.error();
    std::optional<Recorded> r = testing::wait_for_record(record());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->args, std::vector<std::string>{c.expected_arg});
    // A process whose session id equals its pid is a session leader, which is what the setsid() in
    // the setup hook makes it.
    EXPECT_EQ(r->sid, r->pid) << "runs in a session of its own";
    // The parent is not this test because GLib's intermediate child started the program and exited
    // at once.
    EXPECT_NE(r->ppid, static_cast<long>(getpid())) << "not our child";
    EXPECT_EQ(r->stdio, (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
    // The program is still running (it lingers) yet we have no child to reap: nothing can become
    // our zombie.
    errno = 0;
    // With WNOHANG, a child that is still running would make waitpid return 0; -1 with ECHILD
    // means this process has no children at all.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

// The empty string fails the url.empty() check; "--help" and "-v" fail the leading '-' check
// before anything is spawned.
TEST_F(OpenerTest, RefusesAddressesThatXdgOpenWouldReadAsOptions) {
  for (const std::string url : {"--help", "-v", ""}) {
    SCOPED_TRACE(url);
    Status s = opener_.open_url(url);
    EXPECT_FALSE(s.ok());
  }
  // Waiting gives a wrongly started program time to write its record before its absence is
  // checked.
  usleep(300 * 1000);
  EXPECT_FALSE(testing::read_file(record()).has_value()) << "xdg-open must not have run";
}

TEST(DesktopOpener, ReportsAMissingXdgOpen) {
  TempDir empty;
  // With only an empty folder on PATH, g_spawn_async cannot find the program, and the check holds
  // only if the reported error text mentions xdg-open.
  ScopedEnv path("PATH", empty.path());
  DesktopOpener opener;
  Status s = opener.open_url("https://example.test/");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("xdg-open"), std::string::npos) << s.error();
}

TEST_F(OpenerTest, RevealAsksTheFileManagerOnTheSessionBus) {
  GDBusConnection* bus = testing::session_bus();
  ASSERT_NE(bus, nullptr) << "needs a session bus (run under dbus-run-session)";
  DbusMock fm(bus, false, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
              {"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1"});
  ASSERT_TRUE(fm.ready());
  ASSERT_TRUE(fm.add_method("ShowItems", "ass", "", ""));

  ASSERT_TRUE(opener_.reveal("/tmp/some dir/log #1.txt").ok());
  std::vector<GVariant*> calls = fm.calls("ShowItems");
  ASSERT_EQ(calls.size(), 1u);
  gchar* printed = g_variant_print(calls[0], FALSE);
  // In the URI, the space becomes %20 and '#' becomes %23; the second, empty string fills the
  // method's second argument.
  EXPECT_STREQ(printed, "(['file:///tmp/some%20dir/log%20%231.txt'], '')");
  g_free(printed);
  for (GVariant* v : calls) g_variant_unref(v);
  usleep(300 * 1000);
  EXPECT_FALSE(testing::read_file(record()).has_value()) << "no fallback when the file manager answered";
}

TEST_F(OpenerTest, RevealWithoutAFileManagerOpensTheParentFolderOnly) {
  GDBusConnection* bus = testing::session_bus();
  ASSERT_NE(bus, nullptr) << "needs a session bus (run under dbus-run-session)";
  // A wait of zero only checks the bus as it is now: no owner of the name means reveal must take
  // the fallback.
  ASSERT_FALSE(testing::wait_for_name(bus, "org.freedesktop.FileManager1", std::chrono::milliseconds(0)));
  TempDir root;
  std::filesystem::create_directory(root / "some dir");
  testing::write_file(root / "some dir/a file", "text");
  std::filesystem::create_directory_symlink(root / "some dir", root / "linked dir");

  struct Case {
    const char* what;
    std::string path;
    std::optional<std::string> opened;  // none: an error, and nothing is opened
  };
  // g_canonicalize_filename does not resolve links, so the linked case opens "linked dir" rather
  // than "some dir". The last three parents are a file, a file and a missing folder, so
  // g_file_test rejects them.
  const Case cases[] = {
      {"a missing file in a folder", root / "some dir/missing.log", root / "some dir"},
      {"a folder reached through a link", root / "linked dir/x.log", root / "linked dir"},
      {"a path below a file", root / "some dir/a file/x", std::nullopt},
      {"a path below /etc/passwd", "/etc/passwd/x", std::nullopt},
      {"a path in a missing folder", root / "gone/x.log", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(record().c_str());
    Status s = opener_.reveal(c.path);
    if (c.opened) {
      ASSERT_TRUE(s.ok()) << s.error();
      std::optional<Recorded> r = testing::wait_for_record(record());
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->args, std::vector<std::string>{*c.opened});
    } else {
      EXPECT_FALSE(s.ok());
      usleep(300 * 1000);
      EXPECT_FALSE(testing::read_file(record()).has_value()) << "xdg-open must not have run";
    }
  }
}

}  // namespace
}  // namespace orvello::gtk
