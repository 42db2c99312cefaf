// Child processes started directly from an argument vector, without a shell in between.
//
// The child inherits the launcher's environment and working directory. Its standard input is the null
// device unless the caller hands it a descriptor to read; it never shares the launcher's own, so a child
// that reads its input cannot hang on a terminal or a pipe the launcher was started from. Its standard
// output and error are each inherited, sent to the null device or connected to a pipe whose read end the
// caller receives. Pipes are close-on-exec in the launcher, so children started by other threads never
// inherit them. The child starts with SIGPIPE at its default action and no signals blocked.
//
// Every child leads a process group of its own, so that it and whatever it starts can be ended together.
// The group stays in a process-wide list from its start until the child has been waited for; the child
// is left unreaped while it is listed, so its id, and with it the group's, can never name a stranger.
// end_child_groups, on the launcher's exit, asks every listed group to end (SIGTERM), gives it a short
// grace to finish what it is writing, then kills what is left (SIGKILL); a group started after it is
// killed at once. A group is over when none of its processes runs: its leader has ended and no other
// process of the group is left (looked up in /proc once the leader has ended).
//
// Threading: any thread. The list of groups is guarded by its own mutex, held only to change the list or
// to signal the groups in it, never while waiting for them to end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

namespace orvello::utils {

enum class ChildOutput { Inherit, Null, Pipe };

struct Child {
  pid_t pid = -1;
  int stdout_fd = -1;  // read end when ChildOutput::Pipe, else -1
  int stderr_fd = -1;
};

// Starts `program` (looked up on PATH when it has no "/") with `args` after argv[0]. `stdin_fd`, when not
// -1, becomes the child's standard input (the caller keeps and closes its own copy); otherwise the child
// reads the null device. The error is the system's text, "<description> (os error <n>)".
Result<Child> spawn_child(const std::string& program, const std::vector<std::string>& args,
                          ChildOutput out, ChildOutput err, int stdin_fd = -1);

// Waits for `pid` to end: its exit code, or -1 when a signal ended it.
Result<int> wait_child(pid_t pid);

// Waits for `pid` to end: its raw wait status, as waitpid reports it.
Result<int> wait_child_status(pid_t pid);

// Waits for `pid` to end without reaping it: its raw wait status. Its group stays listed, so processes it
// started that still hold its outputs are ended on exit too, until release_child.
Result<int> wait_child_exit(pid_t pid);

// Takes an ended child's group off the list and reaps the child. Once end_child_groups has begun, a group
// it found listed stays listed and its child unreaped instead, until the process ends.
void release_child(pid_t pid);

// How long a group asked to end with SIGTERM is given before SIGKILL, and how long the exit then waits for
// the killed ones to be gone; together the bound of end_child_groups.
inline constexpr std::chrono::milliseconds kEndGrace{1500};
inline constexpr std::chrono::milliseconds kKillWait{500};

// Ends every listed group: SIGTERM (with SIGCONT, for a stopped one), up to kEndGrace for all of them to
// be over, then SIGKILL to each (a no-op for a group with nothing left) and up to kKillWait more for those
// that were not over. Returns within kEndGrace + kKillWait, whatever the children do with SIGTERM. A group
// started from now on is killed as soon as it is made. Children released from now on stay unreaped (and
// listed), so no group id seen here can pass to a stranger before the end. The caller blocks for the
// wait; the list's lock is held only to send the signals.
void end_child_groups();

// Ends the group of the unreaped child `leader`: SIGTERM, up to `grace` for the group to be over, then
// SIGKILL to what is left of it. Does not reap the child. Blocks the caller for the grace at most.
void end_group(pid_t leader, std::chrono::milliseconds grace = kEndGrace);

// Lets children run again after end_child_groups, and reaps the children released since.
void allow_child_groups_for_testing();

// A wait status in the standard words: "exit status: 2", "signal: 9 (SIGKILL)", with " (core dumped)"
// after a signal that wrote a core.
std::string exit_status_text(int status);

// Runs the program with standard error to the null device and returns its standard output; an error when
// it cannot be started. The exit status is not looked at.
Result<std::string> run_and_capture(const std::string& program, const std::vector<std::string>& args);

struct CapturedRun {
  std::string out;
  std::string err;
  int exit_code = -1;      // -1 when a signal ended it
  bool timed_out = false;  // killed at CaptureOptions::deadline
  bool out_overflowed = false;  // killed for writing more than CaptureOptions::max_out
  bool silenced = false;  // ended (end_group) for doing nothing for CaptureOptions::max_silence
};

struct CaptureOptions {
  std::optional<std::string> input;  // the child's standard input, then its end; none: the null device
  std::optional<std::chrono::steady_clock::time_point> deadline;  // a child still running then is killed
  std::size_t max_out = std::numeric_limits<std::size_t>::max();  // more standard output kills the child
  // A child that writes nothing on either stream and whose process group uses no CPU time for this long
  // is ended with its group (end_group). The time counts again from every read that brings output and
  // from every sample of the group's CPU time (group_cpu_time.h, a few per silence time) that finds it
  // grown, and also runs once both streams are closed.
  std::optional<std::chrono::milliseconds> max_silence;
};

// Runs the program to its end with both output streams captured. The pipes are served together, so a
// child that fills one while the other is being waited on never stalls. A child killed for the deadline or
// the bound (with its whole group), or ended for its silence, is still waited for. An error when it cannot
// be started.
Result<CapturedRun> run_and_capture_both(const std::string& program, const std::vector<std::string>& args,
                                         const CaptureOptions& options = {});

}  // namespace orvello::utils
