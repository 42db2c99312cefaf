// The user's desktop entry for the launcher, through which the desktop hands it links of its own scheme.
//
// install_desktop_entry writes <data_home>/applications/<app_id>.desktop (only when it is missing or
// differs) with Exec=<executable> %u and MimeType=x-scheme-handler/<scheme>, and names that entry as the
// scheme's default handler in <config_home>/mimeapps.list (other entries of that file are kept).
//
// Threading: any thread; touches only the two files.
#pragma once

#include <string>
#include <string_view>

#include "utils/result.h"

namespace orvello::gtk {

struct DesktopEntrySpec {
  std::string app_id;           // "com.orvello.installer"
  std::string name;             // "Orvello"
  std::string executable_path;  // absolute
  std::string scheme;           // "pimsey"
};

// The entry's text.
std::string desktop_entry_text(const DesktopEntrySpec& spec);

// The executable as one Exec word, quoted and escaped where the desktop-entry rules ask for it.
std::string desktop_exec_word(std::string_view path);

Status install_desktop_entry(const DesktopEntrySpec& spec, const std::string& data_home,
                             const std::string& config_home);

// The absolute path of the running executable ("/proc/self/exe").
Result<std::string> running_executable_path();

}  // namespace orvello::gtk
