#include "telemetry/telemetry.h"

namespace orvello::telemetry {

void report_app_launched() {}

}  // namespace orvello::telemetry
