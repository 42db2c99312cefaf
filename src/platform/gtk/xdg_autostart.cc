/*
 * Keeps a login autostart entry as one file. entry_path derives its location from the environment
 * on every call, entry_text builds its contents through desktop_entry_text, and is_enabled, enable
 * and disable read, atomically replace or remove that file. Each of these three starts from
 * entry_path and returns its error when no home directory is known.
 */
#include "platform/gtk/xdg_autostart.h"

#include <errno.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "platform/gtk/desktop_entry.h"

namespace orvello::gtk {
namespace {

constexpr char kGroup[] = "Desktop Entry";

// An unset variable and an empty one come out alike, as "".
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

XdgAutostart::XdgAutostart(std::string app_id, std::string executable_path)
    : app_id_(std::move(app_id)), executable_path_(std::move(executable_path)) {}

Result<std::string> XdgAutostart::entry_path() const {
  // Read afresh every time: GLib's g_get_user_config_dir keeps the first answer for the process.
  std::string config = env("XDG_CONFIG_HOME");
  // A relative value is treated as unset: "relative/dir" with HOME=/h gives
  // /h/.config/autostart/<app_id>.desktop.
  if (config.empty() || config[0] != '/') {
    const std::string home = env("HOME");
    if (home.empty()) return make_error("Failed to get home directory");
    config = home + "/.config";
  }
  return config + "/autostart/" + app_id_ + ".desktop";
}

std::string XdgAutostart::entry_text() const {
  DesktopEntry entry;
  entry.name = "Orvello";
  entry.program = executable_path_;
  entry.icon = app_id_;
  entry.extra_keys = {{"X-GNOME-Autostart-enabled", "true"}};
  return desktop_entry_text(entry);
}

Result<bool> XdgAutostart::is_enabled() {
  Result<std::string> path = entry_path();
  if (!path.ok()) return Error{path.error()};
  gchar* data = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.value().c_str(), &data, &length, &error)) {
    // Only a missing file means disabled; any other read failure, such as a path component that is
    // a plain file, is returned as an error, its message copied before the GError is freed.
    const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    std::string text = error->message;
    g_error_free(error);
    if (missing) return false;
    return make_error(text);
  }
  // An entry that does not parse still exists and does not hide itself.
  bool hidden = false;
  GKeyFile* file = g_key_file_new();
  if (g_key_file_load_from_data(file, data, length, G_KEY_FILE_NONE, nullptr)) {
    // g_key_file_get_boolean gives FALSE for an absent or non-boolean key, so only a readable
    // Hidden=true disables the entry.
    hidden = g_key_file_get_boolean(file, kGroup, "Hidden", nullptr);
  }
  g_key_file_free(file);
  g_free(data);
  return !hidden;
}

Status XdgAutostart::enable() {
  Result<std::string> path = entry_path();
  if (!path.ok()) return Error{path.error()};
  gchar* dir = g_path_get_dirname(path.value().c_str());
  // Mode 0700 applies only to directories created here; existing ones keep theirs.
  const int made = g_mkdir_with_parents(dir, 0700);
  // errno is saved at once, before the string copy and g_free can change it.
  const int saved = errno;
  std::string dir_text = dir;
  g_free(dir);
  if (made != 0) return make_error("Failed to create " + dir_text + ": " + os_error_text(saved));
  // A temporary file renamed over the entry: a reader sees the old entry or the new one, never half.
  const std::string text = entry_text();
  GError* error = nullptr;
  if (!g_file_set_contents_full(path.value().c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, &error)) {
    std::string message = error->message;
    g_error_free(error);
    return make_error(message);
  }
  return Status::Ok();
}

Status XdgAutostart::disable() {
  Result<std::string> path = entry_path();
  if (!path.ok()) return Error{path.error()};
  // A missing entry already counts as disabled, so ENOENT is success and disabling twice is not an
  // error.
  if (unlink(path.value().c_str()) != 0 && errno != ENOENT) {
    return make_error("Failed to remove " + path.value() + ": " + os_error_text(errno));
  }
  return Status::Ok();
}

}  // namespace orvello::gtk
