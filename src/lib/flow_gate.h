// The one gate of the launcher's long flows: an installation (the page's install and retry, the menu's
// and the command's reinstall, the start-up's installation), a start (which installs first when the
// agent is missing), and an uninstallation. They all run the same scripts on the same files, so only one
// of them runs at a time, whatever asks for it and however often: a request while one runs is refused
// with one line in the installer log and starts nothing.
//
// Threading: one atomic value; begin_flow and end_flow from any thread. The starter that wins the gate
// hands it to its worker, which ends it before it sends its result, so that a page reacting to that
// result may start the next flow at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvello {

enum class Flow : std::uint8_t { Install = 1, Start = 2, Uninstall = 3 };

// Takes the gate for `flow`. False when another flow holds it: then the installer log gets the line
// "[<request>] <the running flow> is already running; request ignored" (for example "[uninstall] an
// uninstallation is already running; request ignored") and the caller starts nothing.
bool begin_flow(Flow flow, std::string_view request);

// Gives the gate back. Called once by whoever holds it.
void end_flow();

// The flow that holds the gate, if any.
std::optional<Flow> running_flow();

// While a flow runs: writes the line of an ignored `request` and answers true (a question that would
// lead to an ignored request is then not asked).
bool refuse_while_flow_runs(std::string_view request);

// The gate taken for one scope (begin_flow) and given back when the scope ends, whichever way it ends.
class ScopedFlow {
 public:
  ScopedFlow(Flow flow, std::string_view request) : held_(begin_flow(flow, request)) {}
  ~ScopedFlow() {
    if (held_) end_flow();
  }
  ScopedFlow(const ScopedFlow&) = delete;
  ScopedFlow& operator=(const ScopedFlow&) = delete;
  // False when another flow held the gate; its line is then in the installer log.
  bool held() const { return held_; }

 private:
  bool held_;
};

}  // namespace orvello
