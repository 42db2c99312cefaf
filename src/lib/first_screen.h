// Work held back until the page shows its first screen.
//
// The page's first screen waits for the web process to come up and for the page to load, and on a busy
// machine everything else the launcher starts at the same time slows that down. Work that the first
// screen does not need and that nothing waits for (writing the link-scheme handler's desktop entry and
// icons, sending the telemetry reports) is handed to run_after_first_screen. The gate is open unless the
// shell closes it with hold_until_first_screen when it starts; the held work then runs once the page has
// reported its first screen, or once open_first_screen_gate is called for any other reason (the shell
// calls it after a bound, so that a page that never reports a screen holds nothing back for long).
//
// Threading: any thread. The tasks run on the thread that opens the gate, in the order they were given,
// outside the gate's lock; a task given after the gate is open runs at once on the caller's thread. Tasks
// should only start their work elsewhere (a thread, the runtime's pool), since the opener may be the main
// thread.
#pragma once

#include <functional>

namespace orvello {

void run_after_first_screen(std::function<void()> task);

// Opens the gate: runs the held tasks, once. Later calls do nothing.
void open_first_screen_gate();

// Closes the gate until open_first_screen_gate; what it held before is dropped.
void hold_until_first_screen();

}  // namespace orvello
