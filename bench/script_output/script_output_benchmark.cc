// Throughput and memory of the script-output reader.
//
// A child (`cat` of a prepared file) writes through a pipe into stream_reader_to_logs, which sends every
// line as "install-log" to the recording fake shell and appends it to the installer log, as during an
// installation. Beside it, in the same run, `cat` of the same bytes to /dev/null gives the floor: the
// cost of producing the output at all. Each scenario runs in a process of its own so that its peak
// resident memory is its own. The fake's recorded events are dropped every 10 ms, so the figure shows
// what the reader holds, not what the test double keeps.
//
// Usage: script_output_benchmark [short_lines (1000000)] [long_lines (10)] [long_line_mb (10)]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fake/fake_platform.h"
#include "lib/script_output.h"
#include "log/installer_log.h"
#include "utils/subprocess.h"

namespace {

using Clock = std::chrono::steady_clock;

class CountingShell : public orvello::testing::FakeShell {
 public:
  void emit(const std::string& event, std::string payload_json) override {
    lines.fetch_add(1, std::memory_order_relaxed);
    FakeShell::emit(event, std::move(payload_json));
  }
  std::atomic<long long> lines{0};
};

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

long current_rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double seconds_of(const std::function<void()>& fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void run_cat(const std::string& file, orvello::utils::ChildOutput out, const std::function<void(int)>& reader) {
  auto child = orvello::utils::spawn_child("cat", {file}, out, orvello::utils::ChildOutput::Inherit);
  if (!child.ok()) {
    std::fprintf(stderr, "cannot start cat: %s\n", child.error().c_str());
    std::exit(1);
  }
  if (reader) reader(child.value().stdout_fd);
  (void)orvello::utils::wait_child(child.value().pid);
}

// One scenario, in the calling (forked) process.
void scenario(const char* name, const std::string& file, long long expected_lines) {
  const double bytes = static_cast<double>(std::filesystem::file_size(file));
  const long rss_before = current_rss_kib();

  const double floor_s = seconds_of([&] { run_cat(file, orvello::utils::ChildOutput::Null, nullptr); });
  // The same bytes through a pipe that is only drained: what reading the pipe costs by itself.
  const double pipe_s = seconds_of([&] {
    run_cat(file, orvello::utils::ChildOutput::Pipe, [](int fd) {
      char buf[orvello::kScriptReadChunkBytes];
      while (read(fd, buf, sizeof buf) > 0) {
      }
      close(fd);
    });
  });

  CountingShell shell;
  orvello::testing::FakeDialogs dialogs;
  orvello::testing::FakeOpener opener;
  orvello::testing::FakeAutostart autostart;
  orvello::testing::FakeKeepAwake keep_awake;
  orvello::testing::FakeBrowserLookup browsers;
  orvello::AppHandle app{&shell, &dialogs, &opener, &autostart, &keep_awake, &browsers};
  std::atomic<bool> done{false};
  std::thread dropper([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      shell.clear();
    }
  });
  const double reader_s = seconds_of([&] {
    run_cat(file, orvello::utils::ChildOutput::Pipe, [&](int fd) { orvello::stream_reader_to_logs(app, fd); });
  });
  done = true;
  dropper.join();

  const long long lines = shell.lines.load();
  std::printf("%s\n", name);
  std::printf("  output            %.1f MB, %lld lines emitted (expected %lld)\n", bytes / 1e6, lines, expected_lines);
  std::printf("  floor (cat > /dev/null)   %8.3f s  %10.0f lines/s  %7.1f MB/s\n", floor_s,
              static_cast<double>(expected_lines) / floor_s, bytes / 1e6 / floor_s);
  std::printf("  pipe drained in 4 KiB reads %7.3f s  %10.0f lines/s  %7.1f MB/s\n", pipe_s,
              static_cast<double>(expected_lines) / pipe_s, bytes / 1e6 / pipe_s);
  std::printf("  reader (pipe -> fake+log) %8.3f s  %10.0f lines/s  %7.1f MB/s\n", reader_s,
              static_cast<double>(lines) / reader_s, bytes / 1e6 / reader_s);
  std::printf("  ratio reader / floor      %8.1f x   (reader / drained pipe %.1f x)\n", reader_s / floor_s,
              reader_s / pipe_s);
  std::printf("  resident memory: %.1f MiB before, peak %.1f MiB (line cap %.1f MiB)\n", rss_before / 1024.0,
              peak_rss_kib() / 1024.0, orvello::kMaxScriptLineBytes / 1048576.0);
  std::fflush(stdout);
}

void in_child(const std::function<void()>& fn) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    fn();
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const long long short_lines = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const long long long_lines = argc > 2 ? std::atoll(argv[2]) : 10;
  const long long long_mb = argc > 3 ? std::atoll(argv[3]) : 10;

  char tmpl[] = "/tmp/orvello-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  setenv("TMPDIR", dir.c_str(), 1);

  const std::string short_file = dir + "/short.txt";
  {
    std::ofstream out(short_file, std::ios::binary);
    std::string buf;
    for (long long i = 0; i < short_lines; ++i) {
      buf += "[+] step ";
      buf += std::to_string(i);
      buf += " compiling ruby-3.3.0 extension\n";
      if (buf.size() > (1 << 20)) {
        out << buf;
        buf.clear();
      }
    }
    out << buf;
  }
  const std::string long_file = dir + "/long.txt";
  {
    std::ofstream out(long_file, std::ios::binary);
    const std::string chunk(1 << 20, 'x');
    for (long long i = 0; i < long_lines; ++i) {
      for (long long m = 0; m < long_mb; ++m) out << chunk;
      out << '\n';
    }
  }
  const long long pieces_per_line =
      (long_mb * (1 << 20) + static_cast<long long>(orvello::kMaxScriptLineBytes) - 1) /
      static_cast<long long>(orvello::kMaxScriptLineBytes);

  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("script output benchmark: installer log at %s/orvello_install.log\n", dir.c_str());
  in_child([&] {
    orvello::log::init_log_file();
    scenario("short lines", short_file, short_lines);
  });
  in_child([&] {
    std::filesystem::remove(dir + "/orvello_install.log");
    orvello::log::init_log_file();
    scenario(("long lines (" + std::to_string(long_mb) + " MB each, handed on in pieces of the cap)").c_str(),
             long_file, long_lines * pieces_per_line);
  });
  std::filesystem::remove_all(dir);
  return 0;
}
