// InitialState: what the page needs to choose its first screen, sent once as "initial-state" by the
// start-up worker and answered at any time by the command "get_initial_state".
//
// Threading: NETWORK_ERROR_CACHE is an atomic written once by the start-up worker. get_initial_state runs
// no check and never waits: it reads the caches one after another, never two locks at once.
#pragma once

#include <atomic>

#include <nlohmann/json.hpp>

#include "lib/app_handle.h"

namespace orvello {

// Whether the install script's host failed to answer at start-up; false until the start-up worker knows.
extern std::atomic<bool> NETWORK_ERROR_CACHE;

struct InitialState {
  bool installed = false;
  bool server_running = false;
  bool starting = false;
  bool has_install_params = false;
  bool network_error = false;

  bool operator==(const InitialState&) const = default;
};

// The command reply: the five fields in field order.
nlohmann::ordered_json to_reply_json(const InitialState& state);
// The event payload: the same keys, sorted.
nlohmann::json to_event_json(const InitialState& state);

// Whether the install parameters name a brand or a command (the script URL does not count).
bool install_params_named();

// Built from the caches only: the installed cache (absent counts as not installed), a pid-file look-up
// when installed, the start flags of the command line, the install parameters and NETWORK_ERROR_CACHE.
InitialState get_initial_state(const AppHandle& app);

}  // namespace orvello
