// read_server_log on a large log of short lines, beside reading the same file once with `cat` into
// /dev/null (the floor: every byte has to be checked for UTF-8, so no reader can skip any) and `tail -n
// 200` for reference, all in the same run. Each contestant runs in a child process of its own so that its
// peak resident memory is its own; the reader's is measured on two sizes of file to show that it does not
// grow with the file.
//
// Usage: server_log_benchmark [MiB] [rounds]   (default 1024 MiB, 5 rounds)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/server_log.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

// Lines of a typical agent log, about 80 bytes each, until the file holds `bytes`.
void write_log(const std::string& path, std::size_t bytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  std::vector<char> line(256);
  std::size_t written = 0;
  for (unsigned long n = 0; written < bytes; ++n) {
    const int len = std::snprintf(line.data(), line.size(),
                                  "2026-12-15T23:%02lu:%02lu.%03luZ INFO [worker-%lu] request %08lu handled in %lums\n",
                                  (n / 60000) % 60, (n / 1000) % 60, n % 1000, n % 8, n, n % 97);
    std::fwrite(line.data(), 1, static_cast<std::size_t>(len), out);
    written += static_cast<std::size_t>(len);
  }
  std::fclose(out);
}

Run wait_for(pid_t pid, Clock::time_point start) {
  int status = 0;
  rusage usage{};
  Run run;
  if (wait4(pid, &status, 0, &usage) == pid) {
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peak_kib = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return run;
}

Run run_command(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const auto start = Clock::now();
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {};
  return wait_for(pid, start);
}

Run run_reader(std::size_t* content_bytes) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    orvello::Result<orvello::log::ServerLogResult> result = orvello::read_server_log();
    const std::size_t n = result.ok() ? result.value().content.size() : 0;
    (void)!write(pipe_fds[1], &n, sizeof n);
    _exit(result.ok() ? 0 : 1);
  }
  close(pipe_fds[1]);
  Run run = wait_for(pid, start);
  if (read(pipe_fds[0], content_bytes, sizeof *content_bytes) != sizeof *content_bytes) run.ok = false;
  close(pipe_fds[0]);
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Figures {
  double seconds;
  long peak_kib;
};

Figures measure(const std::function<Run()>& once, int rounds) {
  std::vector<double> times;
  long peak = 0;
  for (int i = 0; i < rounds; ++i) {
    const Run run = once();
    if (!run.ok) {
      std::fprintf(stderr, "a run failed\n");
      std::exit(1);
    }
    times.push_back(run.seconds);
    peak = std::max(peak, run.peak_kib);
  }
  return {median(times), peak};
}

void warm(const std::string& path) { (void)run_command({"cat", path}); }

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::string tmpl = "/tmp/orvello-bench-XXXXXX";
  const std::string root = mkdtemp(tmpl.data());
  const std::string logger = root + "/home/.pimsey/logger";
  std::filesystem::create_directories(logger);
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("TMPDIR", root.c_str(), 1);
  const std::string big = logger + "/pimsey-bench.log";
  const std::size_t small_mib = std::max<std::size_t>(1, mib / 8);

  std::printf("read_server_log benchmark: %zu MiB log of ~80-byte lines, %d rounds (median time, peak RSS)\n",
              mib, rounds);
  // The small file first, under the same name, for the reader's memory on a smaller file.
  write_log(big, small_mib << 20);
  warm(big);
  std::size_t small_content = 0;
  const Figures reader_small = measure([&] { return run_reader(&small_content); }, rounds);

  write_log(big, mib << 20);
  warm(big);
  std::size_t content = 0;
  const Figures cat = measure([&] { return run_command({"cat", big}); }, rounds);
  const Figures reader = measure([&] { return run_reader(&content); }, rounds);
  const Figures tail = measure([&] { return run_command({"tail", "-n", "200", big}); }, rounds);
  const double gib_per_s = static_cast<double>(mib) / 1024.0 / reader.seconds;

  std::printf("  %-32s %8.3f s  %8ld KiB peak\n", "cat > /dev/null (floor)", cat.seconds, cat.peak_kib);
  std::printf("  %-32s %8.3f s  %8ld KiB peak  (%.2fx the floor, %.2f GiB/s, reply %zu bytes)\n",
              "read_server_log", reader.seconds, reader.peak_kib, reader.seconds / cat.seconds, gib_per_s, content);
  std::printf("  %-32s %8.3f s  %8ld KiB peak\n", "tail -n 200 (reference)", tail.seconds, tail.peak_kib);
  std::printf("  %-32s %8.3f s  %8ld KiB peak  (%zu MiB file, reply %zu bytes)\n", "read_server_log, small file",
              reader_small.seconds, reader_small.peak_kib, small_mib, small_content);
  std::printf("  reader peak memory, %zu MiB file vs %zu MiB file: %+ld KiB\n", mib, small_mib,
              reader.peak_kib - reader_small.peak_kib);

  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
