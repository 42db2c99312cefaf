/*
 * Tests DesktopBrowserLookup in a private environment. Each test gets a temporary root holding
 * XDG_DATA_HOME, two XDG_DATA_DIRS, a PATH of fake browsers plus a few linked tools, and a HOME.
 * The fakes are recording programs that share one record file, which the tests read back to see
 * the arguments and the way a browser was started. The lookup cases clear the entry folders and
 * executables before each arrangement, so one case in a table never sees another's files. The last
 * test goes through the browser module, checking its preference order and the dashboard address it
 * sends.
 */
#include "platform/gtk/desktop_browser_lookup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "gtk_fixtures/gtk_fixtures.h"

namespace orvello::gtk {
namespace {

using testing::Recorded;
using testing::ScopedEnv;
using testing::TempDir;

// A private world: XDG_DATA_HOME, two XDG_DATA_DIRS, a PATH holding only fake browsers and the few tools
// the fakes use.
// GLib keeps the first answer of its XDG look-ups for the whole process; ask before the environment is
// changed so that GIO's use of them below does not fix the temporary directories for later tests.
bool prime_glib_dirs() {
  // Only the first call counts, so the environment these calls see is the one GLib keeps for the
  // whole process.
  g_get_system_data_dirs();
  g_get_user_data_dir();
  return true;
}

class BrowserLookupTest : public ::testing::Test {
 public:
  // The trailing slash on d2 checks that a data dir given with one still yields a location without
  // a doubled slash, as the expected d2/applications/... paths require.
  BrowserLookupTest()
      : primed_(prime_glib_dirs()),
        data_home_env_("XDG_DATA_HOME", root_ / "home-data"),
        data_dirs_env_("XDG_DATA_DIRS", root_ / "d1" + ":" + root_ / "d2/"),
        path_env_("PATH", root_ / "bin" + ":" + root_ / "tools"),
        home_env_("HOME", root_ / "home") {
    std::filesystem::create_directories(root_ / "bin");
    std::filesystem::create_directories(root_ / "tools");
    // PATH holds only bin and tools, so any program a fake runs has to be linked into tools from
    // /bin.
    for (const char* tool : {"sh", "cat", "sed", "readlink", "mv", "sleep"}) {
      std::filesystem::create_symlink(std::string("/bin/") + tool, root_ / "tools" + "/" + tool);
    }
    // program() lies outside PATH and is what the entries' Exec lines name; it writes to the same
    // record as the executables in bin.
    testing::write_recording_program(program(), record());
  }
  std::string program() const { return root_ / "programs/browser"; }
  std::string record() const { return root_ / "record"; }
  // The entry lands at <root>/<dir>/applications/<name>. more_lines follow the Exec line, for
  // example Hidden=true.
  void entry(const std::string& dir, const std::string& name, const std::string& exec,
             const std::string& more_lines = "") {
    testing::write_file(root_ / dir + "/applications/" + name,
                        "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + exec + "\n" + more_lines);
  }
  // Found by its PATH search, this executable's location is <root>/bin/<name>.
  void executable(const std::string& name) { testing::write_recording_program(root_ / "bin/" + name, record()); }

  // Declared first so that it is initialized first: members are built in declaration order, so
  // GLib is primed before any ScopedEnv below changes a variable.
  bool primed_;
  TempDir root_;
  ScopedEnv data_home_env_;
  ScopedEnv data_dirs_env_;
  ScopedEnv path_env_;
  ScopedEnv home_env_;
  // find reads the environment on every call, so this one lookup serves every case after the
  // variables change.
  DesktopBrowserLookup lookup_;
};

TEST_F(BrowserLookupTest, FindsEntriesInBaseDirectoryOrderThenExecutables) {
  struct Case {
    const char* what;
    std::function<void(BrowserLookupTest&)> arrange;
    std::optional<std::string> chrome;  // relative to the root
    std::optional<std::string> edge;
  };
  // %U takes a URL, so an entry with this Exec counts whenever program() exists.
  const std::string exec = program() + " %U";
  const Case cases[] = {
      {"nothing installed", [](auto&) {}, std::nullopt, std::nullopt},
      {"chrome entry in the last data dir", [&](auto& t) { t.entry("d2", "google-chrome.desktop", exec); },
       "d2/applications/google-chrome.desktop", std::nullopt},
      {"the user's entry wins", [&](auto& t) {
         t.entry("d1", "google-chrome.desktop", exec);
         t.entry("home-data", "google-chrome.desktop", exec);
       },
       "home-data/applications/google-chrome.desktop", std::nullopt},
      {"an entry whose program is gone is passed over", [&](auto& t) {
         // GIO cannot load an entry whose program is missing, so d2's copy is the one found.
         t.entry("d1", "google-chrome.desktop", "/nonexistent/chrome %U");
         t.entry("d2", "google-chrome.desktop", exec);
       },
       "d2/applications/google-chrome.desktop", std::nullopt},
      {"entries before executables", [&](auto& t) {
         t.executable("google-chrome-stable");
         t.entry("d1", "google-chrome.desktop", exec);
       },
       "d1/applications/google-chrome.desktop", std::nullopt},
      {"stable executable first", [](auto& t) {
         t.executable("google-chrome");
         t.executable("google-chrome-stable");
       },
       "bin/google-chrome-stable", std::nullopt},
      {"edge by its entry and by its executable", [&](auto& t) {
         t.executable("microsoft-edge");
         t.entry("d2", "microsoft-edge.desktop", exec);
       },
       std::nullopt, "d2/applications/microsoft-edge.desktop"},
      {"edge executable only", [](auto& t) { t.executable("microsoft-edge"); }, std::nullopt, "bin/microsoft-edge"},
      {"a hidden user entry deletes the system's", [&](auto& t) {
         // The hidden user entry also removes d1's entry, and with no executables Chrome is not
         // found at all.
         t.entry("home-data", "google-chrome.desktop", exec, "Hidden=true\n");
         t.entry("d1", "google-chrome.desktop", exec);
       },
       std::nullopt, std::nullopt},
      {"a hidden entry deletes also when its program is gone", [&](auto& t) {
         // Hidden counts even on an entry that would not load, so d2's entry is still skipped.
         t.entry("d1", "google-chrome.desktop", "/nonexistent/chrome %U", "Hidden=true\n");
         t.entry("d2", "google-chrome.desktop", exec);
       },
       std::nullopt, std::nullopt},
      {"a hidden entry leaves the executables", [&](auto& t) {
         // A hidden entry ends only the entry search; the PATH search still runs.
         t.entry("d2", "google-chrome.desktop", exec, "Hidden=true\n");
         t.executable("google-chrome");
       },
       "bin/google-chrome", std::nullopt},
      {"a hidden entry deletes only the entries after it", [&](auto& t) {
         // Hidden=false is an ordinary entry, and it is found before the hidden one in d1 is
         // reached.
         t.entry("home-data", "google-chrome.desktop", exec, "Hidden=false\n");
         t.entry("d1", "google-chrome.desktop", exec, "Hidden=true\n");
       },
       "home-data/applications/google-chrome.desktop", std::nullopt},
      {"a hidden chrome leaves edge", [&](auto& t) {
         t.entry("d1", "google-chrome.desktop", exec, "Hidden=true\n");
         t.entry("d1", "microsoft-edge.desktop", exec);
       },
       std::nullopt, "d1/applications/microsoft-edge.desktop"},
      {"an entry whose Exec takes no address is passed over", [&](auto& t) {
         // --new-window, %f and %F take no URL, so all three entries are passed over and the
         // stable executable is found.
         t.entry("home-data", "google-chrome.desktop", t.program() + " --new-window");
         t.entry("d1", "google-chrome.desktop", t.program() + " %f");
         t.entry("d2", "google-chrome.desktop", t.program() + " %F");
         t.executable("google-chrome-stable");
       },
       "bin/google-chrome-stable", std::nullopt},
      {"%u takes an address", [](auto& t) { t.entry("d2", "microsoft-edge.desktop", t.program() + " %u"); },
       std::nullopt, "d2/applications/microsoft-edge.desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all and remove return quietly on a missing path, so clearing before the first case is
    // harmless.
    for (const char* dir : {"home-data", "d1", "d2"}) std::filesystem::remove_all(root_ / dir);
    for (const char* exe : {"google-chrome-stable", "google-chrome", "microsoft-edge-stable", "microsoft-edge"}) {
      std::filesystem::remove(root_ / "bin/" + exe);
    }
    c.arrange(*this);
    // Expected locations are written relative to the root; nullopt stays nullopt.
    auto absolute = [&](const std::optional<std::string>& rel) {
      return rel ? std::optional(root_ / *rel) : std::nullopt;
    };
    // Both kinds are checked in every case, so a Chrome arrangement also proves Edge is not found
    // by it.
    EXPECT_EQ(lookup_.find(BrowserKind::Chrome), absolute(c.chrome));
    EXPECT_EQ(lookup_.find(BrowserKind::Edge), absolute(c.edge));
  }
}

// With both variables unset, the data home defaults to $HOME/.local/share, and HOME points inside
// the root.
TEST_F(BrowserLookupTest, DefaultsApplyWhenTheXdgVariablesAreUnset) {
  ScopedEnv no_home_data("XDG_DATA_HOME", std::nullopt);
  ScopedEnv no_data_dirs("XDG_DATA_DIRS", std::nullopt);
  entry("home/.local/share", "google-chrome.desktop", program() + " %U");
  EXPECT_EQ(lookup_.find(BrowserKind::Chrome), root_ / "home/.local/share/applications/google-chrome.desktop");
}

// Detached means three things: the process leads its own session (sid equals pid), its parent is
// not this test process, and all three standard streams are /dev/null.
void expect_detached(const Recorded& r) {
  EXPECT_EQ(r.sid, r.pid) << "runs in a session of its own";
  EXPECT_NE(r.ppid, static_cast<long>(getpid())) << "not our child";
  EXPECT_EQ(r.stdio, (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
}

TEST_F(BrowserLookupTest, OpensTheUrlWithTheFoundBrowser) {
  const std::string url = "http://127.0.0.1:8080";
  struct Case {
    const char* what;
    std::function<std::string(BrowserLookupTest&)> install;  // returns the location
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"executable", [](auto& t) {
         // An executable gets the URL as its only argument.
         t.executable("google-chrome");
         return t.root_ / "bin/google-chrome";
       },
       {url}},
      {"desktop entry", [](auto& t) {
         // The entry's own arguments come before the URL that replaces %U, hence the expected
         // {"--new-window", url}.
         t.entry("d1", "google-chrome.desktop", t.program() + " --new-window %U");
         return t.root_ / "d1/applications/google-chrome.desktop";
       },
       {"--new-window", url}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the previous case's record means that wait_for_record sees only this launch.
    unlink(record().c_str());
    const std::string location = c.install(*this);
    // The location passed to open_with is first shown to be exactly what find reports.
    ASSERT_EQ(lookup_.find(BrowserKind::Chrome), location);
    Status s = lookup_.open_with(location, url);
    ASSERT_TRUE(s.ok()) << s.error();
    std::optional<Recorded> r = testing::wait_for_record(record());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->args, c.args);
    expect_detached(*r);
  }
}

TEST_F(BrowserLookupTest, ReportsABrowserThatCannotBeStartedWithTheAddress) {
  entry("d1", "no-address.desktop", program() + " --new-window");
  entry("d1", "hidden.desktop", program() + " %U", "Hidden=true\n");
  // The four locations are a missing executable, a missing entry, an entry whose Exec takes no
  // URL, and a hidden entry. Each must fail with a message.
  for (const std::string& location : {root_ / "bin/gone", root_ / "d1/applications/gone.desktop",
                                       root_ / "d1/applications/no-address.desktop",
                                       root_ / "d1/applications/hidden.desktop"}) {
    SCOPED_TRACE(location);
    Status s = lookup_.open_with(location, "http://127.0.0.1:1");
    ASSERT_FALSE(s.ok());
    EXPECT_FALSE(s.error().empty());
  }
  // Waiting 300 ms gives any wrongly started program time to write the record before its absence
  // is checked.
  usleep(300 * 1000);
  EXPECT_FALSE(testing::read_file(record()).has_value()) << "no browser may have started";
}


// Every way of finding Chrome is tried before Edge is looked for at all, and the dashboard address reaches
// the browser as it is.
TEST_F(BrowserLookupTest, ThePreferredBrowserIsChromeByAnyOfItsWaysThenEdge) {
  AppHandle app;
  // find_preferred_browser reaches the lookup through app.browsers, so it sees this test's
  // environment.
  app.browsers = &lookup_;
  EXPECT_FALSE(browser::find_preferred_browser(app).has_value());

  entry("d1", "microsoft-edge.desktop", program() + " %U");
  std::optional<browser::FoundBrowser> found = browser::find_preferred_browser(app);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->kind, BrowserKind::Edge);

  // Adding a Chrome executable outranks the Edge entry, even though an entry ranks above an
  // executable within one kind.
  executable("google-chrome");
  found = browser::find_preferred_browser(app);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->kind, BrowserKind::Chrome);
  EXPECT_EQ(found->path, root_ / "bin/google-chrome");

  ASSERT_TRUE(browser::open_url_with_browser(app, browser::dashboard_address(8080), found->path).ok());
  std::optional<Recorded> r = testing::wait_for_record(record());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->args, std::vector<std::string>{"http://127.0.0.1:8080"});
  expect_detached(*r);
}

}  // namespace
}  // namespace orvello::gtk
