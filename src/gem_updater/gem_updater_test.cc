#include "gem_updater/gem_updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "fixtures/throwing_shell.h"
#include "fixtures/fake_agent/sandbox.h"
#include "fixtures/http_fixture.h"
#include "fixtures/recording_reply.h"
#include "fixtures/test_env.h"
#include "lib/script_run.h"
#include "log/installer_log.h"

namespace orvello::gem_updater {
namespace {

using testing::AgentSandbox;
using testing::FakeApp;
using testing::FixtureServer;

TEST(GemUpdaterTest, ParseGemListOutput) {
  const struct {
    std::string output;
    std::optional<std::string> version;
  } cases[] = {
      {"orvello (1.2.3)\n", "1.2.3"},
      {"orvello (1.2.3, 1.1.0)", "1.2.3"},
      {"*** LOCAL GEMS ***\n\nrack (3.0.0)\norvello (2.0.1)\n", "2.0.1"},
      {"orvello\norvello (1.2.3)\n", std::nullopt},  // the first matching line decides
      {"orvello )1.2.3(\n", std::nullopt},
      {"orvello ()\n", std::nullopt},
      {"orvello ( , 1.0)\n", std::nullopt},
      {"orvello (1.2.3)\r\n", "1.2.3"},
      {"orvello (1.2.3\r\n", std::nullopt},
      {"orvello-tools (0.9.0)\norvello (1.2.3)\n", "0.9.0"},  // a longer name starting with orvello matches
      {"orvello (default: 1.2.3)\n", "default: 1.2.3"},
      {"orvello (\xe3\x80\x80" "1.2.3\t)\n", "1.2.3"},  // Unicode white space is trimmed
      {" orvello (1.2.3)\n", std::nullopt},
      {"Orvello (1.2.3)\n", std::nullopt},
      {"", std::nullopt},
      {"rack (3.0.0)\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_gem_list_output(c.output), c.version) << c.output;
}

TEST(GemUpdaterTest, IsNewerComparesTheFirstThreePieces) {
  const struct {
    std::string candidate, reference;
    bool newer;
  } cases[] = {
      {"1.2.10", "1.2.9", true},
      {"1.2.3", "1.2.3", false},
      {"1.2.3.4", "1.2.3", false},
      {"2.0", "1.9.9", true},
      {"v2.0.0", "1.0.0", false},
      {"1.2.3-beta", "1.2.2", false},
      {"1.2.3", "default: 1.2.3", true},
      {"4294967296.0.0", "1.0.0", false},
      {"4294967295.0.0", "1.0.0", true},
      {"+2.0.0", "1.0.0", true},
      {"1.2.3", "1.10.0", false},
      {"", "0.0.0", false},
      {"0.0.1", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer(c.candidate, c.reference), c.newer) << c.candidate << " vs " << c.reference;
  }
  EXPECT_EQ(version_tuple("1.2"), (VersionTriple{1, 2, 0}));
  EXPECT_EQ(version_tuple("1. 2.x"), (VersionTriple{1, 0, 0}));
  EXPECT_EQ(version_tuple("++1.-2.3"), (VersionTriple{0, 0, 3}));
}

// A user set-up whose login shell finds a `gem` that answers from files in its state folder and records
// every call, with the registry and the maker's host on a loopback server.
class GemSandbox {
 public:
  explicit GemSandbox(bool gem_on_path = true) {
    sandbox_.env().set("FAKE_GEM_STATE", sandbox_.state());
    sandbox_.env().set("ORVELLO_GEM_REGISTRY_BASE", registry_.base());
    sandbox_.env().set("ORVELLO_DOWNLOAD_BASE", oss_.base());
    if (!gem_on_path) return;
    const std::string gem = sandbox_.bin() + "/gem";
    testing::write_text(gem, R"SH(#!/bin/sh
S="$FAKE_GEM_STATE"
echo "$*" >> "$S/calls"
status() { cat "$S/$1" 2>/dev/null || echo 0; }
# The call named in "hang" writes a line, starts a helper and then waits for ever. On SIGTERM it notes it
# and ends, or with "ignore_term" it ignores it, and so does its helper.
if [ "$1" = "$(cat "$S/hang" 2>/dev/null)" ]; then
  echo "Fetching orvello-1.3.0.gem"
  if [ -f "$S/ignore_term" ]; then trap '' TERM; else trap 'echo term >> "$S/got_term"; exit 143' TERM; fi
  sleep 300 &
  echo $! > "$S/helper.pid"
  echo $$ > "$S/gem.pid"
  while :; do wait; done
fi
# The call named in "compute" works for six seconds without a word before it answers; the one named in
# "doze" sleeps as long.
if [ "$1" = "$(cat "$S/compute" 2>/dev/null)" ]; then
  end=$(($(date +%s) + 6)); while [ "$(date +%s)" -lt "$end" ]; do :; done
fi
if [ "$1" = "$(cat "$S/doze" 2>/dev/null)" ]; then sleep 6; fi
# The call named in "slow" writes a line every half second for six seconds before it answers.
if [ "$1" = "$(cat "$S/slow" 2>/dev/null)" ]; then
  for i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo "working $i"; sleep 0.5; done
fi
case "$1 $2" in
  "list orvello") cat "$S/list" 2>/dev/null; exit 0 ;;
  "list -r") cat "$S/remote" 2>/dev/null; exit "$(status remote_exit)" ;;
  "sources -l") printf '*** CURRENT SOURCES ***\n\n'; cat "$S/sources" 2>/dev/null; exit 0 ;;
  "update orvello")
    echo "Updating installed gems"; echo "update warning" >&2
    # What the gem list shows once it went well; without it, the old version stays (a failed build).
    [ "$(status update_exit)" = 0 ] && [ -f "$S/after" ] && cp "$S/after" "$S/list"
    exit "$(status update_exit)" ;;
  "install "*)
    { echo "file=$2"; echo "mode=$(stat -c %a "$(dirname "$2")")"; echo "content=$(cat "$2")"; } > "$S/installed"
    [ "$(status install_exit)" = 0 ] && [ -f "$S/after" ] && cp "$S/after" "$S/list"
    echo "Successfully installed orvello"; exit "$(status install_exit)" ;;
esac
exit 1
)SH");
    chmod(gem.c_str(), 0755);
  }

  void set(const std::string& name, const std::string& text) { testing::write_text(sandbox_.state() + "/" + name, text); }
  // The gem sources: the public registry's, or a mirror's (the upgrade then downloads from the maker).
  void set_sources(bool official) {
    set("sources", official ? registry_.base() + "/\n" : "https://gems.mirror.example/\n");
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::istringstream in(testing::read_text(sandbox_.state() + "/calls"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string installed() const { return testing::read_text(sandbox_.state() + "/installed"); }
  // Folders of ours left in the temporary directory.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(sandbox_.tmp())) {
      if (e.path().filename() != "orvello_install.log") out.push_back(e.path().filename());
    }
    return out;
  }
  // The process of the hung call and its helper, by the ids they wrote.
  std::vector<pid_t> hung_pids() const {
    std::vector<pid_t> out;
    for (const char* name : {"gem.pid", "helper.pid"}) {
      const std::string id = testing::read_text(sandbox_.state() + "/" + name);
      EXPECT_FALSE(id.empty()) << "the hung call wrote no " << name;
      if (!id.empty()) out.push_back(std::stoi(id));
    }
    return out;
  }

  AgentSandbox sandbox_;
  FixtureServer registry_;
  FixtureServer oss_;
};

// The events of one upgrade started through the command, once its completion has arrived: the log texts
// and the completions, in order, and what was in the temporary directory when the completion was sent.
struct Upgrade {
  std::vector<std::string> logs;
  std::vector<bool> completions;
  bool complete_is_last = false;
  std::vector<std::string> left_at_completion;
};

// Lists the sandbox's temporary directory at the moment the upgrade's completion is sent.
class CompletionWatch : public testing::FakeShell {
 public:
  explicit CompletionWatch(const GemSandbox& gems) : gems_(gems) {}
  void emit(const std::string& event, std::string payload_json) override {
    if (event == "orvello-upgrade-complete") {
      std::lock_guard<std::mutex> lock(mutex_);
      left_ = gems_.leftovers();
    }
    FakeShell::emit(event, std::move(payload_json));
  }
  std::vector<std::string> left() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return left_;
  }

 private:
  const GemSandbox& gems_;
  mutable std::mutex mutex_;
  std::vector<std::string> left_;
};

Upgrade run_upgrade(const GemSandbox& gems) {
  FakeApp fake;
  CompletionWatch watch(gems);
  AppHandle handle = fake.handle();
  handle.shell = &watch;
  std::shared_ptr<testing::RecordingReply> reply = testing::invoke(handle, "upgrade_orvello");
  EXPECT_TRUE(reply->resolved());
  EXPECT_EQ(reply->text(), "null");
  EXPECT_TRUE(watch.wait_for_event("orvello-upgrade-complete", 1, std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nothing may follow the completion
  Upgrade out;
  out.left_at_completion = watch.left();
  const std::vector<testing::RecordedEvent> events = watch.events();
  for (const auto& e : events) {
    const nlohmann::json payload = nlohmann::json::parse(e.payload);
    if (e.name == "orvello-upgrade-log") out.logs.push_back(payload.get<std::string>());
    if (e.name == "orvello-upgrade-complete") out.completions.push_back(payload.get<bool>());
  }
  out.complete_is_last = !events.empty() && events.back().name == "orvello-upgrade-complete";
  return out;
}

TEST(GemUpgradeTest, OfficialSourceRunsGemUpdate) {
  for (bool succeeds : {true, false}) {
    SCOPED_TRACE(succeeds);
    GemSandbox gems;
    gems.set("sources", gems.registry_.base() + "/\n");
    gems.set("update_exit", succeeds ? "0" : "1");
    gems.set("list", "orvello (1.2.3)\n");
    gems.set("after", "orvello (1.3.0, 1.2.3)\n");
    gems.registry_.add_file("/api/v1/gems/orvello.json", R"({"version": "1.3.0"})");
    Upgrade up = run_upgrade(gems);
    const std::vector<std::string> expected = {
        "Starting upgrade: gem update orvello --no-document\n",
        "Updating installed gems\nupdate warning\n",  // output, then error output, no separator
        succeeds ? "\u2713 Upgrade successful!\n" : "\u2717 Upgrade failed. Please try manually: gem update orvello\n",
    };
    EXPECT_EQ(up.logs, expected);
    EXPECT_EQ(up.completions, std::vector<bool>{succeeds});
    EXPECT_TRUE(up.complete_is_last);
    // The version aimed for came from the registry; after a good update the installed one is read again.
    std::vector<std::string> calls = {"sources -l", "update orvello --no-document"};
    if (succeeds) calls.push_back("list orvello");
    EXPECT_EQ(gems.calls(), calls);
    EXPECT_TRUE(gems.oss_.requests().empty());
  }
}

// A gem command that exits 0 but leaves the old version installed (RubyGems rescues a native extension's
// failed build) is an upgrade that failed: the page's log and the installer log say which version stayed,
// the installer log with the command's output. Nothing newer published, or no version known to aim for,
// is judged by the exit status alone.
TEST(GemUpgradeTest, AnUpgradeThatKeepsTheOldVersionFails) {
  const std::string failed = "\u2717 Upgrade failed. Please try manually: gem update orvello\n";
  const std::string succeeded = "\u2713 Upgrade successful!\n";
  struct Case {
    const char* what;
    bool official;
    std::optional<std::string> published;  // the registry's answer (the maker's, for the download)
    std::optional<std::string> after;      // the gem list after the command; none: unchanged
    std::string verdict;                   // the line before the closing one; empty: none
    bool success;
  };
  const std::vector<Case> cases = {
      {"update that kept 1.2.3", true, "1.3.0", std::nullopt,
       "gem update ended without installing orvello 1.3.0 (installed: 1.2.3)", false},
      {"update that removed the gem", true, "1.3.0", "", "gem update ended without installing orvello 1.3.0 (installed: none)",
       false},
      {"update that reached it", true, "1.3.0", "orvello (1.3.0, 1.2.3)\n", "", true},
      {"update with nothing newer", true, "1.2.3", std::nullopt, "", true},
      {"update with no version known", true, std::nullopt, std::nullopt, "", true},
      {"install that kept 1.2.3", false, "1.3.0", std::nullopt,
       "gem install ended without installing orvello 1.3.0 (installed: 1.2.3)", false},
      {"install that reached it", false, "1.3.0", "orvello (1.3.0)\n", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GemSandbox gems;
    log::close_log_file_for_testing();
    log::init_log_file();
    gems.set_sources(c.official);
    gems.set("list", "orvello (1.2.3)\n");
    if (c.after) gems.set("after", *c.after);
    if (c.published && c.official) {
      gems.registry_.add_file("/api/v1/gems/orvello.json", R"({"version": ")" + *c.published + R"("})");
    }
    if (c.published && !c.official) gems.oss_.add_file("/orvello/latest.txt", *c.published + "\n");
    gems.oss_.add_file("/orvello/orvello-1.3.0.gem", "GEMBYTES");
    Upgrade up = run_upgrade(gems);
    ASSERT_GE(up.logs.size(), 2u);
    EXPECT_EQ(up.logs.back(), c.success ? succeeded : failed);
    EXPECT_EQ(up.logs[up.logs.size() - 2] == "\u2717 " + c.verdict + "\n", !c.verdict.empty())
        << up.logs[up.logs.size() - 2];
    EXPECT_EQ(up.completions, std::vector<bool>{c.success});
    const std::vector<std::string> logged = testing::installer_log_entries();
    const auto verdict = std::find(logged.begin(), logged.end(), "[gem] " + c.verdict);
    EXPECT_EQ(verdict != logged.end(), !c.verdict.empty());
    if (!c.verdict.empty() && verdict != logged.end()) {
      // The command's output follows, line by line.
      const std::string first = c.official ? "[gem] Updating installed gems" : "[gem] Successfully installed orvello";
      ASSERT_NE(verdict + 1, logged.end());
      EXPECT_EQ(*(verdict + 1), first);
    }
    log::close_log_file_for_testing();
  }
}

TEST(GemUpgradeTest, UnofficialSourceDownloadsIntoAPrivateFolderAndInstalls) {
  for (bool succeeds : {true, false}) {
    SCOPED_TRACE(succeeds);
    GemSandbox gems;
    gems.set("sources", "https://gems.mirror.example/\n");
    gems.set("list", "orvello (1.2.3)\n");
    gems.set("after", "orvello (1.3.0, 1.2.3)\n");
    gems.set("install_exit", succeeds ? "0" : "1");
    gems.oss_.add_file("/orvello/latest.txt", " 1.3.0\n");
    gems.oss_.add_file("/orvello/orvello-1.3.0.gem", "GEMBYTES");
    Upgrade up = run_upgrade(gems);
    const std::vector<std::string> expected = {
        "Non-official gem source detected \u2014 fetching latest version from OSS CDN...\n",
        "Latest version: 1.3.0\n",
        "Downloading orvello-1.3.0.gem from OSS...\n",
        "Installing...\n",
        "Successfully installed orvello\n",
        succeeds ? "\u2713 Upgrade successful!\n" : "\u2717 Upgrade failed. Please try manually: gem update orvello\n",
    };
    EXPECT_EQ(up.logs, expected);
    EXPECT_EQ(up.completions, std::vector<bool>{succeeds});
    EXPECT_TRUE(up.complete_is_last);
    // The gem came from the private folder (mode 700) in the user's temporary directory, not from /tmp.
    const std::string installed = gems.installed();
    EXPECT_NE(installed.find("file=" + gems.sandbox_.tmp() + "/orvello-gem-"), std::string::npos) << installed;
    EXPECT_NE(installed.find("/orvello-1.3.0.gem\n"), std::string::npos) << installed;
    EXPECT_NE(installed.find("mode=700\n"), std::string::npos) << installed;
    EXPECT_NE(installed.find("content=GEMBYTES\n"), std::string::npos) << installed;
    EXPECT_TRUE(gems.leftovers().empty()) << "the private folder is gone";
    EXPECT_TRUE(up.left_at_completion.empty()) << "and went before the completion";
  }
}

TEST(GemUpgradeTest, AlreadyAtOrPastTheLatestDownloadsNothing) {
  for (const char* installed : {"1.3.0", "1.4.0"}) {
    SCOPED_TRACE(installed);
    GemSandbox gems;
    gems.set("list", std::string("orvello (") + installed + ")\n");
    gems.oss_.add_file("/orvello/latest.txt", "1.3.0");
    Upgrade up = run_upgrade(gems);
    EXPECT_EQ(up.logs, (std::vector<std::string>{
                           "Non-official gem source detected \u2014 fetching latest version from OSS CDN...\n",
                           "Latest version: 1.3.0\n",
                           std::string("\u2713 Already at latest version (") + installed + ")\n",
                       }));
    EXPECT_EQ(up.completions, std::vector<bool>{true});
    EXPECT_EQ(gems.oss_.requests().size(), 1u) << "only the version text was asked for";
  }
}

TEST(GemUpgradeTest, ALatestVersionThatIsNotDigitsAndDotsEndsTheUpgrade) {
  for (std::optional<std::string> body : {std::optional<std::string>(), std::optional<std::string>("1.3.0-beta"),
                                          std::optional<std::string>("  \n"), std::optional<std::string>("1.3.0; rm -rf ~")}) {
    SCOPED_TRACE(body.value_or("<404 page>"));
    GemSandbox gems;
    gems.set("list", "orvello (1.2.3)\n");
    if (body) gems.oss_.add_file("/orvello/latest.txt", *body);
    Upgrade up = run_upgrade(gems);
    EXPECT_EQ(up.logs, (std::vector<std::string>{
                           "Non-official gem source detected \u2014 fetching latest version from OSS CDN...\n",
                           "\u2717 Failed to fetch latest version from OSS CDN\n",
                       }));
    EXPECT_EQ(up.completions, std::vector<bool>{false});
    EXPECT_EQ(gems.calls(), std::vector<std::string>{"sources -l"}) << "no install, no list";
  }
}

TEST(GemUpgradeTest, AFailedDownloadEndsWithCurlsMessageAndLeavesNothing) {
  GemSandbox gems;
  gems.set("list", "orvello (1.2.3)\n");
  gems.oss_.add_file("/orvello/latest.txt", "1.3.0\n");  // but no gem file: 404
  Upgrade up = run_upgrade(gems);
  ASSERT_EQ(up.logs.size(), 4u);
  EXPECT_EQ(up.logs[2], "Downloading orvello-1.3.0.gem from OSS...\n");
  EXPECT_TRUE(up.logs[3].starts_with("\u2717 Download failed: curl: (22)")) << up.logs[3];
  EXPECT_TRUE(up.logs[3].ends_with("\n"));
  EXPECT_EQ(up.completions, std::vector<bool>{false});
  EXPECT_TRUE(up.complete_is_last);
  EXPECT_TRUE(gems.installed().empty());
  EXPECT_TRUE(gems.leftovers().empty()) << "the private folder is gone";
  EXPECT_TRUE(up.left_at_completion.empty()) << "and went before the completion";
}

// A host that stops sending in the middle of the gem file ends the download after the stall time, with
// curl's message, instead of keeping the upgrade open for ever.
TEST(GemUpgradeTest, AStalledDownloadEndsWithCurlsMessageAndLeavesNothing) {
  set_download_stall_time_for_testing(std::chrono::seconds(1));
  GemSandbox gems;
  gems.set("list", "orvello (1.2.3)\n");
  gems.oss_.add_file("/orvello/latest.txt", "1.3.0\n");
  gems.oss_.add_file("/orvello/orvello-1.3.0.gem", std::string(4096, 'G'));
  gems.oss_.stall_on("/orvello/orvello-1.3.0.gem");
  Upgrade up = run_upgrade(gems);
  set_download_stall_time_for_testing(kDownloadStallTime);
  ASSERT_EQ(up.logs.size(), 4u);
  EXPECT_TRUE(up.logs[3].starts_with("\u2717 Download failed: curl: (28)")) << up.logs[3];
  EXPECT_EQ(up.completions, std::vector<bool>{false});
  EXPECT_TRUE(gems.installed().empty());
  EXPECT_TRUE(gems.leftovers().empty()) << "the private folder is gone";
}

// Gone, or a zombie that only waits for whoever reaps it.
bool process_ended(pid_t pid) {
  const std::string stat = testing::read_text("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  return stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

// A gem command that writes nothing for the silence time is ended with everything it started (asked with
// SIGTERM first, killed when it ignores that) and the upgrade fails with a line that says what hung; the
// line goes into the installer log too.
TEST(GemUpgradeTest, AGemCommandThatGoesQuietIsEndedAndTheUpgradeFails) {
  const std::string failed = "\u2717 Upgrade failed. Please try manually: gem update orvello\n";
  const std::string output = "Fetching orvello-1.3.0.gem\n";
  struct Case {
    const char* what;
    bool official;
    const char* hang;
    bool ignore_term;
    std::vector<std::string> logs;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"gem update", true, "update", false,
       {"Starting upgrade: gem update orvello --no-document\n", output},
       "gem update wrote nothing for 3 seconds and was stopped"},
      {"gem update ignoring SIGTERM", true, "update", true,
       {"Starting upgrade: gem update orvello --no-document\n", output},
       "gem update wrote nothing for 3 seconds and was stopped"},
      {"gem install", false, "install", false,
       {"Non-official gem source detected \u2014 fetching latest version from OSS CDN...\n", "Latest version: 1.3.0\n",
        "Downloading orvello-1.3.0.gem from OSS...\n", "Installing...\n", output},
       "gem install wrote nothing for 3 seconds and was stopped"},
      {"gem sources", true, "sources", false, {}, "gem sources wrote nothing for 3 seconds and was stopped"},
      {"gem list", false, "list", true,
       {"Non-official gem source detected \u2014 fetching latest version from OSS CDN...\n", "Latest version: 1.3.0\n"},
       "gem list wrote nothing for 3 seconds and was stopped"},
  };
  // Long enough that the calls before the hung one, each a login shell started on a busy machine, never
  // come near it.
  set_gem_silence_time_for_testing(std::chrono::seconds(3));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GemSandbox gems;
    log::close_log_file_for_testing();
    log::init_log_file();
    gems.set_sources(c.official);
    gems.set("list", "orvello (1.2.3)\n");
    gems.set("hang", c.hang);
    if (c.ignore_term) gems.set("ignore_term", "");
    gems.oss_.add_file("/orvello/latest.txt", "1.3.0\n");
    gems.oss_.add_file("/orvello/orvello-1.3.0.gem", "GEMBYTES");
    Upgrade up = run_upgrade(gems);
    std::vector<std::string> expected = c.logs;
    expected.push_back("\u2717 " + c.line + "\n");
    expected.push_back(failed);
    EXPECT_EQ(up.logs, expected);
    EXPECT_EQ(up.completions, std::vector<bool>{false});
    EXPECT_TRUE(up.complete_is_last);
    const std::vector<std::string> logged = testing::installer_log_entries();
    EXPECT_NE(std::find(logged.begin(), logged.end(), "[gem] " + c.line), logged.end());
    log::close_log_file_for_testing();
    // Asked first, unless it would not listen; in either case nothing of it is left.
    EXPECT_EQ(testing::read_text(gems.sandbox_.state() + "/got_term"), c.ignore_term ? "" : "term\n");
    for (const pid_t pid : gems.hung_pids()) {
      EXPECT_TRUE(testing::eventually([&] { return process_ended(pid); })) << pid;
    }
    EXPECT_TRUE(up.left_at_completion.empty()) << "the private folder went before the completion";
  }
  set_gem_silence_time_for_testing(kGemSilenceTime);
}

// The silence time counts from the last output: a command that keeps writing may run longer than it.
TEST(GemUpgradeTest, AGemCommandThatKeepsWritingRunsToItsEnd) {
  set_gem_silence_time_for_testing(std::chrono::seconds(4));
  GemSandbox gems;
  gems.set("sources", gems.registry_.base() + "/\n");
  gems.set("slow", "update");
  Upgrade up = run_upgrade(gems);
  set_gem_silence_time_for_testing(kGemSilenceTime);
  ASSERT_EQ(up.logs.size(), 3u);
  EXPECT_TRUE(up.logs[1].starts_with("working 1\n")) << up.logs[1];
  EXPECT_NE(up.logs[1].find("working 12\nUpdating installed gems\n"), std::string::npos) << up.logs[1];
  EXPECT_EQ(up.logs[2], "\u2713 Upgrade successful!\n");
  EXPECT_EQ(up.completions, std::vector<bool>{true});
}

// A gem command that prints nothing while it computes (a native extension compiling) is not taken to
// hang; one that prints nothing and does nothing is ended.
TEST(GemUpgradeTest, AGemCommandThatComputesSilentlyRunsToItsEnd) {
  set_gem_silence_time_for_testing(std::chrono::seconds(3));
  for (const char* mode : {"compute", "doze"}) {
    SCOPED_TRACE(mode);
    const bool computes = std::string(mode) == "compute";
    GemSandbox gems;
    gems.set("sources", gems.registry_.base() + "/\n");
    gems.set(mode, "update");
    Upgrade up = run_upgrade(gems);
    ASSERT_GE(up.logs.size(), 2u);
    EXPECT_EQ(up.logs.back(), computes ? "\u2713 Upgrade successful!\n"
                                       : "\u2717 Upgrade failed. Please try manually: gem update orvello\n");
    if (!computes) {
      EXPECT_EQ(up.logs[up.logs.size() - 2], "\u2717 gem update wrote nothing for 3 seconds and was stopped\n");
    }
    EXPECT_EQ(up.completions, std::vector<bool>{computes});
  }
  set_gem_silence_time_for_testing(kGemSilenceTime);
}

// An upgrade that throws still ends with its completion, and the next request runs.
TEST(GemUpgradeTest, AnUpgradeThatThrowsStillCompletesAndTheNextRuns) {
  GemSandbox gems;
  log::close_log_file_for_testing();
  log::init_log_file();
  gems.set("sources", gems.registry_.base() + "/\n");
  FakeApp fake;
  testing::ThrowingShell shell("orvello-upgrade-log");
  AppHandle app = fake.handle();
  app.shell = &shell;
  EXPECT_EQ(testing::invoke(app, "upgrade_orvello")->text(), "null");
  ASSERT_TRUE(shell.wait_for_event("orvello-upgrade-complete", 1, std::chrono::seconds(60)));
  EXPECT_EQ(shell.events().back().payload, "false");
  const std::vector<std::string> logged = testing::installer_log_entries();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "[gem] the upgrade stopped by an unexpected error"), logged.end());
  EXPECT_EQ(testing::invoke(app, "upgrade_orvello")->text(), "null");
  ASSERT_TRUE(shell.wait_for_event("orvello-upgrade-complete", 2, std::chrono::seconds(60)));
  EXPECT_EQ(shell.events().back().payload, "true") << "the next upgrade ran";
  log::close_log_file_for_testing();
}

// A second request while an upgrade runs (a double click) runs no second gem beside the first; once the
// completion has come, the next request runs again.
TEST(GemUpgradeTest, ARequestWhileAnUpgradeRunsStartsNothing) {
  GemSandbox gems;
  log::close_log_file_for_testing();
  log::init_log_file();
  gems.set("sources", gems.registry_.base() + "/\n");
  gems.set("slow", "update");  // the update works for six seconds, writing all the while
  FakeApp fake;
  for (int asked = 0; asked < 3; ++asked) {
    EXPECT_EQ(testing::invoke(fake.handle(), "upgrade_orvello")->text(), "null");
  }
  ASSERT_TRUE(fake.shell.wait_for_event("orvello-upgrade-complete", 1, std::chrono::seconds(60)));
  const std::vector<std::string> logged = testing::installer_log_entries();
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "[gem] an upgrade is already running; request ignored"), 2);
  // No registry answers here: the version aimed for is asked of the remote gem list.
  EXPECT_EQ(gems.calls(), (std::vector<std::string>{"sources -l", "list -r orvello", "update orvello --no-document"}));

  gems.set("slow", "");
  EXPECT_EQ(testing::invoke(fake.handle(), "upgrade_orvello")->text(), "null");
  ASSERT_TRUE(fake.shell.wait_for_event("orvello-upgrade-complete", 2, std::chrono::seconds(60)));
  EXPECT_EQ(gems.calls().size(), 6u) << "the upgrade after the completion ran";
  log::close_log_file_for_testing();
}

TEST(GemUpgradeTest, WithoutAGemToolTheDownloadIsStillTried) {
  GemSandbox gems(/*gem_on_path=*/false);
  gems.oss_.add_file("/orvello/latest.txt", "1.3.0");
  gems.oss_.add_file("/orvello/orvello-1.3.0.gem", "GEMBYTES");
  Upgrade up = run_upgrade(gems);
  ASSERT_GE(up.logs.size(), 5u);
  EXPECT_EQ(up.logs[1], "Latest version: 1.3.0\n");
  EXPECT_EQ(up.logs[2], "Downloading orvello-1.3.0.gem from OSS...\n");
  EXPECT_EQ(up.logs[3], "Installing...\n");
  EXPECT_NE(up.logs[4].find("gem"), std::string::npos) << "the shell's complaint: " << up.logs[4];
  EXPECT_EQ(up.logs.back(), "\u2717 Upgrade failed. Please try manually: gem update orvello\n");
  EXPECT_EQ(up.completions, std::vector<bool>{false});
  EXPECT_TRUE(gems.leftovers().empty());
  EXPECT_TRUE(up.left_at_completion.empty());
}

TEST(GemVersionTest, InstalledAndPublishedVersions) {
  struct Case {
    const char* what;
    std::optional<std::string> registry;  // body of the registry query; none: 404
    std::string remote;
    int remote_exit;
    std::string reply;
  };
  const Case cases[] = {
      {"the registry answers", R"({"name":"orvello","version":" 1.3.0 "})", "orvello (9.9.9)\n", 0,
       R"({"current":"1.2.3","latest":"1.3.0","needs_update":true})"},
      {"blank registry version: the remote list", R"({"version":"  "})", "orvello (1.2.3)\n", 0,
       R"({"current":"1.2.3","latest":"1.2.3","needs_update":false})"},
      {"no registry: the remote list", std::nullopt, "orvello (1.4.0, 1.3.0)\n", 0,
       R"({"current":"1.2.3","latest":"1.4.0","needs_update":true})"},
      {"a number under version", R"({"version":2})", "orvello (1.4.0)\n", 0,
       R"({"current":"1.2.3","latest":"1.4.0","needs_update":true})"},
      {"both fail", std::nullopt, "orvello (1.4.0)\n", 1, R"({"current":"1.2.3","latest":null,"needs_update":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GemSandbox gems;
    gems.set("list", "orvello (1.2.3)\n");
    gems.set("remote", c.remote);
    gems.set("remote_exit", std::to_string(c.remote_exit));
    if (c.registry) gems.registry_.add_file("/api/v1/gems/orvello.json", *c.registry);
    FakeApp fake;
    std::shared_ptr<testing::RecordingReply> reply = testing::invoke(fake.handle(), "get_orvello_version");
    ASSERT_TRUE(reply->wait(std::chrono::seconds(60)));
    EXPECT_TRUE(reply->resolved());
    EXPECT_EQ(reply->text(), c.reply);
  }
  // No gem tool at all, and nothing published anywhere.
  GemSandbox none(/*gem_on_path=*/false);
  const OrvelloVersionInfo info = get_version_info();
  EXPECT_EQ(info.current, std::nullopt);
  EXPECT_EQ(info.latest, std::nullopt);
  EXPECT_FALSE(info.needs_update);
}

// A gem tool that hangs holds the version look-up only for the silence time: the page still gets its reply.
TEST(GemVersionTest, AHungGemListCountsAsNoVersion) {
  set_gem_silence_time_for_testing(std::chrono::seconds(3));
  GemSandbox gems;
  gems.set("hang", "list");
  gems.registry_.add_file("/api/v1/gems/orvello.json", R"({"version":"1.3.0"})");
  FakeApp fake;
  std::shared_ptr<testing::RecordingReply> reply = testing::invoke(fake.handle(), "get_orvello_version");
  ASSERT_TRUE(reply->wait(std::chrono::seconds(60)));
  set_gem_silence_time_for_testing(kGemSilenceTime);
  EXPECT_EQ(reply->text(), R"({"current":null,"latest":"1.3.0","needs_update":false})");
  for (const pid_t pid : gems.hung_pids()) {
    EXPECT_TRUE(testing::eventually([&] { return process_ended(pid); })) << pid;
  }
}

TEST(GemShellTest, OutputThenErrorOutputAndTheExitStatus) {
  AgentSandbox sandbox;
  const ShellResult both = run_shell("echo out; echo err >&2; echo more");
  EXPECT_EQ(both.output, "out\nmore\nerr\n");
  EXPECT_TRUE(both.success);
  const ShellResult failed = run_shell("printf 'bad \\377'; exit 3");
  EXPECT_EQ(failed.output, "bad \xef\xbf\xbd");
  EXPECT_FALSE(failed.success);
  // A lot on both streams at once must not stall the child.
  const ShellResult big = run_shell("head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2");
  EXPECT_EQ(big.output.size(), 600000u);
  EXPECT_TRUE(big.success);
  const ShellResult stdin_empty = run_shell("cat");
  EXPECT_EQ(stdin_empty.output, "");

  sandbox.env().set("SHELL", "/no/such/shell");
  const ShellResult missing = run_shell("true");
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.output, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvello::gem_updater
