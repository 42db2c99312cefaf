#include "platform/gtk/desktop_opener.h"

#include <gio/gio.h>
#include <unistd.h>

#include <memory>

namespace orvello::gtk {
namespace {

// Reveal waits this long for a file manager (which the bus may first have to start).
constexpr int kShowItemsTimeoutMs = 5000;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

void start_own_session(gpointer) noexcept { setsid(); }

}  // namespace

Status spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return make_error("No program to start");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib forks an intermediate child that it reaps at once, so the program
  // ends up a child of init and never becomes our zombie. The setup hook runs in the program's own
  // process, before exec.
  GError* raw = nullptr;
  const auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL |
                                 G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async(nullptr, args.data(), nullptr, flags, start_own_session, nullptr, nullptr, &raw)) {
    GErrorPtr error(raw);
    return make_error(error ? error->message : "Failed to start " + argv[0]);
  }
  return Status::Ok();
}

// xdg-open takes an argument that starts with "-" as one of its options.
Status DesktopOpener::open_url(const std::string& url) {
  if (url.empty() || url[0] == '-') return make_error("Not an address to open: " + url);
  return spawn_detached({"xdg-open", url});
}

Status DesktopOpener::open_path(const std::string& path) {
  if (path.empty()) return make_error("No path to open");
  return spawn_detached({"xdg-open", path[0] == '-' ? "./" + path : path});
}

Status DesktopOpener::reveal(const std::string& path) {
  // ShowItems wants an absolute file:// URI; the path need not exist.
  gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
  gchar* uri = g_filename_to_uri(absolute, nullptr, nullptr);
  gchar* parent = g_path_get_dirname(absolute);
  const std::string parent_dir = parent;
  g_free(parent);
  g_free(absolute);

  bool shown = false;
  if (uri) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) {
      const gchar* uris[] = {uri, nullptr};
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
          G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, nullptr);
      if (reply) {
        shown = true;
        g_variant_unref(reply);
      }
      g_object_unref(bus);
    }
    g_free(uri);
  }
  if (shown) return Status::Ok();
  // Handed anything but a folder, xdg-open would open it with its default application: for
  // "/etc/passwd/x" the parent is a file, not the place where the path would be.
  if (!g_file_test(parent_dir.c_str(), G_FILE_TEST_IS_DIR)) {
    return make_error("No folder to show the file in");
  }
  return spawn_detached({"xdg-open", parent_dir});
}

}  // namespace orvello::gtk
