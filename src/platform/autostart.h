// Autostart: start at login for the current user.
//
// Real implementation: XdgAutostart (~/.config/autostart/<id>.desktop whose Exec is the executable's
// absolute path alone). Fake: FakeAutostart, an in-memory flag that can be made to fail.
//
// Threading: any thread.
#pragma once

#include "utils/result.h"

namespace orvello {

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

}  // namespace orvello
