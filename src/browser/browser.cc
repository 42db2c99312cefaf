#include "browser/browser.h"

namespace orvello::browser {

std::optional<FoundBrowser> find_preferred_browser(const AppHandle& app) {
  if (app.browsers == nullptr) return std::nullopt;
  for (BrowserKind kind : {BrowserKind::Chrome, BrowserKind::Edge}) {
    if (std::optional<std::string> path = app.browsers->find(kind)) return FoundBrowser{kind, std::move(*path)};
  }
  return std::nullopt;
}

Status open_url_with_browser(const AppHandle& app, const std::string& url, const std::string& path) {
  if (app.browsers == nullptr) return make_error("No browser look-up available");
  return app.browsers->open_with(path, url);
}

std::string dashboard_address(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

}  // namespace orvello::browser
