// Telemetry: launch and installation events and the support contact.
//
// Threading: report_* functions may block briefly on the caller's thread for local work only; network
// requests run on the asynchronous runtime.
#pragma once

#include "lib/app_handle.h"

namespace orvello::telemetry {

void report_app_launched();

}  // namespace orvello::telemetry
