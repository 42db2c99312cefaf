// KeepAwake: an assertion that keeps the machine from idle sleep while it is held.
//
// Real implementation: GtkKeepAwake (gtk_application_inhibit with the suspend flag, else logind's
// Inhibit("idle", ...) on the system bus). Fake: FakeKeepAwake, which counts what is held.
//
// Threading: any thread. The core holds at most one assertion at a time.
#pragma once

#include <cstdint>
#include <string>

#include "utils/result.h"

namespace orvello {

class KeepAwake {
 public:
  virtual ~KeepAwake() = default;
  // Takes an assertion named `reason`; returns its id (never 0).
  virtual Result<std::uint64_t> create_assertion(const std::string& reason) = 0;
  // Releases an assertion taken by create_assertion. Unknown ids are ignored.
  virtual void release_assertion(std::uint64_t id) = 0;
};

}  // namespace orvello
