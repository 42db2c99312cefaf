#include "gem_updater/hot_restart_signal.h"

#include <signal.h>

#include "lib/pid_files.h"

namespace orvello::gem_updater {

bool send_hot_restart_signal() {
  bool sent = false;
  scan_pid_files([](std::string_view) { return true; },
                 [&](std::string_view, pid_t pid) {
                   if (!is_server_process(pid)) return false;
                   (void)kill(pid, SIGUSR1);  // the outcome of the send itself is not looked at
                   sent = true;
                   return true;
                 });
  return sent;
}

}  // namespace orvello::gem_updater
