/*
 * Builds the menu model from a menu state with kAppMenuShape and passes it, with the state's
 * revision, to the shell; rebuild_app_menu drops the resulting status.
 */
#include "menu/app_menu.h"

#include "menu/menu_model.h"

namespace orvello::menu {

void rebuild_app_menu(const AppHandle& app) { (void)install_app_menu(app); }

Status install_app_menu(const AppHandle& app) {
  const MenuState state = current_menu_state(app);
  return app.shell->set_app_menu(build_menu_model(state, kAppMenuShape), state.revision);
}

Status setup_app_menu(const AppHandle& app, const MenuState& state) {
  return app.shell->set_app_menu(build_menu_model(state, kAppMenuShape), state.revision);
}

}  // namespace orvello::menu
