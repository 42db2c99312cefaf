#include "platform/gtk/desktop_entry.h"

#include <glib.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gtk_fixtures/gtk_fixtures.h"

namespace orvello::gtk {
namespace {

using orvello::gtk::testing::read_file;
using orvello::gtk::testing::TempDir;
using orvello::gtk::testing::write_file;

DesktopEntrySpec spec_for(std::string executable) {
  return DesktopEntrySpec{"com.orvello.installer", "Orvello", std::move(executable), "pimsey"};
}

// The argv a desktop would start from the entry's Exec line, the way GLib reads it: key-file unescaping,
// then shell-style word splitting; "%%" stands for "%".
std::vector<std::string> exec_argv(const std::string& entry_text) {
  GKeyFile* file = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_data(file, entry_text.c_str(), entry_text.size(), G_KEY_FILE_NONE, nullptr));
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  g_key_file_free(file);
  std::vector<std::string> argv;
  gchar** words = nullptr;
  if (exec != nullptr && g_shell_parse_argv(exec, nullptr, &words, nullptr)) {
    for (gchar** w = words; *w != nullptr; ++w) {
      std::string word = *w;
      for (std::size_t pos = 0; (pos = word.find("%%", pos)) != std::string::npos; ++pos) word.erase(pos, 1);
      argv.push_back(word);
    }
    g_strfreev(words);
  }
  g_free(exec);
  return argv;
}

TEST(DesktopEntryTest, ExecNamesTheExecutableWhateverItsPathHolds) {
  for (const std::string path : {"/opt/orvello/orvello-launcher", "/home/a b/Orvello Launcher/run",
                                 "/tmp/it's \"quoted\"/x", "/tmp/$HOME/`id`/back\\slash", "/tmp/100%/x"}) {
    SCOPED_TRACE(path);
    const std::string text = desktop_entry_text(spec_for(path));
    EXPECT_EQ(exec_argv(text), (std::vector<std::string>{path, "%u"})) << text;
  }
  const std::string text = desktop_entry_text(spec_for("/opt/orvello/orvello-launcher"));
  EXPECT_NE(text.find("\nExec=/opt/orvello/orvello-launcher %u\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/pimsey;\n"), std::string::npos) << text;
}

TEST(DesktopEntryTest, WritesTheEntryOnlyWhenMissingOrDifferent) {
  TempDir dir;
  const std::string data = dir / "data";
  const std::string config = dir / "config";
  const std::string entry = data + "/applications/com.orvello.installer.desktop";

  ASSERT_TRUE(install_desktop_entry(spec_for("/opt/a/launcher"), data, config).ok());
  ASSERT_EQ(read_file(entry), desktop_entry_text(spec_for("/opt/a/launcher")));

  // Unchanged: the file is left alone. A write replaces the file by rename, so it would get a new inode.
  struct stat before {};
  ASSERT_EQ(stat(entry.c_str(), &before), 0);
  EXPECT_TRUE(install_desktop_entry(spec_for("/opt/a/launcher"), data, config).ok());
  struct stat after {};
  ASSERT_EQ(stat(entry.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // Moved executable: the entry follows it.
  ASSERT_TRUE(install_desktop_entry(spec_for("/opt/b/launcher"), data, config).ok());
  EXPECT_EQ(read_file(entry), desktop_entry_text(spec_for("/opt/b/launcher")));
}

TEST(DesktopEntryTest, BecomesTheSchemesDefaultAndKeepsTheUsersOtherChoices) {
  TempDir dir;
  const std::string config = dir / "config";
  write_file(config + "/mimeapps.list",
             "# chosen by the user\n"
             "[Default Applications]\n"
             "text/html=firefox.desktop\n"
             "x-scheme-handler/pimsey=other.desktop\n"
             "\n"
             "[Added Associations]\n"
             "image/png=viewer.desktop;\n");
  ASSERT_TRUE(install_desktop_entry(spec_for("/opt/a/launcher"), dir / "data", config).ok());

  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(file, (config + "/mimeapps.list").c_str(), G_KEY_FILE_NONE, nullptr));
  auto value = [file](const char* group, const char* key) {
    gchar* v = g_key_file_get_string(file, group, key, nullptr);
    std::string out = v != nullptr ? v : "<missing>";
    g_free(v);
    return out;
  };
  EXPECT_EQ(value("Default Applications", "x-scheme-handler/pimsey"), "com.orvello.installer.desktop");
  EXPECT_EQ(value("Default Applications", "text/html"), "firefox.desktop");
  EXPECT_EQ(value("Added Associations", "image/png"), "viewer.desktop;");
  g_key_file_free(file);
  EXPECT_NE(read_file(config + "/mimeapps.list")->find("# chosen by the user"), std::string::npos);
}

TEST(DesktopEntryTest, AnUnwritableFolderIsReportedAsAnError) {
  TempDir dir;
  write_file(dir / "data", "a file where the folder should be");
  Status installed = install_desktop_entry(spec_for("/opt/a/launcher"), dir / "data", dir / "config");
  EXPECT_FALSE(installed.ok());
}

TEST(DesktopEntryTest, FindsTheRunningExecutable) {
  Result<std::string> path = running_executable_path();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(std::filesystem::path(path.value()).filename(), "orvello_gtk_tests");
  EXPECT_TRUE(std::filesystem::path(path.value()).is_absolute());
}

}  // namespace
}  // namespace orvello::gtk
