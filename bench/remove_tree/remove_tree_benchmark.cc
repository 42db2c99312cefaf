// remove_tree_no_follow on deep chains of directories (a file in every tenth), beside `rm -rf
// --one-file-system` on the same tree for reference. For each depth: the time of one removal, its peak
// resident memory, and the fewest free descriptors it needs, found by running it in children with
// RLIMIT_NOFILE set tighter and tighter.
//
// Usage: remove_tree_benchmark [depth...]   (default 5000 50000), in $TMPDIR or /tmp
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/deep_tree.h"
#include "utils/remove_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

void make_tree(const std::string& top, int levels) {
  ::mkdir(top.c_str(), 0700);
  const int bottom = orvello::testing::make_deep_chain(top, levels);
  if (bottom >= 0) ::close(bottom);
}

struct Run {
  bool ok = false;
  double seconds = 0;
  long peak_kib = 0;
};

// Removes `top` in a child, with `spare` free descriptors when it is positive.
Run remove_in_child(const std::string& top, int spare) {
  const Clock::time_point start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (spare > 0) {
      const rlim_t limit = orvello::testing::nofile_limit_leaving(spare);
      const rlimit tight{limit, limit};
      if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) ::_exit(2);
    }
    ::_exit(orvello::utils::remove_tree_no_follow(top).ok() ? 0 : 1);
  }
  Run run;
  int status = 0;
  rusage usage{};
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peak_kib = usage.ru_maxrss;
  }
  return run;
}

Run rm_rf(const std::string& top) {
  const Clock::time_point start = Clock::now();
  const std::string command = "rm -rf --one-file-system '" + top + "'";
  Run run;
  run.ok = std::system(command.c_str()) == 0;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> depths;
  for (int i = 1; i < argc; ++i) depths.push_back(std::atoi(argv[i]));
  if (depths.empty()) depths = {5000, 50000};
  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/orvello-bench-XXXXXX";
  if (::mkdtemp(base.data()) == nullptr) return 1;
  const std::string top = base + "/tree";

  for (const int depth : depths) {
    make_tree(top, depth);
    const Run ours = remove_in_child(top, 0);
    make_tree(top, depth);
    const Run rm = rm_rf(top);
    // The fewest free descriptors with which the whole tree still goes.
    int fewest = -1;
    for (int spare = 16; spare >= 1; --spare) {
      make_tree(top, depth);
      const Run tight = remove_in_child(top, spare);
      if (!tight.ok) {
        orvello::utils::remove_tree_no_follow(top);
        break;
      }
      fewest = spare;
    }
    std::printf("depth %6d: remove_tree_no_follow %s in %7.1f ms, peak RSS %ld KiB, needs %d free descriptors; "
                "rm -rf --one-file-system %7.1f ms\n",
                depth, ours.ok ? "ok" : "FAILED", ours.seconds * 1000, ours.peak_kib, fewest, rm.seconds * 1000);
  }
  ::rmdir(base.c_str());
  return 0;
}
