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

double time_us(const std::function<void()>& run) {
  const auto begin = Clock::now();
  run();
  return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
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
  // The three are timed in turn within each round, so a change of load on the machine hits all alike; the
  // ratios are the medians of the per-round ratios.
  std::vector<double> floor_t, find_t, menu_t, find_ratio, menu_ratio;
  for (int i = 0; i < iterations; ++i) {
    floor_t.push_back(time_us([&] { entries = bare_listing(dir); }));
    find_t.push_back(time_us([&] { found = orvello::find_active_server().has_value(); }));
    menu_t.push_back(time_us([&] { orvello::update_tray_menu(app); }));
    find_ratio.push_back(find_t.back() / floor_t.back());
    menu_ratio.push_back(menu_t.back() / floor_t.back());
  }
  const double floor_us = median(floor_t), find_us = median(find_t), menu_us = median(menu_t);

  std::printf("directory: %zu entries (10000 unrelated, 100 stale pid files), %d iterations, medians\n", entries,
              iterations);
  std::printf("bare listing (floor):        %9.1f us\n", floor_us);
  std::printf("find_active_server:          %9.1f us   %.2fx floor   (found: %s)\n", find_us, median(find_ratio),
              found ? "yes" : "no");
  std::printf("update_tray_menu (2 scans):  %9.1f us   %.2fx floor   %.2fx one find\n", menu_us,
              median(menu_ratio), menu_us / find_us);

  std::filesystem::remove_all(dir);
  return 0;
}
