/*
 * Turns a launch token into a window activation: startup_id_time reads the X server time out of an
 * X11 startup id, present_window uses that time on X11 or hands the token to GDK on Wayland before
 * presenting, and unminimise_window chooses by display kind between deiconifying and mapping the
 * window again.
 */
#include "platform/gtk/window_activation.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <cerrno>
#include <cstdlib>

namespace orvello::gtk {

std::optional<std::uint32_t> startup_id_time(const std::string& id) {
  // rfind makes the last "_TIME" part count, so "a_TIME1_TIME22" gives 22.
  const std::size_t at = id.rfind("_TIME");
  if (at == std::string::npos) return std::nullopt;
  const char* digits = id.c_str() + at + 5;
  // A leading digit is required because strtoull would skip spaces and accept a sign; this also
  // refuses an id ending in "_TIME".
  if (*digits < '0' || *digits > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long time = std::strtoull(digits, &end, 10);
  // The rest must be digits only, and the bound refuses 4294967296.
  if (*end != '\0' || errno != 0 || time > 0xffffffffULL) return std::nullopt;
  return static_cast<std::uint32_t>(time);
}

void present_window(GtkWindow* window, const std::string& token) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (!token.empty() && GDK_IS_X11_DISPLAY(display)) {
    if (const std::optional<std::uint32_t> time = startup_id_time(token)) {
      gtk_window_present_with_time(window, *time);
      return;
    }
  }
  // GDK activates the window with the display's startup notification id at its next focus request.
  if (!token.empty() && GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, token.c_str());
  }
  gtk_window_present(window);
}

void unminimise_window(GtkWindow* window, bool minimised_here) {
  // X11 always takes the deiconify path.
  if (minimised_here && !GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) {
    gtk_widget_hide(GTK_WIDGET(window));
    gtk_widget_show(GTK_WIDGET(window));
    return;
  }
  gtk_window_deiconify(window);
}

}  // namespace orvello::gtk
