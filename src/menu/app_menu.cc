#include "menu/app_menu.h"

namespace orvello::menu {

void rebuild_app_menu(const AppHandle& /*app*/) {
  // Filled by the menu model once the launcher's texts exist.
}

}  // namespace orvello::menu
