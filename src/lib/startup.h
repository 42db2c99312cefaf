// The start-up worker and the server watcher, the two threads started at the end of the setup step.
//
// Threading: both are thread bodies; they reach window, tray and menus only through the shell.
#pragma once

#include "lib/app_handle.h"

namespace orvello {

void startup_worker(AppHandle app, bool resume, bool start, bool force);
void server_status_watcher(AppHandle app);

}  // namespace orvello
