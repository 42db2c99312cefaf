// The desktop's activation token of a launch, carried from a second launch of the program to the
// running instance with the hand-over, so that the running instance may bring its window over the one
// the user is in (window_activation.h).
//
// The launching process has the token in its environment: XDG_ACTIVATION_TOKEN (Wayland, an
// xdg-activation token) or DESKTOP_STARTUP_ID (X11, a startup id). GtkApplication hands over the startup
// id by itself, as the platform data "desktop-startup-id"; the application class made here also hands over
// the Wayland token, as "activation-token". A token longer than 1 KiB or not UTF-8 is no token.
//
// Threading: main thread (GApplication's own).
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace orvello::gtk {

// A GtkApplication (of a class of ours) with that id and those flags, nullptr when the id is not valid.
GtkApplication* new_launcher_application(const std::string& id, GApplicationFlags flags);

// The token that a launch handed over with its command line: its Wayland activation token, else its X11
// startup id, else "".
std::string activation_token_of(GApplicationCommandLine* command_line);

}  // namespace orvello::gtk
