// The GTK application: builds the shell, runs the event loop on the calling thread and returns the
// process's exit code.
#pragma once

namespace orvello::gtk {

int run(int argc, char** argv);

}  // namespace orvello::gtk
