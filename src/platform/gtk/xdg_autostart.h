// XdgAutostart: start at login through an XDG autostart entry.
//
// The entry is $XDG_CONFIG_HOME/autostart/<app_id>.desktop ($HOME/.config when XDG_CONFIG_HOME is unset
// or not absolute), read from the environment on every call. Its Exec holds the executable's path alone;
// its icon is the theme's icon named <app_id> (see install_app_icon). The text comes from the one
// desktop-entry writer, desktop_entry_text.
// It counts as enabled when it exists and does not say Hidden=true. enable replaces the entry atomically
// (a temporary file renamed over it); disable removes it.
//
// Threading: any thread; calls are not serialised with each other.
#pragma once

#include <string>

#include "platform/autostart.h"
#include "utils/result.h"

namespace orvello::gtk {

class XdgAutostart : public Autostart {
 public:
  XdgAutostart(std::string app_id, std::string executable_path);

  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;

  // The entry's path for the current environment; an error when no home directory is known.
  Result<std::string> entry_path() const;
  // The entry's text.
  std::string entry_text() const;

 private:
  std::string app_id_;
  std::string executable_path_;
};

}  // namespace orvello::gtk
