#include "menu/app_menu.h"

#include "menu/menu_model.h"

namespace orvello::menu {

void rebuild_app_menu(const AppHandle& app) {
  const MenuModel entries = build_menu_model(current_menu_state(app), kAppMenuShape);
  (void)app.shell->set_app_menu(entries);
}

}  // namespace orvello::menu
