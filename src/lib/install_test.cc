/*
 * End-to-end tests of do_install_inner against local HTTP and HTTPS fixture servers with real curl
 * and bash. They check the page trace of steps and log lines, the installed cache, the installer
 * log and the failure reports posted to the fixture. They also check what runs, or does not, when
 * a download fails, stalls, is redirected or meets a full disk. SetUp points both web bases at the
 * fixture, registers the scripts and exports MARKER, a path that scripts touch to prove they ran.
 * TearDown resets the cache, the parameters and the stall time.
 */
#include "lib/install.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fake/fake_platform.h"
#include "fixtures/http_fixture.h"
#include "fixtures/page_trace.h"
#include "fixtures/test_env.h"
#include "fixtures/tiny_disk.h"
#include "fixtures/tls_fixture.h"
#include "lang/lang.h"
#include "lib/install_params.h"
#include "lib/login_shell.h"
#include "lib/script_run.h"
#include "log/installer_log.h"

namespace orvello {
namespace {

using nlohmann::json;
using orvello::testing::FakeApp;
using orvello::testing::FixtureServer;
using orvello::testing::ScopedTestEnv;
using Trace = std::vector<std::string>;

Trace trace(const FakeApp& app) { return testing::page_trace(app.shell); }

bool contains(const Trace& t, const std::string& line) { return std::find(t.begin(), t.end(), line) != t.end(); }

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_installed_cache(std::nullopt);
    lang::set_current_lang("en");
    log::init_log_file();
    env.set("ORVELLO_WEB_BASE", server.base());
    env.set("ORVELLO_WEB_FALLBACK_BASE", server.base());
    env.set("MARKER", marker());
    // ok.sh prints each argument, a coloured stdout line and a stderr line. The other scripts exit
    // 1, exit 2, kill themselves, touch MARKER, or echo $0 and read a line from standard input.
    server.add_file("/ok.sh",
                    "printf '[arg] %s\\n' \"$@\"\nprintf '\\033[32mto stdout\\033[0m\\n'\necho 'to stderr' >&2\nexit 0\n");
    server.add_file("/exit1.sh", "echo 'something failed'\nexit 1\n");
    server.add_file("/exit2.sh", "exit 2\n");
    server.add_file("/signal.sh", "echo dying\nkill -9 $$\n");
    server.add_file("/marker.sh", "touch \"$MARKER\"\nexit 0\n");
    server.add_file("/reads.sh", "echo \"zero=$0 args=$*\"\nread -r consumed\necho \"read=$consumed\"\n");
  }
  void TearDown() override {
    set_installed_cache(std::nullopt);
    set_install_params(InstallParams{});
    set_download_stall_time_for_testing(kDownloadStallTime);
  }
  // Points the parameters at a fixture path, with brand and command absent unless given.
  void use_script(const std::string& path, std::optional<std::string> brand = std::nullopt,
                  std::optional<std::string> command = std::nullopt) {
    set_install_params(InstallParams{std::move(brand), std::move(command), server.url(path)});
  }
  std::string marker() const { return env.root() + "/ran"; }
  // Keeps only the POST requests, so the script's own download is left out of the count.
  std::vector<testing::SeenRequest> posts() const {
    std::vector<testing::SeenRequest> out;
    for (const auto& r : server.requests()) {
      if (r.method == "POST") out.push_back(r);
    }
    return out;
  }

  ScopedTestEnv env;
  FixtureServer server;
  FakeApp app;
};

// The trace starts with seven fixed lines and ends with the exit line and step 4. Everything
// between them is the script's output, checked by membership rather than by position.
TEST_F(InstallTest, ExitZeroShowsAllStepsAndCachesInstalled) {
  use_script("/ok.sh", "Acme", "acme");
  Result<bool> result = do_install_inner(app.handle(), true);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result.value());
  Trace t = trace(app);
  const Trace head = {"log ==> Log file: " + env.tmp() + "/orvello_install.log",
                      "step 1/4 Checking environment", "log ==> Checking environment...",
                      "step 2/4 Downloading installer", "log ==> Downloading installer...",
                      "step 3/4 Installing Ruby / mise", "log ==> Installing Ruby / mise..."};
  // Checking the size first keeps the three slices below within range.
  ASSERT_GE(t.size(), head.size() + 2);
  EXPECT_EQ(Trace(t.begin(), t.begin() + head.size()), head);
  EXPECT_EQ(Trace(t.end() - 2, t.end()), (Trace{"log ==> install.sh exited with code 0", "step 4/4 Installing gem"}));
  const Trace output(t.begin() + head.size(), t.end() - 2);
  for (const char* line : {"log [arg] --brand-name=Acme", "log [arg] --command=acme", "log to stdout", "log to stderr"}) {
    EXPECT_TRUE(contains(output, line)) << line;
  }
  // is_installed agrees with the cache that the successful run set to true.
  EXPECT_EQ(installed_cache(), std::optional<bool>(true));
  EXPECT_TRUE(is_installed());
  const std::string log_text = ScopedTestEnv::read_file(log::log_file_path());
  // The script's output is also written to the installer log, each line after a prefix ending in
  // "] ".
  EXPECT_NE(log_text.find("] [arg] --brand-name=Acme\n"), std::string::npos) << log_text;
  // The downloaded script does not outlive the run.
  for (const auto& entry : std::filesystem::directory_iterator(env.tmp())) {
    // The installer log is the only entry allowed, so the script's private folder must be gone as
    // well.
    EXPECT_EQ(entry.path().filename(), "orvello_install.log");
  }
}

TEST_F(InstallTest, ChineseLabelsComeFromTheChineseTable) {
  lang::set_current_lang("zh");
  use_script("/ok.sh");
  ASSERT_TRUE(do_install_inner(app.handle(), true).ok());
  lang::set_current_lang("en");
  const Trace t = trace(app);
  EXPECT_TRUE(contains(t, "step 1/4 检查环境"));
  EXPECT_TRUE(contains(t, "step 4/4 安装 gem"));
  // Only the step labels follow the language; the "==>" log lines stay in English.
  EXPECT_TRUE(contains(t, "log ==> Checking environment..."));
}

// An absent option is left out entirely, giving argc 0. An empty string still passes
// "--brand-name=" and "--command=" as two arguments.
TEST_F(InstallTest, AbsentOptionsAreLeftOutAndEmptyOnesKept) {
  server.add_file("/count.sh", "echo \"argc=$#\"\nprintf '[arg] <%s>\\n' \"$@\"\n");
  use_script("/count.sh");
  ASSERT_TRUE(do_install_inner(app.handle(), true).ok());
  EXPECT_TRUE(contains(trace(app), "log argc=0"));

  app.shell.clear();
  use_script("/count.sh", "", "");
  ASSERT_TRUE(do_install_inner(app.handle(), true).ok());
  const Trace t = trace(app);
  EXPECT_TRUE(contains(t, "log argc=2"));
  EXPECT_TRUE(contains(t, "log [arg] <--brand-name=>"));
  EXPECT_TRUE(contains(t, "log [arg] <--command=>"));
}

// Any code other than 0 or 1 maps to NETWORK_ERROR, including death by signal, which the exit line
// shows as -1. No failing case reaches step 4 or sets the cache.
TEST_F(InstallTest, ExitCodesMapToResults) {
  const struct {
    const char* script;
    std::string error;
    int code;
  } cases[] = {
      {"/exit1.sh", "install.sh exited with code 1", 1},
      {"/exit2.sh", "NETWORK_ERROR", 2},
      {"/signal.sh", "NETWORK_ERROR", -1},
  };
  for (const auto& c : cases) {
    app.shell.clear();
    // Each case starts with an unknown cache, to show that a failure never sets it.
    set_installed_cache(std::nullopt);
    use_script(c.script);
    Result<bool> result = do_install_inner(app.handle(), true);
    ASSERT_FALSE(result.ok()) << c.script;
    EXPECT_EQ(result.error(), c.error) << c.script;
    const Trace t = trace(app);
    EXPECT_EQ(t.back(), "log ==> install.sh exited with code " + std::to_string(c.code)) << c.script;
    EXPECT_FALSE(contains(t, "step 4/4 Installing gem")) << c.script;
    EXPECT_EQ(installed_cache(), std::nullopt) << c.script;
  }
}

TEST_F(InstallTest, ExitOneWithoutAgentLogSendsTheFailureReport) {
  use_script("/exit1.sh");
  Result<bool> result = do_install_inner(app.handle(), true);
  ASSERT_FALSE(result.ok());
  // Waiting for the second request lets the report arrive after the call has returned.
  ASSERT_TRUE(server.wait_for_requests(2));  // the script's download, then the report
  const auto reports = posts();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].path, "/api/v1/telemetry/install_event");
  EXPECT_EQ(reports[0].content_type, "application/json");
  const json body = json::parse(reports[0].body);
  EXPECT_EQ(body["event_type"], "install_failed");
  EXPECT_EQ(body["os"], "linux");
  EXPECT_TRUE(body["device_id"].get<std::string>().starts_with("inst-"));
  const std::string log_content = body["log_content"];
  // The report carries the installer log, which holds the script's output and ends with the
  // log-only exit line written just before the report.
  EXPECT_NE(log_content.find("] something failed\n"), std::string::npos) << log_content;
  // The log sent already ends with the page's exit line and the log-only line.
  const std::string tail = "] ==> install.sh exited with code 1\n";
  EXPECT_NE(log_content.find(tail), std::string::npos);
  EXPECT_TRUE(log_content.ends_with("] install.sh exited with code 1\n")) << log_content;
  std::vector<std::string> keys;
  for (auto& [k, v] : body.items()) keys.push_back(k);
  // The parsed body has exactly these five keys, which nlohmann::json iterates in sorted order.
  EXPECT_EQ(keys, (std::vector<std::string>{"device_id", "event_type", "log_content", "os", "os_version"}));
  // The raw body has its keys in sorted order too.
  EXPECT_LT(reports[0].body.find("\"device_id\""), reports[0].body.find("\"event_type\""));
  EXPECT_LT(reports[0].body.find("\"log_content\""), reports[0].body.find("\"os\""));
}

TEST_F(InstallTest, ExitOneWithAnAgentLogSendsNoReport) {
  // A non-empty UTF-8 agent log under the home counts as text, so no report is sent; the sleep
  // gives a stray report time to arrive.
  env.write_file(env.home() + "/.pimsey/logger/pimsey-2024-05-01.log", "agent said something\n");
  use_script("/exit1.sh");
  Result<bool> result = do_install_inner(app.handle(), true);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "install.sh exited with code 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(posts().empty());
}

// Whatever stands under the agent's newest log name, the failed run decides on it without blocking and
// without reading it whole: a FIFO without a writer is no log (the report goes out), a 1 GiB log is text
// (no report), and the worker's memory stays small.
TEST_F(InstallTest, ExitOneLooksAtTheAgentLogWithoutBlockingOrReadingItWhole) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
    bool report;
  } cases[] = {
      {"a FIFO without a writer", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, true},
      {"a 1 GiB log",
       [](const std::string& path) {
         const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);  // a hole reads as NUL bytes, which are text
         ASSERT_EQ(::pwrite(fd, "last\n", 5, off_t{1} << 30), 5);
         ::close(fd);
       },
       false},
  };
  const std::string logger = env.home() + "/.pimsey/logger";
  std::filesystem::create_directories(logger);
  use_script("/exit1.sh");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Numbered names keep each case's file distinct inside the logger folder.
    const std::string newest = logger + "/pimsey-" + std::to_string(++n) + ".log";
    c.make(newest);
    // The requests are counted before the run, because the previous case has already added some.
    const std::size_t seen = server.requests().size();
    std::promise<Result<bool>> finished;
    std::future<Result<bool>> result = finished.get_future();
    // The run happens on a worker thread, so a blocking open of the FIFO shows up as a timeout
    // instead of hanging the test.
    std::thread worker([&] { finished.set_value(do_install_inner(app.handle(), true)); });
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // Stuck opening the FIFO: a writer that comes and goes lets it go, so the test can end.
      const int writer = ::open(newest.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      worker.join();
      ADD_FAILURE() << "the failed run did not end";
      continue;
    }
    worker.join();
    const Result<bool> outcome = result.get();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "install.sh exited with code 1");
    if (c.report) {
      ASSERT_TRUE(server.wait_for_requests(seen + 2));  // the script's download, then the report
      EXPECT_EQ(server.requests().back().path, "/api/v1/telemetry/install_event");
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      // Exactly one new request, the download, shows that no report was sent for the large log.
      EXPECT_EQ(server.requests().size(), seen + 1) << "only the script's download";
    }
  }
  // Peak resident memory across the whole test must stay under 256 MiB, which reading the 1 GiB
  // log whole would exceed.
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 256L * 1024) << "peak resident memory in KiB";
}

// Not forced and already cached as installed: only the log-file line is emitted, no request is
// made and the marker script never runs.
TEST_F(InstallTest, AlreadyInstalledAndNotForcedDoesNothing) {
  set_installed_cache(true);
  use_script("/marker.sh");
  Result<bool> result = do_install_inner(app.handle(), false);
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result.value());
  EXPECT_EQ(trace(app), (Trace{"log ==> Log file: " + env.tmp() + "/orvello_install.log"}));
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_TRUE(server.requests().empty());
}

// The script arrives on bash's standard input as it would through a pipe: a `read` in it takes the
// script's own next line instead of waiting on the launcher's input, and $0 names bash, not a file.
TEST_F(InstallTest, ScriptReadsItselfFromStandardInput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved_stdin = ::dup(STDIN_FILENO);
  ::dup2(fds[0], STDIN_FILENO);  // a launcher input that never delivers a line
  use_script("/reads.sh", "Acme", "acme");
  Result<bool> result = do_install_inner(app.handle(), true);
  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(result.ok()) << result.error();
  const Trace t = trace(app);
  EXPECT_TRUE(contains(t, "log zero=bash args=--brand-name=Acme --command=acme")) << ::testing::PrintToString(t);
  // With the script on standard input, read consumes the script's final echo line, so that line
  // never runs; reading the launcher's pipe would have blocked instead.
  EXPECT_FALSE(contains(t, "log read=")) << "the read took the script's last line, which then never ran";
}

TEST_F(InstallTest, ForcedRunsEvenWhenInstalled) {
  set_installed_cache(true);
  use_script("/marker.sh");
  ASSERT_TRUE(do_install_inner(app.handle(), true).ok());
  EXPECT_TRUE(std::filesystem::exists(marker()));
}

// Without a URL the run stops after the five trace lines of steps 1 and 2 and makes no request.
TEST_F(InstallTest, NoScriptUrlStopsAfterStepTwo) {
  set_install_params(InstallParams{"Acme", "acme", std::nullopt});
  Result<bool> result = do_install_inner(app.handle(), true);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "No install script URL configured");
  const Trace t = trace(app);
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t.back(), "log ==> Downloading installer...");
  EXPECT_TRUE(server.requests().empty());
}

// A download that fails or is cut short runs nothing; piped into bash, the first half of the script would
// have run and the run would have counted as a success.
TEST_F(InstallTest, FailedOrCutDownloadRunsNothing) {
  // The padding puts many lines between the touch and the exit, giving the fixture's /cut/ path
  // room to cut the body short.
  std::string script = "touch \"$MARKER\"\n";
  for (int i = 0; i < 200; ++i) script += "# padding line " + std::to_string(i) + "\n";
  script += "exit 0\n";
  server.add_file("/long.sh", script);
  // A missing file, a 500 status and a cut body each fail before bash starts, so no exit-code line
  // is ever logged and the marker stays absent.
  for (const std::string path : {"/missing.sh", "/status/500", "/cut/long.sh"}) {
    app.shell.clear();
    use_script(path);
    Result<bool> result = do_install_inner(app.handle(), true);
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error(), "NETWORK_ERROR") << path;
    EXPECT_FALSE(std::filesystem::exists(marker())) << path;
    const Trace t = trace(app);
    EXPECT_TRUE(contains(t, "step 3/4 Installing Ruby / mise")) << path;
    for (const std::string& line : t) EXPECT_EQ(line.find("exited with code"), std::string::npos) << path;
    EXPECT_EQ(installed_cache(), std::nullopt);
  }
  // The same script delivered whole runs.
  use_script("/long.sh");
  ASSERT_TRUE(do_install_inner(app.handle(), true).ok());
  EXPECT_TRUE(std::filesystem::exists(marker()));
}

// A host that goes silent, before its answer or in the middle of the script, ends the download after the
// stall time as the network failure it is, and nothing runs.
TEST_F(InstallTest, AStalledDownloadIsANetworkError) {
  // A one-second stall limit keeps the test short; TearDown restores the default.
  set_download_stall_time_for_testing(std::chrono::seconds(1));
  std::future<Result<bool>> done;
  // Declared after the future, so it is destroyed first and any download still waiting on it ends
  // before the future's destructor waits.
  FixtureServer silent;  // goes first, releasing a download that would never end
  std::string script = "touch \"$MARKER\"\n";
  for (int i = 0; i < 200; ++i) script += "# padding line " + std::to_string(i) + "\n";
  silent.add_file("/install.sh", script);
  silent.hang_on("/unanswered.sh");
  silent.stall_on("/install.sh");
  // One path never answers and the other stalls in the middle of its body; both must end as
  // NETWORK_ERROR within the minute.
  for (const std::string path : {"/unanswered.sh", "/install.sh"}) {
    set_install_params(InstallParams{{}, {}, silent.url(path)});
    done = std::async(std::launch::async, [this] { return do_install_inner(app.handle(), true); });
    // A download stuck past the stall limit fails this wait instead of hanging the test.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << path << " still downloading";
    const Result<bool> result = done.get();
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error(), "NETWORK_ERROR") << path;
    EXPECT_FALSE(std::filesystem::exists(marker())) << path;
  }
}

// curl cannot write the script when the temporary directory's disk is full: that is no network failure.
TEST_F(InstallTest, ADiskTooFullForTheScriptIsAnInstallErrorNamingTheCause) {
  // A 64 KiB disk used as TMPDIR cannot hold the 256 KiB script, so curl's write fails. The error
  // then carries the system's no-space text, not NETWORK_ERROR.
  testing::ScopedTinyDisk disk(env.root() + "/tiny", 64 * 1024);
  ASSERT_EQ(disk.error(), "");
  env.set("TMPDIR", disk.path());
  server.add_file("/big.sh", "touch \"$MARKER\"\n" + std::string(256 * 1024, '#') + "\nexit 0\n");
  use_script("/big.sh");
  Result<bool> result = do_install_inner(app.handle(), true);
  const std::string error = "Could not save the install script: No space left on device (os error 28)";
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), error);
  EXPECT_TRUE(contains(trace(app), "log ==> " + error));
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_TRUE(std::filesystem::is_empty(disk.path())) << "the partial script is gone";
}

TEST_F(InstallTest, UnreachableOrEmptyScriptUrlIsANetworkError) {
  for (const std::string& url : {testing::refused_base() + "/i.sh", std::string(), std::string("file:///etc/passwd")}) {
    set_install_params(InstallParams{{}, {}, url});
    Result<bool> result = do_install_inner(app.handle(), true);
    ASSERT_FALSE(result.ok()) << url;
    EXPECT_EQ(result.error(), "NETWORK_ERROR") << url;
  }
}

// Values full of quotes, substitutions, separators and a newline reach the script unchanged as
// exactly two arguments, and none of the embedded touch commands runs.
TEST_F(InstallTest, HostileValuesArriveAsSingleArguments) {
  server.add_file("/args.sh",
                  "printf '%s' \"$#\" > \"$MARKER.argc\"\nprintf '%s' \"$1\" > \"$MARKER.1\"\n"
                  "printf '%s' \"$2\" > \"$MARKER.2\"\n");
  const std::string brand = "Acme Corp's \"best\" $(touch \"$MARKER\") `touch \"$MARKER\"`; touch \"$MARKER\"\nx $HOME";
  const std::string command = "-o; rm -rf / ; $((1+1)) ' \\";
  use_script("/args.sh", brand, command);
  ASSERT_TRUE(do_install_inner(app.handle(), true).ok());
  EXPECT_EQ(ScopedTestEnv::read_file(marker() + ".argc"), "2");
  EXPECT_EQ(ScopedTestEnv::read_file(marker() + ".1"), "--brand-name=" + brand);
  EXPECT_EQ(ScopedTestEnv::read_file(marker() + ".2"), "--command=" + command);
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

// The URL with spaces and a substitution reaches curl as one argument and fails there; the
// substitution never runs.
TEST_F(InstallTest, HostileUrlIsOneWord) {
  server.add_file("/ok.sh;touch", "exit 0\n");
  set_install_params(InstallParams{{}, {}, server.url("/ok.sh;touch") + " \"$MARKER\" $(touch \"$MARKER\")"});
  Result<bool> result = do_install_inner(app.handle(), true);
  EXPECT_FALSE(result.ok());  // not a valid URL for curl
  EXPECT_FALSE(std::filesystem::exists(marker()));
}

// From an https address the script may only come over https: a redirect to plain http is refused and
// nothing runs, while the same script over https, directly or through a redirect, runs.
TEST_F(InstallTest, HttpsScriptNeverComesOverPlainHttp) {
  // The TLS fixture's CA is trusted through CURL_CA_BUNDLE. The first redirect points at the
  // plain-http fixture, which must see no request at all.
  std::filesystem::create_directories(env.root() + "/tls");
  testing::TlsServer tls(env.root() + "/tls");
  ASSERT_TRUE(tls.ok()) << "openssl and python3 are needed for the HTTPS fixture";
  env.set("CURL_CA_BUNDLE", tls.ca_file());
  tls.add_file("marker.sh", "touch \"$MARKER\"\nexit 0\n");

  set_install_params(InstallParams{{}, {}, tls.base() + "/redirect?to=" + server.url("/marker.sh")});
  Result<bool> result = do_install_inner(app.handle(), true);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "NETWORK_ERROR");
  EXPECT_FALSE(std::filesystem::exists(marker()));
  // The plain-http fixture seeing no request shows that the redirect was refused before it was
  // followed.
  EXPECT_TRUE(server.requests().empty());

  // An https-to-https redirect is followed, and the script runs.
  set_install_params(InstallParams{{}, {}, tls.base() + "/redirect?to=" + tls.base() + "/marker.sh"});
  result = do_install_inner(app.handle(), true);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(std::filesystem::exists(marker()));
}

// With PATH holding only curl, the download succeeds but bash cannot start. The call returns the
// system's error text, and the last trace line stays at the step 3 log.
TEST_F(InstallTest, BashThatCannotBeStartedGivesTheSystemsError) {
  // curl is found, bash is not.
  std::filesystem::create_directories(env.root() + "/bin");
  std::filesystem::create_symlink("/usr/bin/curl", env.root() + "/bin/curl");
  env.set("PATH", env.root() + "/bin");
  use_script("/ok.sh");
  Result<bool> result = do_install_inner(app.handle(), true);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  const Trace t = trace(app);
  EXPECT_EQ(t.back(), "log ==> Installing Ruby / mise...");
  EXPECT_EQ(installed_cache(), std::nullopt);
}

// A background child keeps the output open after the script exits. Its late line must appear
// before the exit line, which shows that the run waits for every writer.
TEST_F(InstallTest, WaitsForProcessesThatKeepTheOutputOpen) {
  server.add_file("/bg.sh", "(sleep 0.3; echo late from background) &\necho main done\nexit 0\n");
  use_script("/bg.sh");
  ASSERT_TRUE(do_install_inner(app.handle(), true).ok());
  const Trace t = trace(app);
  // Comparing the two iterators orders the lines within the trace.
  auto late = std::find(t.begin(), t.end(), "log late from background");
  auto exit_line = std::find(t.begin(), t.end(), "log ==> install.sh exited with code 0");
  ASSERT_NE(late, t.end());
  ASSERT_NE(exit_line, t.end());
  EXPECT_LT(late, exit_line);
}

}  // namespace
}  // namespace orvello
