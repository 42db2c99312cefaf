/*
 * Keeps, in order, the events that shape the page's screen and serializes them for a page loaded
 * again. record filters by name, restarts the list on "initial-state" or "start-uninstall", keeps
 * only the newest "server-status" and "show-dashboard", and trims old "install-log" lines through
 * running line and byte counts that must stay in step with events_.
 */
#include "lib/page_history.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "lib/events.h"

namespace orvello {
namespace {

constexpr std::array<std::string_view, 10> kKept = {
    "initial-state",   "install-log", "install-step",      "install-error",   "install-success",
    "show-dashboard",  "start-uninstall", "uninstall-success", "uninstall-error", "server-status",
};

}  // namespace

bool PageHistory::shapes_screen(std::string_view name) {
  return std::find(kKept.begin(), kKept.end(), name) != kKept.end();
}

void PageHistory::reset(std::string initial_state_json) {
  events_.clear();
  log_lines_ = 0;
  log_bytes_ = 0;
  events_.push_back(PageEvent{"initial-state", std::move(initial_state_json)});
}

bool PageHistory::record(const PageEvent& event) {
  const std::string_view name = event.name;
  if (!shapes_screen(name)) return false;
  if (name == "initial-state") {
    reset(event.payload_json);
    return true;
  }
  if (name == "start-uninstall") {
    events_.clear();
    log_lines_ = 0;
    log_bytes_ = 0;
  } else if (name == "server-status" || name == "show-dashboard") {
    // Erasing the earlier copy before the push keeps one, placed after the events recorded since.
    drop_earlier(name);
  }
  events_.push_back(event);
  if (name == "install-log") {
    ++log_lines_;
    log_bytes_ += event.payload_json.size();
    bound_log();
  }
  return true;
}

void PageHistory::drop_earlier(std::string_view name) {
  events_.erase(std::remove_if(events_.begin(), events_.end(), [&](const PageEvent& e) { return e.name == name; }),
                events_.end());
}

void PageHistory::bound_log() {
  auto it = events_.begin();
  // The log_lines_ > 1 test keeps the newest line even when it alone exceeds kMaxLogBytes; the
  // search resumes at it because every line before it is already erased.
  while ((log_lines_ > kMaxLogLines || log_bytes_ > kMaxLogBytes) && log_lines_ > 1) {
    it = std::find_if(it, events_.end(), [](const PageEvent& e) { return e.name == "install-log"; });
    if (it == events_.end()) return;
    --log_lines_;
    log_bytes_ -= it->payload_json.size();
    it = events_.erase(it);
  }
}

std::string PageHistory::replay_json(std::string_view lang) const {
  nlohmann::json list = nlohmann::json::array();
  list.push_back("set-lang");
  // The language goes through payload_to_json, so the list holds JSON text ("\"zh\"") like each
  // event's payload, which is added as a string and not parsed.
  list.push_back(payload_to_json(std::string(lang)));
  for (const PageEvent& e : events_) {
    list.push_back(e.name);
    list.push_back(e.payload_json);
  }
  return payload_to_json(list);
}

void begin_page_history(const AppHandle& app, const InitialState& base) {
  if (app.shell != nullptr) app.shell->reset_page_history(payload_to_json(to_event_json(base)));
}

}  // namespace orvello
