#include "platform/gtk/desktop_opener.h"

namespace orvello::gtk {

Status spawn_detached(const std::vector<std::string>&) { return make_error("not available"); }

Status DesktopOpener::open_url(const std::string& url) { return spawn_detached({"xdg-open", url}); }
Status DesktopOpener::open_path(const std::string& path) { return spawn_detached({"xdg-open", path}); }
Status DesktopOpener::reveal(const std::string& path) { return spawn_detached({"xdg-open", path}); }

}  // namespace orvello::gtk
