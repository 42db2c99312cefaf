// How long the launcher's one test of "does a server run" takes in a crowded temporary directory, and one
// menu rebuild on top of it, beside a bare listing of the same directory (the floor that no scan of it can
// beat).
//
// The directory holds 10,000 unrelated files and 100 stale pid files whose processes have ended, the case
// where every pid file has to be opened and read and none answers.
//
// Usage: find_server_benchmark [iterations]   (default 300)
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "lib/server.h"
#include "lib/tray_menu.h"

namespace {

using Clock = std::chrono::steady_clock;

pid_t dead_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

std::size_t bare_listing(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  std::size_t n = 0;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

// The median of `iterations` timed runs, in microseconds.
double median_us(int iterations, const std::function<void()>& run) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(iterations));
  for (int i = 0; i < iterations; ++i) {
    const auto begin = Clock::now();
    run();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
  }
  std::nth_element(samples.begin(), samples.begin() + iterations / 2, samples.end());
  return samples[static_cast<std::size_t>(iterations / 2)];
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  std::string tmpl = "/tmp/orvello-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl.data());
  for (int i = 0; i < 10000; ++i) std::ofstream(dir + "/unrelated-" + std::to_string(i) + ".tmp") << "x";
  for (int i = 0; i < 100; ++i) {
    std::ofstream(dir + "/pimsey-master-" + std::to_string(20000 + i) + ".pid") << dead_pid() << "\n";
  }
  setenv("TMPDIR", dir.c_str(), 1);

  orvello::testing::FakeApp fake;
  (void)fake.shell.create_tray("main", "png", {});
  const orvello::AppHandle app = fake.handle();

  std::size_t entries = 0;
  bool found = false;
  for (int i = 0; i < 20; ++i) {  // warm the directory and inode caches
    entries = bare_listing(dir);
    found = orvello::find_active_server().has_value();
  }
  const double floor_us = median_us(iterations, [&] { entries = bare_listing(dir); });
  const double find_us = median_us(iterations, [&] { found = orvello::find_active_server().has_value(); });
  const double menu_us = median_us(iterations, [&] { orvello::update_tray_menu(app); });

  std::printf("directory: %zu entries (10000 unrelated, 100 stale pid files), %d iterations, medians\n", entries,
              iterations);
  std::printf("bare listing (floor):        %9.1f us\n", floor_us);
  std::printf("find_active_server:          %9.1f us   %.2fx floor   (found: %s)\n", find_us, find_us / floor_us,
              found ? "yes" : "no");
  std::printf("update_tray_menu (2 scans):  %9.1f us   %.2fx floor   %.2fx one find\n", menu_us,
              menu_us / floor_us, menu_us / find_us);

  std::filesystem::remove_all(dir);
  return 0;
}
