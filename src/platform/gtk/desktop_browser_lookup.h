// DesktopBrowserLookup: finds Chrome or Edge on a Linux desktop and starts it with a URL.
//
// A browser is found first by its desktop entry (google-chrome.desktop, microsoft-edge.desktop) in
// $XDG_DATA_HOME/applications, then in each $XDG_DATA_DIRS/applications (the base-directory defaults when
// unset, read on every call), then by its executables on PATH (google-chrome-stable, google-chrome /
// microsoft-edge-stable, microsoft-edge). The location is the entry's or the executable's path. An entry
// counts only when GIO can load it as an application (its program present) and its Exec line takes a URL
// (%u or %U); one that does not is passed over like a missing one. An entry marked Hidden=true is deleted
// in the desktop-entry sense: it and the entries of the same name in the folders after it are skipped, and
// the search goes on with the executables. open_with launches an entry through GIO with the URL (and
// refuses one that could not take it), or starts an executable with the URL as its one argument; either
// way detached and not waited for.
//
// Threading: any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/browser_lookup.h"
#include "utils/result.h"

namespace orvello::gtk {

class DesktopBrowserLookup : public BrowserLookup {
 public:
  DesktopBrowserLookup() = default;

  std::optional<std::string> find(BrowserKind kind) override;
  Status open_with(const std::string& location, const std::string& url) override;
};

}  // namespace orvello::gtk
