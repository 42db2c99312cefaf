// The bare window of the benchmarks' reference programs: a web view alone in a 900 x 600 window, as the
// launcher's own window is, and the signals through which the benchmark drives it.
//
// Threading: main thread only, before gtk_main.
#pragma once

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

namespace orvello::bench {

// A centred 900 x 600 window titled `title` holding `view`, not shown yet; its destruction ends the main
// loop.
inline GtkWidget* bare_window(const char* title, GtkWidget* view) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 600);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return window;
}

// SIGTERM and SIGINT end the main loop; SIGUSR1 hides the window and SIGUSR2 shows it again.
inline void drive_bare_window_by_signals(GtkWidget* window) {
  for (int signum : {SIGTERM, SIGINT}) {
    g_unix_signal_add(signum, +[](gpointer) noexcept -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  }
  g_unix_signal_add(SIGUSR1, +[](gpointer w) noexcept -> gboolean { gtk_widget_hide(GTK_WIDGET(w)); return G_SOURCE_CONTINUE; },
                    window);
  g_unix_signal_add(SIGUSR2, +[](gpointer w) noexcept -> gboolean { gtk_widget_show(GTK_WIDGET(w)); return G_SOURCE_CONTINUE; },
                    window);
}

}  // namespace orvello::bench
