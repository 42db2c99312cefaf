/*
 * Writes the desktop entries, the default-handler choice and the icons that let the desktop start
 * this program. desktop_entry_text builds an entry in a GKeyFile and quotes each Exec argument
 * with desktop_exec_argument. install_desktop_entry writes the scheme handler entry from
 * scheme_handler_entry and then names it in mimeapps.list. Each file write goes through
 * write_if_different, which first compares with file_holds and then replaces the file with a
 * rename, so repeated installs leave unchanged files and their inodes alone. install_app_icon
 * writes the user's copies only when no system data dir already holds every size.
 */
#include "platform/gtk/desktop_entry.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "lib/embedded_files.h"

namespace orvello::gtk {
namespace {

constexpr char kGroup[] = "Desktop Entry";

// Takes ownership of error and frees it. A null error yields "unknown error".
std::string gerror_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Whether `path` is a regular file that holds exactly `text`. A link is not followed and nothing longer
// than `text` is read.
bool file_holds(const std::string& path, std::string_view text) {
  // O_NOFOLLOW makes a link fail the open, so a link counts as different and is replaced by a
  // regular file. O_NONBLOCK keeps a FIFO from blocking the open.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // Sizes are compared before reading, so a longer file is never read; on a mismatch current stays
  // empty and the loop is skipped.
  bool same = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) == text.size();
  std::string current(same ? text.size() : 0, '\0');
  std::size_t got = 0;
  while (same && got < current.size()) {
    const ssize_t n = read(fd, current.data() + got, current.size() - got);
    // EINTR retries the read. An error or an early end of file (n == 0) means the file no longer
    // matches.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) same = false;
    else got += static_cast<std::size_t>(n);
  }
  close(fd);
  return same && current == text;
}

bool regular_file_exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Writes `text` to `path` unless the file already holds exactly that. The file is replaced by a rename,
// so a reader sees the old content or the new one.
Status write_if_different(const std::string& path, std::string_view text) {
  if (file_holds(path, text)) return Status::Ok();
  gchar* dir = g_path_get_dirname(path.c_str());
  // New folders get mode 0700 and existing ones keep their mode. errno is saved before g_free
  // runs.
  const int made = g_mkdir_with_parents(dir, 0700);
  const int saved = errno;
  g_free(dir);
  if (made != 0) return make_error("cannot create the folder of " + path + ": " + os_error_text(saved));
  GError* error = nullptr;
  // CONSISTENT writes a temporary file and renames it over path, so a link at path is replaced
  // rather than written through. The new file gets mode 0644.
  if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, &error)) {
    return make_error(gerror_text(error));
  }
  return Status::Ok();
}

// A missing mimeapps.list starts an empty key file; any other read failure is an error.
// KEEP_COMMENTS lets the user's comments survive the rewrite. When the scheme already names
// desktop_id nothing is written; otherwise only that key changes.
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
    written = write_if_different(path, std::string_view(text, length));
    g_free(text);
  }
  g_key_file_free(file);
  return written;
}

// An empty list writes no key, so no empty Categories= or MimeType= appears.
// {"x-scheme-handler/pimsey"} is written as MimeType=x-scheme-handler/pimsey; with the trailing
// separator.
void set_list(GKeyFile* file, const char* key, const std::vector<std::string>& values) {
  if (values.empty()) return;
  std::vector<const gchar*> items;
  for (const std::string& v : values) items.push_back(v.c_str());
  g_key_file_set_string_list(file, kGroup, key, items.data(), items.size());
}

}  // namespace

// Examples: /opt/a/launcher comes back unchanged. 100%/x becomes 100%%/x, unquoted, because % is
// not reserved. /a b/x is wrapped in double quotes for its space. $HOME/x becomes "\$HOME/x".
std::string desktop_exec_argument(std::string_view arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool quoted = arg.find_first_of(kReserved) != std::string_view::npos;
  std::string word;
  if (quoted) word += '"';
  for (char c : arg) {
    if (c == '%') word += '%';
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) word += '\\';
    word += c;
  }
  if (quoted) word += '"';
  return word;
}

std::string desktop_entry_text(const DesktopEntry& entry) {
  // GIO looks for the program that Exec names before it turns "%%" back into "%", so it ignores an entry
  // whose program path holds a "%". Such a program is started by the shell instead, which is handed the
  // path as its $0 and the entry's arguments after it.
  std::vector<std::string> argv = {entry.program};
  // Example: for /t/100%/x the Exec value before key-file escapes is /bin/sh -c "exec \"\$0\"
  // \"\$@\"" /t/100%%/x %u. The script is quoted like any argument because it holds spaces, quotes
  // and $.
  if (entry.program.find('%') != std::string::npos) argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\"", entry.program};
  std::string exec;
  for (const std::string& arg : argv) exec += (exec.empty() ? "" : " ") + desktop_exec_argument(arg);
  // The field code is appended as it is, not through desktop_exec_argument, so its % stays single.
  if (!entry.field_code.empty()) exec += " " + entry.field_code;
  GKeyFile* file = g_key_file_new();
  g_key_file_set_string(file, kGroup, "Type", "Application");
  g_key_file_set_string(file, kGroup, "Name", entry.name.c_str());
  // set_string adds the key-file escapes (a backslash becomes "\\") on top of the Exec quoting.
  g_key_file_set_string(file, kGroup, "Exec", exec.c_str());
  if (!entry.icon.empty()) g_key_file_set_string(file, kGroup, "Icon", entry.icon.c_str());
  g_key_file_set_string(file, kGroup, "Terminal", "false");
  set_list(file, "Categories", entry.categories);
  set_list(file, "MimeType", entry.mime_types);
  for (const auto& [key, value] : entry.extra_keys) g_key_file_set_string(file, kGroup, key.c_str(), value.c_str());
  gsize length = 0;
  gchar* data = g_key_file_to_data(file, &length, nullptr);
  std::string text(data, length);
  g_free(data);
  g_key_file_free(file);
  return text;
}

DesktopEntry scheme_handler_entry(const DesktopEntrySpec& spec) {
  DesktopEntry entry;
  entry.name = spec.name;
  entry.program = spec.executable_path;
  // %u: the handler receives one link per launch.
  entry.field_code = "%u";
  // The icon name is the app_id, the name the icon files are installed under when install_app_icon
  // is given it.
  entry.icon = spec.app_id;
  entry.categories = {"Utility"};  // as the entry installed with the package
  entry.mime_types = {"x-scheme-handler/" + spec.scheme};
  return entry;
}

Status install_desktop_entry(const DesktopEntrySpec& spec, const std::string& data_home,
                             const std::string& config_home) {
  const std::string desktop_id = spec.app_id + ".desktop";
  // The entry is written before mimeapps.list names it, and a failed write returns early, so the
  // default is never pointed at an entry whose write failed.
  Status entry = write_if_different(data_home + "/applications/" + desktop_id,
                                    desktop_entry_text(scheme_handler_entry(spec)));
  if (!entry.ok()) return entry;
  return set_default_handler(config_home, "x-scheme-handler/" + spec.scheme, desktop_id);
}

std::vector<IconSize> launcher_icon_sizes() {
  // 128x128@2 holds the 256-pixel picture, the 128 size at scale 2.
  return {{"32x32", embedded::kAppIcon32Png},
          {"128x128", embedded::kAppIcon128Png},
          {"128x128@2", embedded::kAppIcon256Png}};
}

Status install_app_icon(const std::string& icon_name, const std::vector<IconSize>& sizes,
                        const std::string& data_home, const std::vector<std::string>& system_data_dirs) {
  auto icon_path = [&icon_name](const std::string& data_dir, const IconSize& size) {
    return data_dir + "/icons/hicolor/" + size.theme_dir + "/apps/" + icon_name + ".png";
  };
  // A system dir counts only when it holds every size as a regular file; stat follows links, so a
  // linked file counts. An empty sizes list matches no dir, writes nothing and returns Ok.
  for (const std::string& dir : system_data_dirs) {
    bool all = !sizes.empty();
    for (const IconSize& size : sizes) all = all && regular_file_exists(icon_path(dir, size));
    if (all) return Status::Ok();
  }
  // Sizes are written in order, and the first failure is returned, leaving the sizes before it
  // written.
  for (const IconSize& size : sizes) {
    Status written = write_if_different(icon_path(data_home, size), size.png);
    if (!written.ok()) return written;
  }
  return Status::Ok();
}

Result<std::string> running_executable_path() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink does not add a terminator. A length that fills the buffer may be cut short, so it is
  // treated as an error.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return make_error(os_error_text(errno));
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace orvello::gtk
