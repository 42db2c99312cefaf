// read_server_log on a large log of short lines, beside reading the same file once with `cat` into
// /dev/null (the floor: every byte has to be checked for UTF-8, so no reader can skip any) and `tail -n
// 200` for reference, all in the same run. Each contestant runs in a child process of its own so that its
// peak resident memory is its own; the reader's is measured on two sizes of file to show that it does not
// grow with the file. Then two logs whose last line is one huge line, the same size of text in one line
// and 64 MiB of NUL bytes: time, peak memory and the size of the command's JSON reply, the text that is
// handed to the window's main thread.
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
#include "log/server_log_result.h"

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

// The reader in a child; with `reply_bytes` the child also makes the command's JSON reply, as the command
// does before it hands the text to the main thread, and reports its size.
Run run_reader(std::size_t* content_bytes, std::size_t* reply_bytes = nullptr) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    orvello::Result<orvello::log::ServerLogResult> result = orvello::read_server_log();
    std::size_t sizes[2] = {result.ok() ? result.value().content.size() : 0, 0};
    if (result.ok() && reply_bytes != nullptr) {
      sizes[1] = orvello::log::to_reply_json(result.value())
                     .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                     .size();
    }
    (void)!write(pipe_fds[1], sizes, sizeof sizes);
    _exit(result.ok() ? 0 : 1);
  }
  close(pipe_fds[1]);
  Run run = wait_for(pid, start);
  std::size_t sizes[2] = {0, 0};
  if (read(pipe_fds[0], sizes, sizeof sizes) != sizeof sizes) run.ok = false;
  *content_bytes = sizes[0];
  if (reply_bytes != nullptr) *reply_bytes = sizes[1];
  close(pipe_fds[0]);
  return run;
}

// A few short lines, then one line of `bytes` copies of `fill` without a final LF, as a log whose writer
// dumped a huge value ends.
void write_one_huge_line(const std::string& path, std::size_t bytes, char fill) {
  FILE* out = std::fopen(path.c_str(), "wb");
  std::fputs("2026-12-15T23:00:00.000Z INFO started\n2026-12-15T23:00:00.001Z INFO dumping state\n", out);
  const std::vector<char> chunk(std::size_t{1} << 20, fill);
  for (std::size_t written = 0; written < bytes; written += chunk.size()) {
    std::fwrite(chunk.data(), 1, std::min(chunk.size(), bytes - written), out);
  }
  std::fclose(out);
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

  // The huge-line cases replace the file of short lines, so only one large file is on disk at a time.
  const struct {
    const char* what;
    std::size_t mib;
    char fill;
  } huge_cases[] = {{"one line of 'x'", mib, 'x'}, {"one line of NUL bytes", 64, '\0'}};
  for (const auto& c : huge_cases) {
    write_one_huge_line(big, c.mib << 20, c.fill);
    warm(big);
    std::size_t huge_content = 0;
    std::size_t huge_reply = 0;
    const Figures huge = measure([&] { return run_reader(&huge_content, &huge_reply); }, rounds);
    std::printf("  read_server_log, %4zu MiB %-22s %8.3f s  %8ld KiB peak  (content %zu bytes, JSON reply %zu bytes)\n",
                c.mib, c.what, huge.seconds, huge.peak_kib, huge_content, huge_reply);
  }

  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
