#include "lib/startup.h"

namespace orvello {

void startup_worker(AppHandle /*app*/, bool /*resume*/, bool /*start*/, bool /*force*/) {}

void server_status_watcher(AppHandle /*app*/) {}

}  // namespace orvello
