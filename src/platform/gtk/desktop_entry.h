// The desktop entries the launcher writes for itself, and the icon they name.
//
// desktop_entry_text is the one writer of every entry the launcher writes: the user's handler entry for
// its link scheme (install_desktop_entry) and the start-at-login entry (XdgAutostart). Its Exec line
// names the program as one argument, quoted by the Desktop Entry rules whatever the path holds, followed
// by the entry's field code; a program whose path holds a "%" is named through /bin/sh (exec "$0" "$@"),
// since GIO cannot find it otherwise. Every value is written with the key-file string escapes.
//
// install_desktop_entry writes <data_home>/applications/<app_id>.desktop (only when it is missing or
// differs) with Exec=<executable> %u and MimeType=x-scheme-handler/<scheme>, and names that entry as the
// scheme's default handler in <config_home>/mimeapps.list (other entries of that file are kept).
//
// install_app_icon makes the icon named in the entries resolvable: when a system theme (a hicolor theme
// under one of the system data dirs) already holds each of its sizes, as after a system-wide install,
// nothing is written; otherwise each size goes into the user's hicolor theme under <data_home>/icons,
// again only when missing or different.
//
// Threading: any thread; each call touches only its own files.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/result.h"

namespace orvello::gtk {

struct DesktopEntry {
  std::string name;
  std::string program;     // absolute path of the executable
  std::string field_code;  // written after the program ("%u"), or empty
  std::string icon;        // an icon name of the theme, or empty
  std::vector<std::string> categories;
  std::vector<std::string> mime_types;
  std::vector<std::pair<std::string, std::string>> extra_keys;  // written last, in this order
};

// The entry's text.
std::string desktop_entry_text(const DesktopEntry& entry);

// One argument as the Exec key's value holds it before the key-file escapes: quoted when it holds a
// reserved character, with ", `, $ and \ escaped inside the quotes, and "%" doubled.
std::string desktop_exec_argument(std::string_view arg);

struct DesktopEntrySpec {
  std::string app_id;           // "com.orvello.installer", also the icon's name
  std::string name;             // "Orvello"
  std::string executable_path;  // absolute
  std::string scheme;           // "pimsey"
};

// The handler entry of `spec.scheme` links for the entry that `spec` describes.
DesktopEntry scheme_handler_entry(const DesktopEntrySpec& spec);

Status install_desktop_entry(const DesktopEntrySpec& spec, const std::string& data_home,
                             const std::string& config_home);

struct IconSize {
  std::string theme_dir;  // the size's folder in a hicolor theme: "32x32", "128x128@2"
  std::string_view png;
};

// The launcher's own icon in each size it comes in.
std::vector<IconSize> launcher_icon_sizes();

Status install_app_icon(const std::string& icon_name, const std::vector<IconSize>& sizes,
                        const std::string& data_home, const std::vector<std::string>& system_data_dirs);

// The absolute path of the running executable ("/proc/self/exe").
Result<std::string> running_executable_path();

}  // namespace orvello::gtk
