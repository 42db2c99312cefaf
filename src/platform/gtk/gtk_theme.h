// The look of the launcher's own GTK widgets. The page is dark and has no light variant, so the window
// around it (header bar, menu bar), the tray's fallback menu and the message dialogs are drawn in the
// theme's dark variant rather than in a light theme beside and above a dark page.
//
// Threading: main thread, once GTK is initialised, before the first window is built.
#pragma once

namespace orvello::gtk {

// Asks GTK for the dark variant of the current theme (gtk-application-prefer-dark-theme on the default
// settings, as an application setting, so a user's settings.ini does not undo it). A theme without a
// dark variant draws as before, and a GTK_THEME in the environment still decides, as GTK has it.
void prefer_dark_theme();

}  // namespace orvello::gtk
