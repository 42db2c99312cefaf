#include "utils/group_cpu_time.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "utils/subprocess.h"

namespace orvello::utils {
namespace {

TEST(ProcStatTest, ReadsTheGroupAndTheTicksAfterTheLastParenthesis) {
  const struct {
    const char* what;
    std::string text;
    std::optional<pid_t> pgrp;
    std::uint64_t ticks;
  } cases[] = {
      {"plain", "42 (gem) S 1 4242 4242 0 -1 4194304 10 0 0 0 7 3 20 5 20 0 1 0 100 1000 10 18446744073709551615\n",
       4242, 35},
      {"a name with blanks and parentheses", "43 (a) b (c) R 1 77 77 0 -1 0 0 0 0 0 1 2 3 4 20 0\n", 77, 10},
      {"a name that is a closing parenthesis", "44 ()) S 1 5 5 0 -1 0 0 0 0 0 0 0 0 0 20 0\n", 5, 0},
      {"cut before cstime", "45 (x) S 1 9 9 0 -1 0 0 0 0 0 1 2 3\n", std::nullopt, 0},
      {"no name", "46 x S 1 9 9 0 -1 0 0 0 0 0 1 2 3 4\n", std::nullopt, 0},
      {"a group that is not a number", "47 (x) S 1 nine 9 0 -1 0 0 0 0 0 1 2 3 4\n", std::nullopt, 0},
      {"a negative child time", "48 (x) S 1 9 9 0 -1 0 0 0 0 0 1 2 -3 4\n", std::nullopt, 0},
      {"a decimal comma", "49 (x) S 1 9 9 0 -1 0 0 0 0 0 1,5 2 3 4\n", std::nullopt, 0},
      {"empty", "", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<ProcStat> stat = parse_proc_stat(c.text);
    ASSERT_EQ(stat.has_value(), c.pgrp.has_value());
    if (!stat) continue;
    EXPECT_EQ(stat->pgrp, *c.pgrp);
    EXPECT_EQ(stat->cpu_ticks, c.ticks);
  }
}

// A group that computes gains CPU time; one that sleeps does not. Each child leads a group of its own.
TEST(GroupCpuTimeTest, GrowsWhileTheGroupComputesAndStaysWhileItSleeps) {
  Result<Child> busy = spawn_child("sh", {"-c", "while :; do :; done"}, ChildOutput::Null, ChildOutput::Null);
  Result<Child> idle = spawn_child("sh", {"-c", "exec sleep 60"}, ChildOutput::Null, ChildOutput::Null);
  ASSERT_TRUE(busy.ok() && idle.ok());
  const std::optional<std::uint64_t> busy_at_start = group_cpu_ticks(busy.value().pid);
  ASSERT_TRUE(busy_at_start);
  bool grew = false;
  for (int i = 0; i < 100 && !grew; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    grew = group_cpu_ticks(busy.value().pid).value_or(0) > *busy_at_start;
  }
  EXPECT_TRUE(grew);
  // Once its start is over (sh, then the exec of sleep and its loading), the sleeping group uses nothing
  // more. On a loaded machine that start can take a while: it is over when the process is sleep and two
  // readings a moment apart agree.
  std::optional<std::uint64_t> idle_settled;
  for (int i = 0; i < 100; ++i) {
    const std::optional<std::uint64_t> before = group_cpu_ticks(idle.value().pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream comm("/proc/" + std::to_string(idle.value().pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "sleep" && before && group_cpu_ticks(idle.value().pid) == before) {
      idle_settled = before;
      break;
    }
  }
  ASSERT_TRUE(idle_settled);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(group_cpu_ticks(idle.value().pid), idle_settled);
  EXPECT_EQ(group_cpu_ticks(999999999), 0u) << "no such group";
  for (const Result<Child>* child : {&busy, &idle}) {
    ::kill(-child->value().pid, SIGKILL);
    (void)wait_child(child->value().pid);
  }
}

}  // namespace
}  // namespace orvello::utils
