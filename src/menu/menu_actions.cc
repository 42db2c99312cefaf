#include "menu/menu_actions.h"

#include <nlohmann/json.hpp>

#include "lib/events.h"
#include "lib/server.h"
#include "power/power.h"

namespace orvello {
std::atomic<bool> APP_IS_QUITTING{false};
}

namespace orvello::menu {

std::string_view action_of(std::string_view id) {
  constexpr std::string_view kPrefix = "app_";
  while (id.substr(0, kPrefix.size()) == kPrefix) id.remove_prefix(kPrefix.size());
  return id;
}

void show_window_on_main(const AppHandle& app) {
  if (app.shell->has_window()) {
    app.shell->window_request(WindowRequest::Unminimize);
    app.shell->window_request(WindowRequest::Show);
    app.shell->window_request(WindowRequest::Focus);
  }
  emit_all(app, "show-dashboard", nullptr);
}

void handle_menu_event(const AppHandle& app, std::string_view id) {
  const std::string_view action = action_of(id);
  if (action.empty()) return;

  if (action == "show_window") {
    AppHandle copy = app;
    app.shell->post_to_main([copy] { show_window_on_main(copy); });
  } else if (action == "quit") {
    APP_IS_QUITTING.store(true);
    power::inner::allow_sleep(app);
    do_stop_server();
    app.shell->request_exit(0);
  }
  // The other actions arrive with the features they drive.
}

void on_app_menu_event(const AppHandle& app, std::string_view id) {
  if (id.size() > 3 && id.substr(0, 4) == "app_") handle_menu_event(app, id);
}

}  // namespace orvello::menu
