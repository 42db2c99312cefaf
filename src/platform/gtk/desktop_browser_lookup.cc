#include "platform/gtk/desktop_browser_lookup.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/gtk/desktop_opener.h"

namespace orvello::gtk {
namespace {

struct Candidates {
  const char* desktop_entry;
  std::vector<const char*> executables;
};

Candidates candidates(BrowserKind kind) {
  switch (kind) {
    case BrowserKind::Chrome:
      return {"google-chrome.desktop", {"google-chrome-stable", "google-chrome"}};
    case BrowserKind::Edge:
      return {"microsoft-edge.desktop", {"microsoft-edge-stable", "microsoft-edge"}};
  }
  return {"", {}};
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The application folders in the base-directory order, read from the environment now (GLib's
// g_get_user_data_dir and friends keep their first answer).
std::vector<std::string> application_dirs() {
  std::vector<std::string> dirs;
  std::string data_home = env("XDG_DATA_HOME");
  if (data_home.empty() || data_home[0] != '/') {
    const std::string home = env("HOME");
    data_home = home.empty() ? "" : home + "/.local/share";
  }
  if (!data_home.empty()) dirs.push_back(data_home + "/applications");
  std::string data_dirs = env("XDG_DATA_DIRS");
  if (data_dirs.empty()) data_dirs = "/usr/local/share/:/usr/share/";
  std::string_view rest = data_dirs;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty() || dir[0] != '/') continue;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    dirs.push_back(dir + "/applications");
  }
  return dirs;
}

bool is_desktop_entry(const std::string& location) {
  constexpr std::string_view suffix = ".desktop";
  return location.size() > suffix.size() && location.compare(location.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void start_own_session(gpointer) noexcept { setsid(); }

}  // namespace

std::optional<std::string> DesktopBrowserLookup::find(BrowserKind kind) {
  const Candidates c = candidates(kind);
  for (const std::string& dir : application_dirs()) {
    const std::string path = dir + "/" + c.desktop_entry;
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) continue;
    // GIO refuses entries it could not start (hidden ones, or whose program is gone).
    if (GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str())) {
      g_object_unref(info);
      return path;
    }
  }
  for (const char* name : c.executables) {
    if (gchar* found = g_find_program_in_path(name)) {
      std::string path = found;
      g_free(found);
      return path;
    }
  }
  return std::nullopt;
}

Status DesktopBrowserLookup::open_with(const std::string& location, const std::string& url) {
  if (!is_desktop_entry(location)) return spawn_detached({location, url});

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(location.c_str());
  if (!info) return make_error("Cannot use the desktop entry " + location);
  // The entry's Exec line is expanded by GIO (the URL fills its %u/%U as one argument); the browser
  // runs in its own session with null stdio, and GIO's double fork leaves nothing to reap.
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  GList* uris = g_list_append(nullptr, const_cast<char*>(url.c_str()));
  GError* error = nullptr;
  const gboolean ok = g_desktop_app_info_launch_uris_as_manager_with_fds(
      info, uris, nullptr, G_SPAWN_SEARCH_PATH, start_own_session, nullptr, nullptr, nullptr, null_fd, null_fd,
      null_fd, &error);
  g_list_free(uris);
  if (null_fd >= 0) close(null_fd);
  g_object_unref(info);
  if (!ok) {
    std::string text = error ? error->message : "Failed to start " + location;
    if (error) g_error_free(error);
    return make_error(text);
  }
  return Status::Ok();
}

}  // namespace orvello::gtk
