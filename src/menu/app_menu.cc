#include "menu/app_menu.h"

#include "menu/menu_model.h"

namespace orvello::menu {

void rebuild_app_menu(const AppHandle& app) { (void)install_app_menu(app); }

Status install_app_menu(const AppHandle& app) {
  const MenuModel entries = build_menu_model(current_menu_state(app), kAppMenuShape);
  return app.shell->set_app_menu(entries);
}

Status setup_app_menu(const AppHandle& app, const MenuState& state) {
  return app.shell->set_app_menu(build_menu_model(state, kAppMenuShape));
}

}  // namespace orvello::menu
