#include "platform/gtk/xdg_autostart.h"

#include <utility>

namespace orvello::gtk {

XdgAutostart::XdgAutostart(std::string app_id, std::string executable_path)
    : app_id_(std::move(app_id)), executable_path_(std::move(executable_path)) {}

Result<bool> XdgAutostart::is_enabled() { return false; }
Status XdgAutostart::enable() { return make_error("not available"); }
Status XdgAutostart::disable() { return Status::Ok(); }
Result<std::string> XdgAutostart::entry_path() const { return make_error("not available"); }
std::string XdgAutostart::entry_text() const { return {}; }

}  // namespace orvello::gtk
