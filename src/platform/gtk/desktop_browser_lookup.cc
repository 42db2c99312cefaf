#include "platform/gtk/desktop_browser_lookup.h"

namespace orvello::gtk {

std::optional<std::string> DesktopBrowserLookup::find(BrowserKind) { return std::nullopt; }
Status DesktopBrowserLookup::open_with(const std::string&, const std::string&) {
  return make_error("not available");
}

}  // namespace orvello::gtk
