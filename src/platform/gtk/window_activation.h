// Bringing a window forward for a launch that was handed over from another process: the desktop lets a
// window come over the one the user is in only on the strength of the user's action that asked for it,
// which the launching process carries as a token (Wayland: XDG_ACTIVATION_TOKEN, an xdg-activation
// token; X11: DESKTOP_STARTUP_ID, a startup id whose "_TIME<n>" part is the X server time of the action).
//
// Threading: main thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>

namespace orvello::gtk {

// The X server time in a startup id ("..._TIME<decimal>", the last such part), when it has one that fits
// 32 bits.
std::optional<std::uint32_t> startup_id_time(const std::string& id);

// Presents `window` with the launch's token: on X11 with the time of the user's action from the startup
// id, on Wayland by handing the token to GDK for the window's activation (xdg-activation). Without a token
// (or with one that says nothing on this display) it is a plain gtk_window_present.
void present_window(GtkWindow* window, const std::string& token);

// Takes `window` out of its minimised state. On X11 the window manager does it (deiconify). On Wayland only
// the compositor can, on an activation that some compositors do not offer (weston): a window that the
// launcher minimised itself (`minimised_here`, and not active since) is mapped afresh instead.
void unminimise_window(GtkWindow* window, bool minimised_here);

}  // namespace orvello::gtk
