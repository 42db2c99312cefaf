// The CPU time used so far by the processes of one process group, read from /proc.
//
// A gem command that compiles a native extension may print nothing for many minutes while its compiler
// works; what tells such a command from one that hangs is that its group goes on using CPU time.
//
// Each /proc/<pid>/stat is opened below one descriptor of /proc, without following links and without
// blocking, only when it is a regular file of this user, and read with a bound; its numbers are read
// with std::from_chars, which ignores the locale. The time of a process counts its own user and system
// time and that of its children it has waited for, so the work of a compiler that has already ended
// stays in the figure through its parent.
//
// Threading: any thread; no state.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvello::utils {

struct ProcStat {
  pid_t pgrp = 0;
  std::uint64_t cpu_ticks = 0;  // utime + stime + cutime + cstime, in clock ticks
};

// The process group and CPU ticks of one /proc/<pid>/stat text; none when it is not of that form. The
// command name between the parentheses may itself hold blanks and parentheses: the fields are read from
// the last ")".
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// The sum of the CPU ticks of the live processes whose process group is `pgrp`, or none when /proc
// cannot be read.
std::optional<std::uint64_t> group_cpu_ticks(pid_t pgrp);

}  // namespace orvello::utils
