/*
 * Tests GtkShell's menu revisions under a live GTK display: an update whose revision is below the
 * one already shown returns Ok but leaves the menu as it is. Helpers read the built GTK menus back
 * as label lists, so the checks compare what is shown rather than the model passed in.
 */
#include "platform/gtk/gtk_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gtk_fixtures/gtk_fixtures.h"
#include "lib/page_assets.h"

namespace orvello::gtk {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Collects the labels of a menu shell's items in child order and leaves out separators, so a
// one-entry model reads back as one label.
std::vector<std::string> labels_of(GtkWidget* menu_shell) {
  std::vector<std::string> labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_shell));
  for (GList* l = children; l; l = l->next) {
    if (GTK_IS_MENU_ITEM(l->data) && !GTK_IS_SEPARATOR_MENU_ITEM(l->data)) {
      labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)));
    }
  }
  g_list_free(children);
  return labels;
}

// The entries of the menu bar's first submenu.
std::vector<std::string> app_menu_labels(GtkAppMenuBar& bar) {
  // The application menu is the submenu of the bar's first top-level item. An empty bar, or a
  // first item without a submenu, reads as no entries.
  GList* top = gtk_container_get_children(GTK_CONTAINER(bar.widget()));
  GtkWidget* submenu = top ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(top->data)) : nullptr;
  g_list_free(top);
  return submenu ? labels_of(submenu) : std::vector<std::string>{};
}

MenuModel menu_named(const std::string& label) { return {MenuEntry::item("show_window", label)}; }

class GtkShellTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing::ensure_gtk()) << "needs a display (run under xvfb-run)"; }
};

// Two rebuilds read the state in one order and reach the main thread in the other: the menu of the later
// reading stays, for the application menu and for the tray (before and after its indicator is made),
// also when the older one comes from a worker.
TEST_F(GtkShellTest, AMenuOfAnOlderReadingNeverReplacesANewerOne) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  // With no GtkApplication, on_publish_tray finds no app_ and hands the tray a null bus.
  GtkShell shell(nullptr, [](const std::string&) {});

  ASSERT_TRUE(shell.set_app_menu(menu_named("five"), 5).ok());
  // Revision 3 is below the 5 already shown, so the call still succeeds and the bar keeps "five".
  ASSERT_TRUE(shell.set_app_menu(menu_named("three"), 3).ok());
  EXPECT_EQ(app_menu_labels(shell.menu_bar()), std::vector<std::string>{"five"});
  Status from_worker = make_error("not run");
  std::atomic<bool> worker_done{false};
  std::thread worker([&] {
    from_worker = shell.set_app_menu(menu_named("four"), 4);
    worker_done.store(true);
  });
  // set_app_menu waits for the main thread, which is this one. Pumping the loop here lets the
  // worker's request run, and since 4 < 5 the bar still shows "five".
  const bool served = testing::pump_until([&] { return worker_done.load(); });
  worker.join();
  ASSERT_TRUE(served);
  EXPECT_TRUE(from_worker.ok()) << from_worker.error();
  EXPECT_EQ(app_menu_labels(shell.menu_bar()), std::vector<std::string>{"five"});
  ASSERT_TRUE(shell.set_app_menu(menu_named("six"), 6).ok());
  EXPECT_EQ(app_menu_labels(shell.menu_bar()), std::vector<std::string>{"six"});

  EXPECT_FALSE(shell.set_tray_menu(menu_named("none"), 1).ok()) << "no tray yet";
  ASSERT_TRUE(shell.create_tray("orvello-test-shell", tray_icon_png(), menu_named("first")).ok());
  ASSERT_TRUE(shell.set_tray_menu(menu_named("eight"), 8).ok());
  ASSERT_TRUE(shell.set_tray_menu(menu_named("seven"), 7).ok());
  // The indicator is made only when the delayed publish timer fires, so the loop is pumped until
  // then. Revision 8, set before the indicator existed, must be the menu it shows.
  ASSERT_TRUE(testing::pump_until([&] { return shell.tray().exists(); })) << "the indicator is made";
  ASSERT_NE(shell.tray().menu(), nullptr);
  EXPECT_EQ(labels_of(GTK_WIDGET(shell.tray().menu())), std::vector<std::string>{"eight"});
  ASSERT_TRUE(shell.set_tray_menu(menu_named("two"), 2).ok());
  EXPECT_EQ(labels_of(GTK_WIDGET(shell.tray().menu())), std::vector<std::string>{"eight"});
  ASSERT_TRUE(shell.set_tray_menu(menu_named("nine"), 9).ok());
  EXPECT_EQ(labels_of(GTK_WIDGET(shell.tray().menu())), std::vector<std::string>{"nine"});
}

}  // namespace
}  // namespace orvello::gtk
