/*
 * Unminimizes, shows, then focuses the app's main window, and does nothing when there is no
 * window.
 */
#include "lib/main_window.h"

namespace orvello {

void bring_main_window_forward(const AppHandle& app) {
  if (!app.shell->has_window()) return;
  app.shell->window_request(WindowRequest::Unminimize);
  app.shell->window_request(WindowRequest::Show);
  app.shell->window_request(WindowRequest::Focus);
}

}  // namespace orvello
