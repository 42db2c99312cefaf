// The page's two ways of opening the agent's dashboard at http://127.0.0.1:<port>: in the preferred browser
// ("open_url") or with the desktop's default handler ("open_url_with_default").
//
// Threading: main thread (the commands run there); the browser look-up blocks it until it ends.
#pragma once

#include "lib/app_handle.h"
#include "utils/result.h"

namespace orvello {

// Errors: "server_not_running" (checked before any browser is looked for), "no_preferred_browser", or the
// text of the browser's failed start.
Status open_url(const AppHandle& app);

// Opens the dashboard with the default handler when a server runs; reports nothing, ever.
void open_url_with_default(const AppHandle& app);

}  // namespace orvello
