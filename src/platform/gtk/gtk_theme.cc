/*
 * Sets the dark-theme preference on GTK's default settings, or does nothing when no display
 * exists.
 */
#include "platform/gtk/gtk_theme.h"

#include <gtk/gtk.h>

namespace orvello::gtk {

void prefer_dark_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;  // no display
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

}  // namespace orvello::gtk
