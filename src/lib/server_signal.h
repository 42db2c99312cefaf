// Signalling the user's agent servers from the launcher's own process: no command is run for it, and a
// process is signalled only while own_server_program (lib/pid_files.h) names the agent program it runs,
// so only this user's processes whose command line is the agent's are ever reached.
//
// The check and the signal concern one and the same process. The process is first held by a process
// descriptor (pidfd_open), its command line and owner are read after that, and the signal goes through the
// descriptor: should the process end and its id be taken by another in between, the signal finds the
// ended process and goes nowhere. Where the kernel offers no process descriptors, the check is made just
// before kill(2), which leaves only the moment between the two.
//
// Threading: any thread. Nothing is shared but the tests' record, whose lock is held only to add to it or
// copy it, never while reading /proc or signalling.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace orvello {

// Sends `signal` to `pid` when, at that moment, it is an agent server of this user (any program of
// kServerPrograms). True when the signal was delivered.
bool signal_server_process(pid_t pid, int signal);

// Sends `signal` to every process of this user that runs an agent program as the server: first to every
// one that runs "orvello", then to every one that runs "pimsey" (the order of kServerPrograms), the
// candidates found by one scan of /proc and each checked again once it is held. Returns how many were
// signalled; none when /proc cannot be listed.
std::size_t signal_server_processes(int signal);

// One process that signal_server_processes signalled, as the tests' record holds it.
struct SignalledServer {
  pid_t pid = 0;
  std::string program;
  int signal = 0;
  bool operator==(const SignalledServer&) const = default;
};

// For tests: from now on signal_server_processes reaches only descendants of the calling process, so
// that a test can never end another program's agents on the same machine, and records every process it
// signals; the record starts empty again at each call. The launcher never calls it.
void confine_server_signals_for_testing();

// What signal_server_processes signalled since the last confine_server_signals_for_testing, in order.
std::vector<SignalledServer> signalled_servers_for_testing();

}  // namespace orvello
