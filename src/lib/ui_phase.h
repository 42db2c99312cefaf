// What the page shows, as far as the menus care: the install-command screen or the error screen.
//
// Threading: atomics, written only by set_ui_phase on the main thread, read by menu rebuilds anywhere.
#pragma once

#include <atomic>
#include <string_view>

#include "lib/app_handle.h"

namespace orvello {

extern std::atomic<bool> IN_CMD_INPUT;
extern std::atomic<bool> IN_INSTALL_ERROR;

// Records the page's screen ("cmd-input", "error", ...) and rebuilds both menus.
void set_ui_phase(const AppHandle& app, std::string_view phase);

}  // namespace orvello
