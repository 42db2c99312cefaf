#include "platform/gtk/desktop_entry.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace orvello::gtk {
namespace {

std::string gerror_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Writes `text` to `path` unless the file already holds exactly that.
Status write_if_different(const std::string& path, const std::string& text) {
  gchar* current = nullptr;
  gsize length = 0;
  if (g_file_get_contents(path.c_str(), &current, &length, nullptr)) {
    const bool same = std::string_view(current, length) == text;
    g_free(current);
    if (same) return Status::Ok();
  }
  gchar* dir = g_path_get_dirname(path.c_str());
  const int made = g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  if (made != 0) return make_error("cannot create the folder of " + path + ": " + os_error_text(errno));
  GError* error = nullptr;
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
    return make_error(gerror_text(error));
  }
  return Status::Ok();
}

Status set_default_handler(const std::string& config_home, const std::string& mime_type,
                           const std::string& desktop_id) {
  const std::string path = config_home + "/mimeapps.list";
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_KEEP_COMMENTS, &error)) {
    const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    g_error_free(error);
    if (!missing) {
      g_key_file_free(file);
      return make_error("cannot read " + path);
    }
  }
  gchar* current = g_key_file_get_string(file, "Default Applications", mime_type.c_str(), nullptr);
  const bool already = current != nullptr && desktop_id == current;
  g_free(current);
  Status written = Status::Ok();
  if (!already) {
    g_key_file_set_string(file, "Default Applications", mime_type.c_str(), desktop_id.c_str());
    gsize length = 0;
    gchar* text = g_key_file_to_data(file, &length, nullptr);
    written = write_if_different(path, std::string(text, length));
    g_free(text);
  }
  g_key_file_free(file);
  return written;
}

}  // namespace

std::string desktop_exec_word(std::string_view path) {
  // Inside a quoted Exec argument ", `, $ and \ take a backslash; the value as a whole then follows the
  // string escapes of desktop entries, which double every backslash. "%" is doubled for field codes.
  bool needs_quotes = false;
  for (char c : path) {
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) needs_quotes = true;
  }
  std::string word;
  if (needs_quotes) word += '"';
  for (char c : path) {
    if (c == '%') {
      word += "%%";
    } else if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) {
      word += c == '\\' ? "\\\\\\\\" : std::string("\\\\") + c;
    } else if (c == '\n') {
      word += "\\n";
    } else {
      word += c;
    }
  }
  if (needs_quotes) word += '"';
  return word;
}

std::string desktop_entry_text(const DesktopEntrySpec& spec) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + spec.name + "\n"
         "Exec=" + desktop_exec_word(spec.executable_path) + " %u\n"
         "Terminal=false\n"
         "MimeType=x-scheme-handler/" + spec.scheme + ";\n";
}

Status install_desktop_entry(const DesktopEntrySpec& spec, const std::string& data_home,
                             const std::string& config_home) {
  const std::string desktop_id = spec.app_id + ".desktop";
  Status entry = write_if_different(data_home + "/applications/" + desktop_id, desktop_entry_text(spec));
  if (!entry.ok()) return entry;
  return set_default_handler(config_home, "x-scheme-handler/" + spec.scheme, desktop_id);
}

Result<std::string> running_executable_path() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return make_error(os_error_text(errno));
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace orvello::gtk
