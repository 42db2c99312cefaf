#include "lib/pid_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "fixtures/fake_agent/sandbox.h"
#include "fixtures/server_stand_in.h"
#include "gem_updater/hot_restart_signal.h"
#include "lib/server.h"

namespace orvello {
namespace {

using testing::dead_pid;
using testing::ScopedEnv;
using testing::ServerStandIn;
using testing::TempDir;
using testing::write_text;

TEST(PidFileNameTest, PortsFollowTheUnsigned16BitRule) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"8080", 8080},  {"+8080", 8080}, {"007", 7},          {"0", 0},      {"65535", 65535},
      {"000000000000000000000080", 80}, {"", std::nullopt},  {"+", std::nullopt},
      {"x", std::nullopt},              {"70000", std::nullopt}, {"65536", std::nullopt},
      {"-1", std::nullopt},             {"++1", std::nullopt},   {" 80", std::nullopt},
      {"80 ", std::nullopt},            {"８０", std::nullopt},
  };
  for (const auto& [middle, port] : cases) EXPECT_EQ(parse_server_port(middle), port) << "'" << middle << "'";

  EXPECT_EQ(pid_file_middle("pimsey-master-8080.pid"), "8080");
  EXPECT_EQ(pid_file_middle("pimsey-master-.pid"), "");
  EXPECT_EQ(pid_file_middle("pimsey-master-\xff.pid"), "\xff");
  for (const char* other : {"pimsey-master.pid", "pimsey-master-8080.pid.tmp", "orvello-master-8080.pid",
                            "Pimsey-master-8080.pid", "pimsey-master-8080", "xpimsey-master-8080.pid"}) {
    EXPECT_FALSE(pid_file_middle(other)) << other;
  }
}

TEST(PidFileTextTest, ProcessIdsAreTrimmedUnsignedAndInRange) {
  const std::pair<const char*, std::optional<pid_t>> cases[] = {
      {"4242", 4242},
      {"  4242\n", 4242},
      {"+4242", 4242},
      {"\t\r\n 0042 \x0b\x0c", 42},
      {"\xc2\xa0" "4242\xe3\x80\x80", 4242},  // no-break space and ideographic space are white space too
      {"2147483647", 2147483647},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"4294967295", std::nullopt},
      {"2147483648", std::nullopt},
      {"", std::nullopt},
      {" \n ", std::nullopt},
      {"+", std::nullopt},
      {"42 42", std::nullopt},
      {"42\n43", std::nullopt},
      {"0x10", std::nullopt},
      {"4242\xff", std::nullopt},       // not UTF-8
      {"\xc0\xb4" "2", std::nullopt},   // an overlong encoding is not UTF-8 either
  };
  for (const auto& [text, pid] : cases) {
    EXPECT_EQ(parse_server_pid(text), pid) << "'" << text << "'";
  }
  EXPECT_EQ(parse_server_pid(std::string_view("4242\0", 5)), std::nullopt) << "an embedded NUL";
}

TEST(ServerCommandLineTest, OnlyTheAgentsOwnCommandLineNamesItsProgram) {
  using namespace std::string_literals;
  const std::optional<std::string_view> none;
  const std::size_t bound = kMaxCommandLineBytes;
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"orvello\0server\0"s, "orvello"},
      {"pimsey\0server\0"s, "pimsey"},
      {"/x/orvello\0server\0--port\0" "1\0"s, "orvello"},              // further arguments are the agent's
      {"ruby\0/x/bin/orvello\0server\0"s, "orvello"},                  // the real agent: a Ruby script
      {"python3\0/x/orvello\0server\0"s, "orvello"},                   // the tests' stand-in agent
      {"/usr/bin/ruby\0-W0\0--disable=gems\0/g/pimsey\0server\0"s, "pimsey"},  // the interpreter's options
      {"/x/orvello\0server"s, "orvello"},  // a last argument without its NUL where the line ends
      {"bash\0-c\0sleep 300; echo notes about orvello server\0"s, none},  // a bystander
      {"vim\0notes\0about\0orvello\0server\0"s, none},
      {"/bin/bash\0-l\0-c\0exec orvello server\0"s, none},  // the login shell before its exec
      {"bash\0-c\0x\0/x/orvello\0server\0"s, none},        // the script is the first argument only
      {"orvello server"s, none},                              // one argument that holds a blank
      {"orvello-server\0"s, none},
      {"xorvello\0server\0"s, none},
      {"/x/orvello-dev\0server\0"s, none},
      {"orvello\0serverx\0"s, none},
      {"orvello\0serve\0"s, none},
      {"Orvello\0server\0"s, none},
      {"orvello\0\0server\0"s, none},  // an empty argument between
      {"orvello\0--server\0"s, none},
      {"orvello\0"s, none},
      {"server\0orvello\0"s, none},
      {"python3\0/x/orvello\0-v\0server\0"s, none},  // "server" must follow the script at once
      {"python3\0/x/orvello/\0server\0"s, none},      // a folder's path names no program
      {"/usr/bin/sleep\0" "3600\0"s, none},
      {""s, none},
      // Long lines: only the first kMaxCommandLineBytes count, and an argument they cut is none.
      {"orvello\0server\0"s + std::string(2 * bound, 'x'), "orvello"},
      {std::string(bound - 15, '/') + "orvello\0server\0"s, "orvello"},  // ends exactly at the bound
      {std::string(bound - 14, '/') + "orvello\0server"s, "orvello"},      // so, without its NUL
      {std::string(bound - 14, '/') + "orvello\0serverx"s, none},          // "server" is cut from "serverx"
      {std::string(bound - 10, '/') + "orvello\0server\0"s, none},        // "se" of it is left
      {"python3\0"s + std::string(bound, '-') + "\0/x/orvello\0server\0"s, none},
  };
  for (const auto& [line, program] : cases) {
    EXPECT_EQ(server_program(line), program) << "'" << line.substr(0, 80) << "' of " << line.size() << " bytes";
  }
}

// A private temporary directory for find_active_server and the restart signal.
class PidDirTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("TMPDIR", dir_.path()); }
  std::string file(const std::string& name, const std::string& text) {
    write_text(dir_ / name, text);
    return dir_ / name;
  }
  TempDir dir_;
  TempDir elsewhere_;
  ScopedEnv env_;
};

TEST_F(PidDirTest, OnlyLiveOwnRegularFilesWithValidNamesCount) {
  // Live processes that a stray SIGUSR1 would end (its default action), so a wrong restart signal shows in
  // the later cases: one that passes for the agent, and others that do not.
  ServerStandIn server;
  ServerStandIn other_program({"sleep", "3600"});
  ServerStandIn near_miss({"orvello", "serve"});
  const std::string live = server.pid_text();
  const std::string dead = std::to_string(dead_pid());
  // A process that has ended but is not yet reaped: the null signal still reaches it.
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  ASSERT_TRUE(testing::eventually([&] {
    siginfo_t info{};
    return waitid(P_PID, zombie, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == zombie;
  }));
  struct Case {
    const char* what;
    std::function<void()> make;
    std::optional<std::uint16_t> port;
    bool restart_ignores;  // nothing here may receive the restart signal either
  };
  const Case cases[] = {
      {"a live id", [&] { file("pimsey-master-8080.pid", live); }, 8080, false},
      {"a plus sign in the name", [&] { file("pimsey-master-+8080.pid", live); }, 8080, false},
      {"leading zeros", [&] { file("pimsey-master-007.pid", "  " + live + "\n"); }, 7, false},
      {"an ended process", [&] { file("pimsey-master-8080.pid", dead); }, std::nullopt, true},
      {"an empty middle part", [&] { file("pimsey-master-.pid", live); }, std::nullopt, false},
      {"a port of x", [&] { file("pimsey-master-x.pid", live); }, std::nullopt, false},
      {"a port of 70000", [&] { file("pimsey-master-70000.pid", live); }, std::nullopt, false},
      {"the texts 0, -1 and 4294967295",
       [&] {
         file("pimsey-master-1.pid", "0");
         file("pimsey-master-2.pid", "-1");
         file("pimsey-master-3.pid", "4294967295");
       },
       std::nullopt, true},
      {"a symbolic link to a live file",
       [&] {
         const std::string target = elsewhere_ / "real.pid";
         write_text(target, live);
         std::filesystem::create_symlink(target, dir_ / "pimsey-master-8080.pid");
       },
       std::nullopt, true},
      {"a directory", [&] { std::filesystem::create_directory(dir_ / "pimsey-master-8080.pid"); },
       std::nullopt, true},
      {"a FIFO, which must not block the scan",
       [&] { mkfifo((dir_ / "pimsey-master-8080.pid").c_str(), 0600); }, std::nullopt, true},
      {"a live id padded past the size of a pid file",
       [&] { file("pimsey-master-8080.pid", live + std::string(kMaxPidFileBytes, ' ')); }, std::nullopt, true},
      {"a live id padded to exactly the size of a pid file",
       [&] { file("pimsey-master-8080.pid", live + std::string(kMaxPidFileBytes - live.size(), ' ')); }, 8080,
       false},
      {"a sparse file of 2 GB, which must not be read",
       [&] {
         const std::string path = file("pimsey-master-8080.pid", live + "\n");
         ASSERT_EQ(truncate(path.c_str(), 2LL << 30), 0);
       },
       std::nullopt, true},
      {"an unreadable file next to a live one",
       [&] {
         file("pimsey-master-1.pid", "garbage");
         file("pimsey-master-2.pid", live);
       },
       2, false},
      {"a live process that is not the agent",
       [&] { file("pimsey-master-8080.pid", other_program.pid_text()); }, std::nullopt, true},
      {"a command line close to the agent's",
       [&] { file("pimsey-master-8080.pid", near_miss.pid_text()); }, std::nullopt, true},
      {"this very test", [&] { file("pimsey-master-8080.pid", std::to_string(getpid())); }, std::nullopt, true},
      {"an ended process not yet reaped", [&] { file("pimsey-master-8080.pid", std::to_string(zombie)); },
       std::nullopt, true},
      {"another process's file next to the agent's",
       [&] {
         file("pimsey-master-1.pid", other_program.pid_text());
         file("pimsey-master-2.pid", live);
       },
       2, false},
  };
  for (const Case& c : cases) {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove_all(entry);
    c.make();
    EXPECT_EQ(find_active_server(), c.port) << c.what;
    if (c.restart_ignores) {
      EXPECT_FALSE(gem_updater::send_hot_restart_signal()) << c.what;
    }
  }
  EXPECT_EQ(server.end(), SIGKILL) << "no case sent the restart signal";
  EXPECT_EQ(other_program.end(), SIGKILL) << "no case sent the restart signal to a process that is not the agent";
  EXPECT_EQ(near_miss.end(), SIGKILL) << "no case sent the restart signal to a process that is not the agent";
  waitpid(zombie, nullptr, 0);
}

TEST_F(PidDirTest, FilesOfAnotherUserAreIgnored) {
  ServerStandIn server;
  file("pimsey-master-8080.pid", server.pid_text());
  ASSERT_EQ(find_active_server(), 8080);
  // Only root can give a file away; as anyone else, no such file can appear in a private directory.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create a file owned by another user";
  ASSERT_EQ(chown((dir_ / "pimsey-master-8080.pid").c_str(), 65534, 65534), 0);
  EXPECT_EQ(find_active_server(), std::nullopt);
  EXPECT_FALSE(gem_updater::send_hot_restart_signal());
}

// A pid file of this user's naming another user's process that runs the agent's command line: as root the
// null signal reaches it, yet it is not this user's agent, neither when it runs as nobody altogether nor
// when only its real user id is nobody's (its files in /proc are then root's).
TEST_F(PidDirTest, AnotherUsersProcessIsNeverTheAgent) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to start processes of another user";
  constexpr uid_t kNobody = 65534;
  const struct {
    const char* what;
    testing::StandInOptions options;
    uid_t files_owner;
  } cases[] = {
      {"nobody's", {.real_uid = kNobody, .effective_uid = kNobody}, kNobody},
      {"nobody's real user id", {.real_uid = kNobody, .effective_uid = 0}, 0},
  };
  for (const auto& c : cases) {
    ServerStandIn other({"orvello", "server"}, c.options);
    struct stat st {};
    ASSERT_EQ(stat(("/proc/" + other.pid_text() + "/cmdline").c_str(), &st), 0) << c.what;
    ASSERT_EQ(st.st_uid, c.files_owner) << c.what;
    ASSERT_EQ(testing::read_text("/proc/" + other.pid_text() + "/cmdline"), std::string("orvello\0server\0", 15));
    file("pimsey-master-8080.pid", other.pid_text());
    EXPECT_EQ(own_server_program(other.pid()), std::nullopt) << c.what;
    EXPECT_EQ(find_active_server(), std::nullopt) << c.what;
    EXPECT_FALSE(gem_updater::send_hot_restart_signal()) << c.what;
    EXPECT_EQ(other.end(), SIGKILL) << c.what << ": it was never sent the restart signal";
  }
  ServerStandIn own;
  EXPECT_EQ(own_server_program(own.pid()), "orvello") << "the same command line of root's own";
}

TEST_F(PidDirTest, TheFirstLiveFileInListingOrderWins) {
  ServerStandIn server;
  const std::string live = server.pid_text();
  for (int port = 9000; port < 9005; ++port) file("pimsey-master-" + std::to_string(port) + ".pid", live);
  DIR* d = opendir(dir_.path().c_str());
  std::optional<std::uint16_t> first;
  while (const dirent* e = readdir(d)) {
    if (auto middle = pid_file_middle(e->d_name); middle && !first) first = parse_server_port(*middle);
  }
  closedir(d);
  EXPECT_EQ(find_active_server(), first);
}

TEST_F(PidDirTest, AnUnlistableDirectoryFindsNothing) {
  env_.set("TMPDIR", dir_ / "missing");
  EXPECT_EQ(find_active_server(), std::nullopt);
  EXPECT_FALSE(gem_updater::send_hot_restart_signal());
}

TEST_F(PidDirTest, TheRestartSignalGoesToTheFirstLiveFileWhateverItsMiddlePart) {
  ServerStandIn child;
  file("pimsey-master-1.pid", std::to_string(dead_pid()));
  file("pimsey-master-x.pid", "  " + child.pid_text() + "\n");
  EXPECT_EQ(find_active_server(), std::nullopt) << "x is not a port";
  EXPECT_TRUE(gem_updater::send_hot_restart_signal());
  EXPECT_EQ(child.wait_for_end(), SIGUSR1);

  // The same child's id behind a link, or in a file another user owns, is never signalled.
  ServerStandIn guarded;
  std::filesystem::remove(dir_ / "pimsey-master-x.pid");
  write_text(elsewhere_ / "target", guarded.pid_text());
  std::filesystem::create_symlink(elsewhere_ / "target", dir_ / "pimsey-master-8080.pid");
  EXPECT_FALSE(gem_updater::send_hot_restart_signal());
  if (geteuid() == 0) {
    file("pimsey-master-8081.pid", guarded.pid_text());
    ASSERT_EQ(chown((dir_ / "pimsey-master-8081.pid").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(gem_updater::send_hot_restart_signal());
  }
  EXPECT_EQ(guarded.end(), SIGKILL) << "the guarded child was never sent SIGUSR1";
}

}  // namespace
}  // namespace orvello
