/*
 * Opens the running server's dashboard address, either in the browser the preferred-browser
 * look-up finds (reporting each failure), or with the app's opener, which reports nothing.
 */
#include "lib/dashboard_open.h"

#include <optional>

#include "browser/browser.h"
#include "lib/server.h"

namespace orvello {

Status open_url(const AppHandle& app) {
  const std::optional<std::uint16_t> port = find_active_server();
  // The server is checked first, so no browser search happens without one.
  if (!port) return make_error("server_not_running");
  const std::string address = browser::dashboard_address(*port);
  const std::optional<browser::FoundBrowser> found = browser::find_preferred_browser(app);
  if (!found) return make_error("no_preferred_browser");
  return browser::open_url_with_browser(app, address, found->path);
}

void open_url_with_default(const AppHandle& app) {
  const std::optional<std::uint16_t> port = find_active_server();
  // A missing opener is handled like a missing server: nothing opens.
  if (!port || app.opener == nullptr) return;
  (void)app.opener->open_url(browser::dashboard_address(*port));
}

}  // namespace orvello
