/*
 * Tests the entries and icons the launcher writes. It checks the Exec quoting through the
 * desktop-file validator and through GIO launches of both the link handler and the XdgAutostart
 * entry. It checks that files are rewritten only when they differ, seen through unchanged inodes,
 * and that the mimeapps.list merge keeps the user's other choices. It also covers error reporting
 * and icon placement and lookup through a GTK icon theme. Each test works in its own TempDir, and
 * spec_for fixes the id, name and scheme so handler_text can build the expected text.
 */
#include "platform/gtk/desktop_entry.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gtk_fixtures/desktop_launch.h"
#include "gtk_fixtures/gtk_fixtures.h"
#include "platform/gtk/xdg_autostart.h"

namespace orvello::gtk {
namespace {

using orvello::gtk::testing::launched_argv;
using orvello::gtk::testing::read_file;
using orvello::gtk::testing::TempDir;
using orvello::gtk::testing::validate_desktop_entry;
using orvello::gtk::testing::write_argv_recorder;
using orvello::gtk::testing::write_file;

DesktopEntrySpec spec_for(std::string executable) {
  return DesktopEntrySpec{"com.orvello.installer", "Orvello", std::move(executable), "pimsey"};
}

// This is the exact text install_desktop_entry writes for the same spec, so comparing a file with
// it checks every byte.
std::string handler_text(std::string executable) {
  return desktop_entry_text(scheme_handler_entry(spec_for(std::move(executable))));
}

TEST(DesktopEntryTest, AnExecutableWithAPlainPathIsNamedAsItIs) {
  const std::string text = handler_text("/opt/orvello/orvello-launcher");
  // A path without reserved characters gets no quotes, and %u is the field code that
  // scheme_handler_entry sets.
  EXPECT_NE(text.find("\nExec=/opt/orvello/orvello-launcher %u\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/pimsey;\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=com.orvello.installer\n"), std::string::npos) << text;
}

// Both entries the launcher writes, for executables whose paths hold the characters that the Exec rules
// make special: the validator accepts each entry and GIO starts exactly that program from it.
TEST(DesktopEntryTest, EveryEntryStartsTheExecutableWhateverItsPathHolds) {
  TempDir dir;
  // The paths cover, in turn: spaces; double and single quotes; $, backticks and a backslash; a %
  // that sends the entry through /bin/sh; and all of them at once, including a literal %u.
  const std::string paths[] = {
      dir / "plain/orvello-launcher",
      dir / "a b/Orvello Launcher/run",
      dir / "it's \"quoted\"/x",
      dir / "$HOME/`id`/back\\slash",
      dir / "100%/x",
      dir / "Orvello Launcher $HOME \"q\" `id` back\\slash 100% %u a=b/orvello launcher",
  };
  for (const std::string& program : paths) {
    // The program at each path is created before launching, since GIO passes over an entry whose
    // program is missing.
    write_argv_recorder(program);
    struct Entry {
      const char* what;
      std::string text;
      std::vector<std::string> uris;
      std::vector<std::string> argv;
    };
    const Entry entries[] = {
        {"link handler", handler_text(program), {"pimsey://new?q=a b"}, {program, "pimsey://new?q=a b"}},
        {"start at login", XdgAutostart("com.orvello.installer", program).entry_text(), {}, {program}},
    };
    for (const Entry& e : entries) {
      SCOPED_TRACE(std::string(e.what) + ": " + program);
      // Both entries reuse one file name, each overwriting the one before.
      const std::string file = dir / "com.orvello.installer.desktop";
      write_file(file, e.text);
      EXPECT_EQ(validate_desktop_entry(file), (std::pair<int, std::string>{0, ""})) << e.text;
      EXPECT_NE(e.text.find("\nIcon=com.orvello.installer\n"), std::string::npos) << e.text;
      EXPECT_EQ(launched_argv(file, e.uris, dir / "argv"), e.argv) << e.text;
    }
  }
}

TEST(DesktopEntryTest, WritesTheEntryOnlyWhenMissingOrDifferent) {
  TempDir dir;
  const std::string data = dir / "data";
  const std::string config = dir / "config";
  const std::string entry = data + "/applications/com.orvello.installer.desktop";

  ASSERT_TRUE(install_desktop_entry(spec_for("/opt/a/launcher"), data, config).ok());
  ASSERT_EQ(read_file(entry), handler_text("/opt/a/launcher"));

  // Unchanged: the file is left alone. A write replaces the file by rename, so it would get a new inode.
  struct stat before {};
  ASSERT_EQ(stat(entry.c_str(), &before), 0);
  EXPECT_TRUE(install_desktop_entry(spec_for("/opt/a/launcher"), data, config).ok());
  struct stat after {};
  ASSERT_EQ(stat(entry.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // Moved executable: the entry follows it.
  ASSERT_TRUE(install_desktop_entry(spec_for("/opt/b/launcher"), data, config).ok());
  EXPECT_EQ(read_file(entry), handler_text("/opt/b/launcher"));
}

TEST(DesktopEntryTest, BecomesTheSchemesDefaultAndKeepsTheUsersOtherChoices) {
  TempDir dir;
  const std::string config = dir / "config";
  // The file holds a comment, another type's default, this scheme pointing at another entry, and a
  // second group. Only the scheme's key may change.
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
  // The trailing ; stays because the value is read as a plain string, not as a list.
  EXPECT_EQ(value("Added Associations", "image/png"), "viewer.desktop;");
  g_key_file_free(file);
  EXPECT_NE(read_file(config + "/mimeapps.list")->find("# chosen by the user"), std::string::npos);
}

TEST(DesktopEntryTest, AnUnwritableFolderIsReportedAsAnError) {
  TempDir dir;
  // A plain file at the data path makes creating data/applications fail. install_desktop_entry
  // returns that error before mimeapps.list is touched.
  write_file(dir / "data", "a file where the folder should be");
  Status installed = install_desktop_entry(spec_for("/opt/a/launcher"), dir / "data", dir / "config");
  EXPECT_FALSE(installed.ok());
}

std::string icon_file(const std::string& data_dir, const std::string& size) {
  return data_dir + "/icons/hicolor/" + size + "/apps/com.orvello.installer.png";
}

// The icon goes into the user's theme unless a system theme holds every size of it already.
TEST(DesktopEntryTest, InstallsTheIconUnlessASystemThemeHoldsIt) {
  // The contents are short texts rather than real pictures, since install_app_icon only copies
  // bytes.
  const std::vector<IconSize> sizes = {{"32x32", "small"}, {"128x128@2", "large"}};
  struct Case {
    const char* what;
    std::vector<std::string> system_sizes;  // the sizes a system theme holds
    bool user_copy;
  };
  const Case cases[] = {
      {"no system theme holds it", {}, true},
      {"a system theme holds one size", {"32x32"}, true},
      {"a system theme holds every size", {"32x32", "128x128@2"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string data_home = dir / "data";
    const std::string system = dir / "system";
    for (const std::string& size : c.system_sizes) write_file(icon_file(system, size), "system");
    // The first system dir holds nothing, so the check must go on to the second.
    ASSERT_TRUE(install_app_icon("com.orvello.installer", sizes, data_home, {dir / "other", system}).ok());
    for (const IconSize& size : sizes) {
      EXPECT_EQ(read_file(icon_file(data_home, size.theme_dir)),
                c.user_copy ? std::optional<std::string>(std::string(size.png)) : std::nullopt)
          << size.theme_dir;
    }
  }
}

TEST(DesktopEntryTest, TheUsersIconCopyIsRewrittenOnlyWhenItDiffers) {
  TempDir dir;
  const std::vector<IconSize> sizes = {{"32x32", "icon"}};
  const std::string file = icon_file(dir / "data", "32x32");
  ASSERT_TRUE(install_app_icon("com.orvello.installer", sizes, dir / "data", {}).ok());
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  ASSERT_TRUE(install_app_icon("com.orvello.installer", sizes, dir / "data", {}).ok());
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // A link where the icon should be is replaced, not followed.
  const std::string target = dir / "elsewhere.png";
  write_file(target, "icon");
  std::filesystem::remove(file);
  // The link's target holds the same text, but file_holds refuses links, so the rename puts a
  // regular file where the link was.
  std::filesystem::create_symlink(target, file);
  ASSERT_TRUE(install_app_icon("com.orvello.installer", sizes, dir / "data", {}).ok());
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_EQ(read_file(file), "icon");
}

// The launcher's icons, put into a user theme, are what the desktop's icon lookup finds at each size.
TEST(DesktopEntryTest, TheInstalledIconIsFoundByNameInTheIconTheme) {
  // GTK must be ready before an icon theme can be created.
  ASSERT_TRUE(testing::ensure_gtk());
  TempDir dir;
  ASSERT_TRUE(install_app_icon("com.orvello.installer", launcher_icon_sizes(), dir / "data", {}).ok());

  GtkIconTheme* theme = gtk_icon_theme_new();
  // hicolor's index.theme, which names the size folders, comes from the system's copy.
  const std::string user_icons = dir / "data/icons";
  const gchar* search[] = {user_icons.c_str(), "/usr/share/icons"};
  gtk_icon_theme_set_search_path(theme, search, 2);
  struct Case {
    int size;
    int scale;
    const char* theme_dir;
  };
  // 128 at scale 2 must resolve to the 128x128@2 folder, whose picture is 256 pixels on each side.
  for (const Case& c : {Case{32, 1, "32x32"}, Case{128, 1, "128x128"}, Case{128, 2, "128x128@2"}}) {
    SCOPED_TRACE(c.theme_dir);
    GtkIconInfo* info = gtk_icon_theme_lookup_icon_for_scale(theme, "com.orvello.installer", c.size, c.scale,
                                                             GTK_ICON_LOOKUP_FORCE_SIZE);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string(gtk_icon_info_get_filename(info)), icon_file(dir / "data", c.theme_dir));
    // Each file is a picture of the size its folder promises.
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(gtk_icon_info_get_filename(info), nullptr);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(picture), c.size * c.scale);
    EXPECT_EQ(gdk_pixbuf_get_height(picture), c.size * c.scale);
    g_object_unref(picture);
    g_object_unref(info);
  }
  g_object_unref(theme);
}

TEST(DesktopEntryTest, FindsTheRunningExecutable) {
  Result<std::string> path = running_executable_path();
  ASSERT_TRUE(path.ok()) << path.error();
  // The test binary's own name, read through /proc/self/exe, is absolute.
  EXPECT_EQ(std::filesystem::path(path.value()).filename(), "orvello_gtk_tests");
  EXPECT_TRUE(std::filesystem::path(path.value()).is_absolute());
}

}  // namespace
}  // namespace orvello::gtk
