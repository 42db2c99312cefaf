/*
 * Sends SIGUSR1 to a server named by a pid file and reports whether the signal was delivered.
 */
#include "gem_updater/hot_restart_signal.h"

#include <signal.h>

#include "lib/pid_files.h"
#include "lib/server_signal.h"

namespace orvello::gem_updater {

bool send_hot_restart_signal() {
  bool sent = false;
  scan_pid_files([](std::string_view) { return true; },
                 [&](std::string_view, pid_t pid) {
                   // sent keeps the outcome of the latest attempt and is also handed back to the
                   // scan.
                   sent = signal_server_process(pid, SIGUSR1);
                   return sent;
                 });
  return sent;
}

}  // namespace orvello::gem_updater
