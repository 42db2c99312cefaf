#include "platform/gtk/gtk_keep_awake.h"

namespace orvello::gtk {

GtkKeepAwake::GtkKeepAwake(GtkApplication* app) : app_(app) {}
GtkKeepAwake::~GtkKeepAwake() = default;

Result<std::uint64_t> GtkKeepAwake::create_assertion(const std::string&) {
  return make_error("not available");
}
void GtkKeepAwake::release_assertion(std::uint64_t) {}
void GtkKeepAwake::release(const Held&) {}

}  // namespace orvello::gtk
