/*
 * Keeps the running flow in one atomic byte, where 0 means none. begin_flow claims it with a
 * compare-and-swap that succeeds only from 0, and end_flow stores 0. Both refusing paths write the
 * same installer-log line naming the holder.
 */
#include "lib/flow_gate.h"

#include <atomic>
#include <string>

#include "log/installer_log.h"

namespace orvello {
namespace {

// 0 while no flow runs, else the Flow that holds the gate.
std::atomic<std::uint8_t> RUNNING_FLOW{0};

const char* running_text(std::uint8_t flow) {
  switch (static_cast<Flow>(flow)) {
    case Flow::Install:
      return "an installation";
    case Flow::Start:
      return "a start";
    case Flow::Uninstall:
      return "an uninstallation";
  }
  return "a flow";
}

void log_ignored(std::string_view request, std::uint8_t running) {
  log::write_log_file("[" + std::string(request) + "] " + running_text(running) +
                      " is already running; request ignored");
}

}  // namespace

bool begin_flow(Flow flow, std::string_view request) {
  std::uint8_t expected = 0;
  // On failure compare_exchange_strong writes the current holder into expected, so the log line
  // names the flow that actually holds the gate; a held 3, for example, gives "an uninstallation".
  if (RUNNING_FLOW.compare_exchange_strong(expected, static_cast<std::uint8_t>(flow))) return true;
  log_ignored(request, expected);
  return false;
}

void end_flow() { RUNNING_FLOW.store(0); }

std::optional<Flow> running_flow() {
  const std::uint8_t flow = RUNNING_FLOW.load();
  if (flow == 0) return std::nullopt;
  return static_cast<Flow>(flow);
}

bool refuse_while_flow_runs(std::string_view request) {
  const std::uint8_t flow = RUNNING_FLOW.load();
  if (flow == 0) return false;
  log_ignored(request, flow);
  return true;
}

}  // namespace orvello
