#include "platform/gtk/desktop_browser_lookup.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Desktop entries are a few kilobytes; anything larger is not one and is never read further than this.
constexpr std::size_t kMaxDesktopEntryBytes = 1 << 20;

// The file's bytes when it is a regular file (links followed: entries are often installed as links) of at
// most kMaxDesktopEntryBytes; opened without blocking, so a FIFO put in its place cannot hold the caller.
std::optional<std::string> read_entry_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string data;
    char buffer[8192];
    bool ok = true;
    while (ok) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      data.append(buffer, static_cast<std::size_t>(n));
      ok = data.size() <= kMaxDesktopEntryBytes;
    }
    if (ok) bytes = std::move(data);
  }
  close(fd);
  return bytes;
}

struct EntryLoad {
  enum class Kind {
    Usable,     // `info` can start the browser with a URL
    Deleted,    // Hidden=true: the entry, and every entry of its name further down, does not exist
    Unusable,   // missing, unreadable, not an application GIO can start, or its Exec takes no URL
  } kind = Kind::Unusable;
  GDesktopAppInfo* info = nullptr;  // owned; only when Usable
};

// Hidden is read from the file itself: GIO loads a hidden entry like any other (and refuses one whose
// program is gone before it looks at Hidden at all), but the entry still masks the ones below it. An Exec
// line without %u or %U would start the browser without the address: GIO hands %f and %F local files only
// and drops a web address.
EntryLoad load_entry(const std::string& path) {
  EntryLoad out;
  const std::optional<std::string> bytes = read_entry_file(path);
  if (!bytes) return out;
  GKeyFile* keys = g_key_file_new();
  if (g_key_file_load_from_data(keys, bytes->data(), bytes->size(), G_KEY_FILE_NONE, nullptr)) {
    if (g_key_file_get_boolean(keys, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr)) {
      out.kind = EntryLoad::Kind::Deleted;
    } else if (GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(keys)) {
      if (g_app_info_supports_uris(G_APP_INFO(info))) {
        out.kind = EntryLoad::Kind::Usable;
        out.info = info;
      } else {
        g_object_unref(info);
      }
    }
  }
  g_key_file_unref(keys);
  return out;
}

}  // namespace

std::optional<std::string> DesktopBrowserLookup::find(BrowserKind kind) {
  const Candidates c = candidates(kind);
  for (const std::string& dir : application_dirs()) {
    const std::string path = dir + "/" + c.desktop_entry;
    EntryLoad entry = load_entry(path);
    if (entry.kind == EntryLoad::Kind::Deleted) break;
    if (entry.kind == EntryLoad::Kind::Usable) {
      g_object_unref(entry.info);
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

  EntryLoad entry = load_entry(location);
  if (entry.kind != EntryLoad::Kind::Usable) {
    return make_error("Cannot open an address with the desktop entry " + location);
  }
  GDesktopAppInfo* info = entry.info;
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
