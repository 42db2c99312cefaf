// Test helpers for desktop entries: what desktop-file-validate says of one, and the argv a program gets
// when GIO starts it from one, as a desktop does.
#pragma once

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <utility>
#include <vector>

#include "gtk_fixtures/gtk_fixtures.h"

namespace orvello::gtk::testing {

// desktop-file-validate's exit status (0 when it accepts the file, -1 when it cannot run) and output.
inline std::pair<int, std::string> validate_desktop_entry(const std::string& file) {
  const gchar* argv[] = {"desktop-file-validate", file.c_str(), nullptr};
  gchar* out = nullptr;
  gint status = -1;
  GError* error = nullptr;
  const auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL);
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, flags, nullptr, nullptr, &out, nullptr, &status,
                    &error)) {
    std::string message = error->message;
    g_error_free(error);
    return {-1, message};
  }
  std::string text = out != nullptr ? out : "";
  g_free(out);
  return {g_spawn_check_wait_status(status, nullptr) ? 0 : 1, text};
}

// An executable script at `path` that writes its argv, its own path first, NUL-separated, into the file
// named by $ARGV_RECORD.
inline void write_argv_recorder(const std::string& path) {
  write_file(path, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$ARGV_RECORD\"\n", 0755);
}

// Starts the entry in `entry_file` the way a desktop does (GIO reads it, expands the field codes with
// `uris` and starts the program), waits for the program to end and returns the argv it recorded into
// `record` (see write_argv_recorder); empty when GIO refuses the entry.
inline std::vector<std::string> launched_argv(const std::string& entry_file, const std::vector<std::string>& uris,
                                              const std::string& record) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry_file.c_str());
  if (info == nullptr) {
    ADD_FAILURE() << "GIO does not load " << entry_file;
    return {};
  }
  GAppLaunchContext* context = g_app_launch_context_new();
  g_app_launch_context_setenv(context, "ARGV_RECORD", record.c_str());
  GList* list = nullptr;
  for (const std::string& uri : uris) list = g_list_append(list, const_cast<char*>(uri.c_str()));
  GPid pid = 0;
  GError* error = nullptr;
  const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
      info, list, context, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
      [](GDesktopAppInfo*, GPid child, gpointer data) { *static_cast<GPid*>(data) = child; }, &pid, &error);
  g_list_free(list);
  g_object_unref(context);
  g_object_unref(info);
  if (!launched) {
    ADD_FAILURE() << "GIO does not start " << entry_file << ": " << error->message;
    g_error_free(error);
    return {};
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  const std::string recorded = read_file(record).value_or("");
  std::vector<std::string> argv;
  for (std::size_t start = 0, end; (end = recorded.find('\0', start)) != std::string::npos; start = end + 1) {
    argv.push_back(recorded.substr(start, end - start));
  }
  return argv;
}

}  // namespace orvello::gtk::testing
