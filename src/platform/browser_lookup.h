// BrowserLookup: finds an installed browser of a given kind and starts it with a URL.
//
// Real implementation: DesktopBrowserLookup (desktop entries in the XDG data dirs, then executables on
// PATH). Fake: FakeBrowserLookup, with scripted answers that records what it started.
//
// Threading: any thread; find may run child processes and wait for them.
#pragma once

#include <optional>
#include <string>

#include "utils/result.h"

namespace orvello {

enum class BrowserKind { Chrome, Edge };

class BrowserLookup {
 public:
  virtual ~BrowserLookup() = default;
  // The location of the browser (a desktop entry or an executable), or nothing.
  virtual std::optional<std::string> find(BrowserKind kind) = 0;
  // Starts the browser found at `location` with `url`; does not wait for it.
  virtual Status open_with(const std::string& location, const std::string& url) = 0;
};

}  // namespace orvello
