/*
 * Builds the start-up state the page reads, only from process-wide caches, the command line and
 * the install parameters, and renders it as JSON in two key orders. The reply uses ordered_json,
 * which keeps insertion order, and the event uses plain json, which sorts its keys.
 */
#include "lib/initial_state.h"

#include "lib/install_params.h"
#include "lib/login_shell.h"
#include "lib/process_args.h"
#include "lib/server.h"

namespace orvello {

std::atomic<bool> NETWORK_ERROR_CACHE{false};

nlohmann::ordered_json to_reply_json(const InitialState& s) {
  return {{"installed", s.installed},
          {"server_running", s.server_running},
          {"starting", s.starting},
          {"has_install_params", s.has_install_params},
          {"network_error", s.network_error}};
}

nlohmann::json to_event_json(const InitialState& s) {
  return {{"installed", s.installed},
          {"server_running", s.server_running},
          {"starting", s.starting},
          {"has_install_params", s.has_install_params},
          {"network_error", s.network_error}};
}

bool install_params_named() {
  const InstallParams params = get_install_params();
  return params.brand_name.has_value() || params.command_name.has_value();
}

InitialState get_initial_state(const AppHandle& /*app*/) {
  InitialState state;
  // An unknown (nullopt) cache compares unequal to true, so it reads as not installed.
  state.installed = installed_cache() == std::optional<bool>(true);
  // && short-circuits, so the pid-file look-up runs only when the cache says installed.
  state.server_running = state.installed && find_active_server().has_value();
  state.starting = has_cli_flag("--start-install") || has_cli_flag("--resume-install");
  state.has_install_params = install_params_named();
  state.network_error = NETWORK_ERROR_CACHE.load();
  return state;
}

}  // namespace orvello
