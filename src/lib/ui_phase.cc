#include "lib/ui_phase.h"

#include "lib/first_screen.h"
#include "lib/tray_menu.h"

namespace orvello {

std::atomic<bool> IN_CMD_INPUT{false};
std::atomic<bool> IN_INSTALL_ERROR{false};

void set_ui_phase(const AppHandle& app, std::string_view phase) {
  // Both flags are written on every call, so any other phase clears both.
  IN_CMD_INPUT.store(phase == "cmd-input");
  IN_INSTALL_ERROR.store(phase == "error");
  update_tray_menu(app);
  // The page's first report is its first screen: what was held back for it may start now.
  open_first_screen_gate();
}

}  // namespace orvello
