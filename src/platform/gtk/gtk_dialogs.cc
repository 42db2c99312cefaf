#include "platform/gtk/gtk_dialogs.h"

namespace orvello::gtk {

GtkDialogs::GtkDialogs() = default;
GtkDialogs::~GtkDialogs() = default;

void GtkDialogs::set_parent(GtkWindow* parent) { parent_ = parent; }

void GtkDialogs::show_message(const std::string&, const std::string&) {}

bool GtkDialogs::confirm(const std::string&, const std::string&) { return false; }

}  // namespace orvello::gtk
