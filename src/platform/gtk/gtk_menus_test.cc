/*
 * Exercises the GTK menu layer from two sides: the widget trees that build_gtk_menu, GtkAppMenuBar
 * and GtkTray produce are read back into MenuModel values and compared with ==, and the tray's
 * StatusNotifierItem and dbusmenu export are read and clicked over the session bus from a second
 * connection, as a panel host would. Every fixture collects activated ids in activated_ through
 * recorder(), so a test proves both what was chosen and that nothing else was. GtkMenusTest needs
 * a display; ExportedTrayMenuTest also needs a session bus. FakeWatcher stands in for a panel's
 * StatusNotifier watcher so the X11 status-icon fallback can be driven on and off.
 */
#include "platform/gtk/gtk_menus.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "gtk_fixtures/gtk_fixtures.h"
#include "platform/gtk/tray_icon_contrast.h"

namespace orvello::gtk {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Reads a built GTK menu back into the model it shows, so a tree compares with one ==.
MenuModel read_back(GtkWidget* shell) {
  // Recurses into each submenu, so the whole tree comes back in one MenuModel. An entry that is
  // neither a submenu nor a check item keeps MenuEntry's default kind, so plain items compare
  // equal without setting it.
  MenuModel out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    MenuEntry e;
    if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
      e = MenuEntry::separator();
    } else {
      GtkMenuItem* item = GTK_MENU_ITEM(w);
      const char* id = menu_item_id(w);
      // Submenu titles have no id, so they read back with an empty id.
      e.id = id ? id : "";
      e.text = gtk_menu_item_get_label(item);
      if (GtkWidget* sub = gtk_menu_item_get_submenu(item)) {
        e.kind = MenuEntry::Kind::Submenu;
        e.children = read_back(sub);
      } else if (GTK_IS_CHECK_MENU_ITEM(w)) {
        e.kind = MenuEntry::Kind::Check;
        e.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
      }
      // These two checks hold the header's promise of plain labels: no mnemonic underline and no
      // accelerator path on any item.
      EXPECT_FALSE(gtk_menu_item_get_use_underline(item)) << e.text;
      EXPECT_EQ(gtk_menu_item_get_accel_path(item), nullptr) << e.text;
    }
    // Read for separators too, so a separator's sensitivity is part of the compared model.
    e.enabled = gtk_widget_get_sensitive(w);
    EXPECT_TRUE(gtk_widget_get_visible(w)) << "menus are handed over shown";
    out.push_back(std::move(e));
  }
  g_list_free(children);
  return out;
}

// Depth-first in widget order; the loop stops at the first match, so a duplicate id deeper down or
// later is never reached. Returns nullptr when no item carries the id.
GtkWidget* find_item(GtkWidget* shell, const std::string& id) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l && !found; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    const char* item_id = menu_item_id(w);
    if (item_id && id == item_id) {
      found = w;
    } else if (GTK_IS_MENU_ITEM(w) && gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) {
      found = find_item(gtk_menu_item_get_submenu(GTK_MENU_ITEM(w)), id);
    }
  }
  g_list_free(children);
  return found;
}

// Mirrors the launcher's tray menu: disabled items, submenus two levels deep, and check items in
// several enabled/checked combinations. Index 3 is the "Settings" title, used below as a submenu
// to open. The underscores in "Open_Data _Directory" prove that no mnemonic handling eats them.
MenuModel launcher_like_menu() {
  return {
      MenuEntry::item("show_window", "Show"),
      MenuEntry::item("open", "Open in Browser", false),
      MenuEntry::item("start", "Starting...", false),
      MenuEntry::submenu("Settings",
                         {MenuEntry::check("autostart_toggle", "Launch at Startup", true, true),
                          MenuEntry::check("prevent_sleep_toggle", "Prevent Sleep While Running", false, false),
                          MenuEntry::submenu("Language", {MenuEntry::check("lang_en", "English", true, false),
                                                          MenuEntry::check("lang_zh", "中文", true, true)})}),
      MenuEntry::item("open_config_dir", "Open_Data _Directory"),
      MenuEntry::separator(),
      MenuEntry::item("quit", "Quit"),
  };
}

class GtkMenusTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so no test touches GTK without a display.
  void SetUp() override { ASSERT_TRUE(testing::ensure_gtk()) << "needs a display (run under xvfb-run)"; }
  // The callback captures this, so the menu or tray it is given must not outlive the fixture;
  // every one here is local to its test.
  MenuActivated recorder() {
    return [this](const std::string& id) { activated_.push_back(id); };
  }
  std::vector<std::string> activated_;
};

TEST_F(GtkMenusTest, BuiltMenuShowsTheModel) {
  // An empty model, a doubled separator, an empty submenu and a disabled unchecked check item are
  // the edge cases beside the launcher's menu.
  const std::vector<MenuModel> models = {
      {},
      launcher_like_menu(),
      {MenuEntry::item("a", "A"), MenuEntry::separator(), MenuEntry::separator(), MenuEntry::item("b", "B")},
      {MenuEntry::submenu("Empty", {}), MenuEntry::check("c", "Off and disabled", false, false)},
  };
  for (std::size_t i = 0; i < models.size(); ++i) {
    SCOPED_TRACE("model " + std::to_string(i));
    // build_gtk_menu returns a floating reference; sinking it gives the test an owned one, which
    // gtk_widget_destroy plus g_object_unref then release.
    GtkWidget* menu = g_object_ref_sink(build_gtk_menu(models[i], recorder()));
    EXPECT_EQ(read_back(menu), models[i]);
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }
  // Checked once after all models: setting the checked items' state while building must not reach
  // the recorder.
  EXPECT_TRUE(activated_.empty()) << "building, check states included, must not report a choice";
}

TEST_F(GtkMenusTest, ChoosingAnItemReportsItsIdAtAnyDepth) {
  GtkWidget* menu = g_object_ref_sink(build_gtk_menu(launcher_like_menu(), recorder()));
  // Covers the top level, a first-level check item and both checks of the second-level submenu.
  for (const std::string id : {"show_window", "autostart_toggle", "lang_zh", "lang_en", "quit"}) {
    SCOPED_TRACE(id);
    activated_.clear();
    GtkWidget* item = find_item(menu, id);
    ASSERT_NE(item, nullptr);
    // Emits the item's activate signal directly, without popping the menu up.
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    EXPECT_EQ(activated_, std::vector<std::string>{id});
  }
  // Opening a submenu is no choice.
  activated_.clear();
  GList* top = gtk_container_get_children(GTK_CONTAINER(menu));
  // Index 3 is the "Settings" submenu title of launcher_like_menu.
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(top, 3)));
  g_list_free(top);
  EXPECT_TRUE(activated_.empty());
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}

// The first set_entries is a full launcher menu; if refilling left any of its entries behind,
// read_back would not equal second.
TEST_F(GtkMenusTest, AppMenuBarHoldsExactlyTheLastEntries) {
  GtkAppMenuBar bar(recorder());
  const MenuModel first = launcher_like_menu();
  const MenuModel second = {MenuEntry::item("app_show_window", "显示"), MenuEntry::separator(),
                            MenuEntry::item("app_quit", "退出")};
  ASSERT_TRUE(bar.set_entries(first).ok());
  ASSERT_TRUE(bar.set_entries(second).ok());

  GList* top = gtk_container_get_children(GTK_CONTAINER(bar.widget()));
  // The bar holds exactly one title item, whatever the entries.
  ASSERT_EQ(g_list_length(top), 1u);
  GtkMenuItem* title = GTK_MENU_ITEM(top->data);
  g_list_free(top);
  EXPECT_STREQ(gtk_menu_item_get_label(title), "Orvello");
  GtkWidget* app_menu = gtk_menu_item_get_submenu(title);
  ASSERT_NE(app_menu, nullptr);
  EXPECT_EQ(read_back(app_menu), second);

  gtk_menu_item_activate(GTK_MENU_ITEM(find_item(app_menu, "app_quit")));
  EXPECT_EQ(activated_, std::vector<std::string>{"app_quit"});
}

// An image drawn like the launcher's template icon: black everywhere, a solid square of alpha in the
// middle.
std::string template_png(int size = 22) {
  // The image starts fully transparent. For size 22 the opaque square starts at 22/4 = 5 and is
  // 22/2 = 11 pixels wide; for 32 it starts at 8 and is 16 wide.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(pixbuf, 0x00000000);
  // The subpixbuf shares its parent's pixels, so filling it paints the middle of pixbuf; unreffing
  // it afterwards leaves those pixels in place.
  GdkPixbuf* glyph = gdk_pixbuf_new_subpixbuf(pixbuf, size / 4, size / 4, size / 2, size / 2);
  gdk_pixbuf_fill(glyph, 0x000000ff);
  g_object_unref(glyph);
  gchar* buffer = nullptr;
  gsize length = 0;
  // Errors are not checked; a failure would surface as an empty string.
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr);
  std::string png(buffer, length);
  g_free(buffer);
  g_object_unref(pixbuf);
  return png;
}

// Full paths of everything directly in dir, used to see whether a tray left anything behind.
std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().string());
  return names;
}

TEST_F(GtkMenusTest, TrayRefusesImagesThatDoNotDecode) {
  TempDir runtime;
  // With XDG_RUNTIME_DIR pointed at a fresh directory, the check at the end sees anything written
  // under it while the image is handled.
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  const std::string png = template_png();
  // An empty string, text, half of a valid PNG, and the start of a GIF: each must fail to decode.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"text", "not an image"},
      {"truncated png", png.substr(0, png.size() / 2)},
      {"gif", "GIF89a\x01\x00\x01\x00\x80\x00\x00"},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    GtkTray tray(recorder());
    Status s = tray.create("orvello-test", bytes, {MenuEntry::item("quit", "Quit")}, testing::session_bus());
    ASSERT_FALSE(s.ok());
    // rfind with position 0 is a prefix test: the error must begin with "Tray icon: ".
    EXPECT_EQ(s.error().rfind("Tray icon: ", 0), 0u) << s.error();
    // The failure comes from the prepare step, so the tray is never published.
    EXPECT_FALSE(tray.exists());
    EXPECT_TRUE(entries_of(runtime.path()).empty()) << "nothing written for a refused image";
  }
}

TEST_F(GtkMenusTest, TraySetMenuReplacesTheWholeMenu) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  GtkTray tray(recorder());
  // set_menu fails before prepare.
  EXPECT_FALSE(tray.set_menu({}).ok()) << "no icon yet";
  ASSERT_TRUE(tray.create("orvello-test", template_png(),
                          {MenuEntry::item("show_window", "Show"), MenuEntry::item("quit", "Quit")},
                          testing::session_bus())
                  .ok());
  // Kept only for comparing pointers: set_menu builds a new GtkMenu, so the held menu changes.
  GtkMenu* first = tray.menu();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(tray.set_menu(launcher_like_menu()).ok());
  EXPECT_NE(tray.menu(), first);
  EXPECT_EQ(read_back(GTK_WIDGET(tray.menu())), launcher_like_menu());
  // The new menu still reports through the callback given at construction.
  gtk_menu_item_activate(GTK_MENU_ITEM(find_item(GTK_WIDGET(tray.menu()), "lang_en")));
  EXPECT_EQ(activated_, std::vector<std::string>{"lang_en"});
}

}  // namespace
}  // namespace orvello::gtk

namespace orvello::gtk {
namespace {

// One call on `bus`, answered while the main loop runs (the tray's exported menu is served by it).
GVariant* call_pumped(GDBusConnection* bus, const char* dest, const std::string& path, const char* iface,
                      const char* method, GVariant* args) {
  // The reply lives on this frame; pump_until runs the main loop until the callback has filled it,
  // and the callback then writes into it.
  struct Reply {
    bool done = false;
    GVariant* value = nullptr;
  } reply;
  // The floating args variant is consumed by the call. With no GError, a failed call leaves value
  // as nullptr, which callers read as "no answer". The time-out is 5000 ms.
  g_dbus_connection_call(
      bus, dest, path.c_str(), iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reply*>(data);
        r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        r->done = true;
      },
      &reply);
  testing::pump_until([&] { return reply.done; });
  return reply.value;
}

// A dbusmenu layout node reduced to what a client sees: id, label, enabled, toggle state, children.
struct LayoutNode {
  // The dbusmenu item id, which is what an Event call must name.
  int id = 0;
  std::string label;
  bool enabled = true;
  // Set from the "toggle-state" property; a check item reads 1 when checked and 0 when not.
  int toggle = -1;  // -1 without a toggle
  std::vector<LayoutNode> children;
};

// Each node is (ia{sv}av): id, properties, and children each wrapped in a variant. A property that
// is missing keeps its default, so a separator reads with an empty label.
LayoutNode parse_layout(GVariant* node) {
  LayoutNode out;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &out.id, &props, &children);
  const gchar* label = nullptr;
  if (g_variant_lookup(props, "label", "&s", &label)) out.label = label;
  gboolean enabled = TRUE;
  if (g_variant_lookup(props, "enabled", "b", &enabled)) out.enabled = enabled;
  gint toggle = -1;
  if (g_variant_lookup(props, "toggle-state", "i", &toggle)) out.toggle = toggle;
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  GVariant* child = nullptr;
  // g_variant_iter_next hands out a new reference per child, released after recursing.
  while (g_variant_iter_next(&iter, "v", &child)) {
    out.children.push_back(parse_layout(child));
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return out;
}

// Depth-first, root included; returns the first node whose label matches or nullptr.
const LayoutNode* find_label(const LayoutNode& node, const std::string& label) {
  if (node.label == label) return &node;
  for (const auto& c : node.children) {
    if (const LayoutNode* f = find_label(c, label)) return f;
  }
  return nullptr;
}

// The tray's menu as a panel host sees it: com.canonical.dbusmenu on the session bus, read and clicked
// from a connection of its own.
class ExportedTrayMenuTest : public GtkMenusTest {
 protected:
  // The client is a connection separate from the tray's, so every call goes over the bus as from a
  // panel host, and owner_, the unique name of the tray's connection, is the destination.
  void SetUp() override {
    GtkMenusTest::SetUp();
    GDBusConnection* shared = testing::session_bus();
    ASSERT_NE(shared, nullptr) << "needs a session bus (run under dbus-run-session)";
    owner_ = g_dbus_connection_get_unique_name(shared);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    client_ = testing::connect_bus(address);
    g_free(address);
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    if (client_) g_object_unref(client_);
  }

  // Empty when the Get is not answered, for instance before the item object exists.
  std::string menu_path(const std::string& item_path) {
    GVariant* r = call_pumped(client_, owner_.c_str(), item_path, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    if (!r) return {};
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::string path = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    g_variant_unref(r);
    return path;
  }
  // Parent 0 is the root, depth -1 asks for all levels, and an empty property list asks for every
  // property.
  std::optional<LayoutNode> layout(const std::string& path) {
    GVariant* r = call_pumped(client_, owner_.c_str(), path, "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!r) return std::nullopt;
    guint revision = 0;
    GVariant* root = nullptr;
    // The revision is read but not used.
    g_variant_get(r, "(u@(ia{sv}av))", &revision, &root);
    LayoutNode node = parse_layout(root);
    g_variant_unref(root);
    g_variant_unref(r);
    return node;
  }
  // The exported menu of the item at `item_path` once it shows `items` entries at its top: its object path
  // and layout (the indicator exports itself once the main loop has run). Empty on time-out.
  std::pair<std::string, std::optional<LayoutNode>> exported_menu(const std::string& item_path, std::size_t items) {
    std::string path;
    // Two waits: first until the item answers with its Menu path, then until the layout at that
    // path has the expected number of top entries, since the export follows the GtkMenu after the
    // main loop has run.
    if (!testing::pump_until([&] {
          path = menu_path(item_path);
          return !path.empty();
        })) {
      return {};
    }
    std::optional<LayoutNode> root;
    testing::pump_until([&] {
      root = layout(path);
      return root && root->children.size() == items;
    });
    // Returns the path without a layout when only the second wait ran out, so the caller can tell
    // which step failed.
    if (!root || root->children.size() != items) return {path, std::nullopt};
    return {path, root};
  }
  // Sends a dbusmenu "clicked" Event with int32 0 as data and timestamp 0. True means the call was
  // answered, not that any item was chosen.
  bool click(const std::string& path, int id) {
    GVariant* r = call_pumped(client_, owner_.c_str(), path, "com.canonical.dbusmenu", "Event",
                              g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
    return r != nullptr;
  }

  std::string owner_;
  GDBusConnection* client_ = nullptr;
};

TEST_F(ExportedTrayMenuTest, PanelHostsSeeTheMenuAndClickItsItems) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  GtkTray tray(recorder());
  ASSERT_TRUE(tray.create("orvello-test-tray", template_png(), launcher_like_menu(), testing::session_bus()).ok());
  // The item names its object after the id, with "-" made "_".
  auto [path, root] = exported_menu("/StatusNotifierItem/orvello_test_tray", launcher_like_menu().size());
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(root);
  std::vector<std::string> labels;
  for (const auto& c : root->children) labels.push_back(c.label);
  // dbusmenu labels carry mnemonics, so a literal "_" goes out doubled and the host shows it as is.
  EXPECT_EQ(labels, (std::vector<std::string>{"Show", "Open in Browser", "Starting...", "Settings",
                                              "Open__Data __Directory", "", "Quit"}));
  const LayoutNode* zh = find_label(*root, "中文");
  ASSERT_NE(zh, nullptr);
  EXPECT_EQ(zh->toggle, 1);
  EXPECT_EQ(find_label(*root, "English")->toggle, 0);
  EXPECT_FALSE(find_label(*root, "Open in Browser")->enabled);

  struct Click {
    const char* label;
    std::vector<std::string> reported;
  };
  // The disabled item must report nothing, even when clicked over D-Bus.
  const Click clicks[] = {
      {"Show", {"show_window"}},
      {"中文", {"lang_zh"}},
      {"Open in Browser", {}},  // disabled
  };
  for (const auto& c : clicks) {
    SCOPED_TRACE(c.label);
    activated_.clear();
    ASSERT_TRUE(click(path, find_label(*root, c.label)->id));
    // Waits at most 300 ms for a report; for the disabled item the whole wait runs out and the
    // empty expectation is checked.
    testing::pump_until([&] { return !activated_.empty(); }, std::chrono::milliseconds(300));
    EXPECT_EQ(activated_, c.reported);
  }

  // After set_menu the host reads the new menu.
  ASSERT_TRUE(tray.set_menu({MenuEntry::item("show_window", "显示"), MenuEntry::item("quit", "退出")}).ok());
  // Waits until the host's view shows the new two-entry menu, then clicks its second entry by the
  // id it has in the new layout.
  ASSERT_TRUE(testing::pump_until([&] {
    root = layout(path);
    return root && root->children.size() == 2 && root->children[1].label == "退出";
  }));
  activated_.clear();
  ASSERT_TRUE(click(path, root->children[1].id));
  testing::pump_until([&] { return !activated_.empty(); }, std::chrono::seconds(2));
  EXPECT_EQ(activated_, std::vector<std::string>{"quit"});
}

// The status icon that the tray falls back to on X11 without a StatusNotifier watcher lives in a
// tray-icon toplevel of its own.
bool status_icon_shown() {
  // The widgets in the list are not referenced, so only the list is freed.
  GList* toplevels = gtk_window_list_toplevels();
  bool found = false;
  for (GList* l = toplevels; l && !found; l = l->next) found = g_str_equal(G_OBJECT_TYPE_NAME(l->data), "GtkTrayIcon");
  g_list_free(toplevels);
  return found;
}

// Between the two steps the tray has its pixmaps but nothing on the bus; the item then gets the last menu
// given, not the first.
TEST_F(ExportedTrayMenuTest, APreparedTrayShowsNothingUntilPublishedWithTheLastMenu) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  GtkTray tray(recorder());
  // publish fails before prepare.
  EXPECT_FALSE(tray.publish(testing::session_bus()).ok()) << "nothing prepared";
  ASSERT_TRUE(tray.prepare("orvello-test-two-steps", template_png(), {MenuEntry::item("quit", "Quit")}).ok());
  EXPECT_TRUE(tray.prepared());
  EXPECT_FALSE(tray.exists());
  // Prepared but unpublished: the tray holds no GtkMenu yet.
  EXPECT_EQ(tray.menu(), nullptr);
  // A second prepare fails even with the same id.
  EXPECT_FALSE(tray.prepare("orvello-test-two-steps", template_png(), {}).ok()) << "one icon per tray";
  ASSERT_TRUE(tray.set_menu({MenuEntry::item("show_window", "Show")}).ok());
  ASSERT_TRUE(tray.set_menu(launcher_like_menu()).ok());
  const std::string item = "/StatusNotifierItem/orvello_test_two_steps";
  // The predicate never holds, so the main loop runs the full 300 ms; anything the prepare step
  // had exported would have appeared by then.
  testing::pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(menu_path(item), "") << "no item on the bus before publish";

  ASSERT_TRUE(tray.publish(testing::session_bus()).ok());
  EXPECT_TRUE(tray.exists());
  ASSERT_NE(tray.menu(), nullptr);
  EXPECT_EQ(read_back(GTK_WIDGET(tray.menu())), launcher_like_menu());
  const auto [path, root] = exported_menu(item, launcher_like_menu().size());
  ASSERT_TRUE(root);
  // Seven entries starting with "Show" and ending with "Quit" match only launcher_like_menu, not
  // the one-item "Quit" menu given to prepare or the one-item "Show" menu set first.
  EXPECT_EQ(root->children.front().label, "Show");
  EXPECT_EQ(root->children.back().label, "Quit");
  // publish fails a second time.
  EXPECT_FALSE(tray.publish(testing::session_bus()).ok()) << "shown once";
  gtk_menu_item_activate(GTK_MENU_ITEM(find_item(GTK_WIDGET(tray.menu()), "lang_en")));
  EXPECT_EQ(activated_, std::vector<std::string>{"lang_en"});
}

// What a host reads of the item and calls on it: a menu titled with the product's name, the contrast
// copy as pixmaps, and every method of the interface answered. A host that asks the item to show its
// menu (Activate, ContextMenu) gets it popped up at the pointer on X11.
TEST_F(ExportedTrayMenuTest, TheItemIsAMenuTitledWithTheProductsName) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  GtkTray tray(recorder());
  ASSERT_TRUE(tray.create("orvello-test-item", template_png(32), launcher_like_menu(), testing::session_bus()).ok());
  const std::string item = tray.item_path();
  ASSERT_EQ(item, "/StatusNotifierItem/orvello_test_item");
  // Unwraps the (v) reply and returns the inner variant, which the caller must unref; nullptr when
  // the Get fails.
  auto property = [&](const char* name) -> GVariant* {
    GVariant* r = call_pumped(client_, owner_.c_str(), item, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!r) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
  };
  auto text = [&](const char* name) {
    GVariant* v = property(name);
    // "?" stands for a missing or non-string property, so such a property fails the comparison
    // with a visible value.
    std::string out = v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "?";
    if (v) g_variant_unref(v);
    return out;
  };
  EXPECT_EQ(text("Title"), "Orvello");
  EXPECT_EQ(text("Id"), "orvello-test-item");
  EXPECT_EQ(text("Category"), "ApplicationStatus");
  EXPECT_EQ(text("Status"), "Active");
  EXPECT_EQ(text("IconName"), "") << "hosts draw the pixmaps, not a themed icon of the same name";
  GVariant* is_menu = property("ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_TRUE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);
  EXPECT_EQ(menu_path(item), item + "/Menu");

  GVariant* tooltip = property("ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const gchar* tooltip_title = nullptr;
  // The ToolTip property is (sa(iiay)ss): icon name, pixmaps, title, description; child 2 is the
  // title.
  g_variant_get_child(tooltip, 2, "&s", &tooltip_title);
  EXPECT_STREQ(tooltip_title, "Orvello");
  g_variant_unref(tooltip);

  // The contrast copy at each size up to the template's, ARGB32, as contrast_tray_pixmaps makes it.
  GVariant* pixmaps = property("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  // The expected pixmaps come from the same function and size list, so the count and each width,
  // height and byte string must match exactly.
  const auto expected = contrast_tray_pixmaps(template_png(32), {16, 22, 24, 32, 48, 64}).value();
  ASSERT_EQ(g_variant_n_children(pixmaps), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    gint w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, i, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    // Element size 1, so n is the byte length of the ARGB data.
    const char* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &n, 1));
    EXPECT_EQ(w, expected[i].width);
    EXPECT_EQ(h, expected[i].height);
    EXPECT_EQ(std::string(data, n), expected[i].argb);
    g_variant_unref(bytes);
  }
  g_variant_unref(pixmaps);

  struct Call {
    const char* method;
    GVariant* args;
    bool pops_up;
  };
  // The argument variants are floating and consumed by the calls below. SecondaryActivate and
  // Scroll must be answered without opening the menu.
  const Call calls[] = {
      {"SecondaryActivate", g_variant_new("(ii)", 10, 10), false},
      {"Scroll", g_variant_new("(is)", 1, "vertical"), false},
      {"Activate", g_variant_new("(ii)", 10, 10), true},
      {"ContextMenu", g_variant_new("(ii)", 10, 10), true},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.method);
    GVariant* r = call_pumped(client_, owner_.c_str(), item, "org.kde.StatusNotifierItem", c.method, c.args);
    ASSERT_NE(r, nullptr) << "answered with an error";
    g_variant_unref(r);
    GtkWidget* menu = GTK_WIDGET(tray.menu());
    if (c.pops_up) {
      // Mapped means popped up. It is popped down again and the loop runs 300 ms before checking,
      // so the next call starts with the menu closed.
      EXPECT_TRUE(testing::pump_until([&] { return gtk_widget_get_mapped(menu); })) << "the menu pops up";
      gtk_menu_popdown(GTK_MENU(menu));
      testing::pump_until([] { return false; }, std::chrono::milliseconds(300));
      EXPECT_FALSE(gtk_widget_get_mapped(menu));
    } else {
      // Gives a popup 200 ms to appear before checking that none did.
      testing::pump_until([] { return false; }, std::chrono::milliseconds(200));
      EXPECT_FALSE(gtk_widget_get_mapped(menu));
    }
  }
  // None of the four calls reached the recorder.
  EXPECT_TRUE(activated_.empty()) << "a click on the icon chooses nothing";
}

// A StatusNotifier watcher of the test's own on its own connection: it serves RegisterStatusNotifierItem
// and RegisteredStatusNotifierItems as panel hosts do, and records the registrations. IsStatusNotifierHost-
// Registered answers `host`: a watcher without a host has nobody who draws its items.
class FakeWatcher {
 public:
  // The watcher lives on client_, so the tray sees a watcher owned by another connection, as with
  // a real panel.
  explicit FakeWatcher(GDBusConnection* bus, bool host = true) : bus_(bus), host_(host) {
    static const char xml[] = R"(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      <property name="ProtocolVersion" type="i" access="read"/>
    </interface></node>)";
    node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    // Method calls and property reads only; the properties are read-only.
    static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
    // No name callbacks are kept; the test learns of the tray only through the registrations
    // recorded in on_method.
    owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
  }
  ~FakeWatcher() {
    // Releasing the name here makes the watcher leave the bus when it goes out of scope, which the
    // fallback test relies on.
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_node_info_unref(node_);
  }
  std::vector<std::string> registered;

 private:
  // Only RegisterStatusNotifierItem is declared, so every call here is one. The record is the
  // sender's unique name followed by the service argument; a tray that passes its item path is
  // recorded as owner_ + item_path.
  static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) noexcept {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    static_cast<FakeWatcher*>(data)->registered.push_back(std::string(sender) + service);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  // Any property other than the two named ones is RegisteredStatusNotifierItems, the recorded
  // registrations as a string array.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer data) noexcept {
    auto* self = static_cast<FakeWatcher*>(data);
    if (g_str_equal(name, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(self->host_);
    if (g_str_equal(name, "ProtocolVersion")) return g_variant_new_int32(0);
    std::vector<const gchar*> items;
    for (const auto& r : self->registered) items.push_back(r.c_str());
    // g_variant_new_strv copies the strings, so the c_str pointers need only live through this
    // call; no registrations give an empty array.
    return g_variant_new_strv(items.data(), static_cast<gssize>(items.size()));
  }
  GDBusConnection* bus_;
  bool host_;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
};

// On X11 the tray falls back to a status icon while no StatusNotifier watcher is on the bus (there is
// none on the test bus), registers its item with one that appears and hides the status icon then, and
// shows it again when the watcher goes; the status icon goes with the tray.
TEST_F(ExportedTrayMenuTest, StatusIconOnX11OnlyWhileNoWatcherIsOnTheBus) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  // A status icon left by an earlier test would make the first wait pass without this tray.
  ASSERT_FALSE(status_icon_shown());
  {
    GtkTray tray(recorder());
    ASSERT_TRUE(tray.create("orvello-test-fallback", template_png(), launcher_like_menu(), testing::session_bus()).ok());
    // The test bus has no watcher at first, so the tray must fall back to the status icon.
    ASSERT_TRUE(testing::pump_until(status_icon_shown)) << "no fallback to a status icon";
    EXPECT_TRUE(tray.status_icon_shown());
    EXPECT_FALSE(tray.shown()) << "no XEmbed tray embeds the status icon";
    {
      FakeWatcher watcher(client_);
      ASSERT_TRUE(testing::pump_until([&] { return !watcher.registered.empty(); })) << "the item registers";
      EXPECT_EQ(watcher.registered.front(), owner_ + tray.item_path());
      EXPECT_TRUE(testing::pump_until([] { return !status_icon_shown(); })) << "the status icon gives way";
      EXPECT_FALSE(tray.status_icon_shown());
      EXPECT_TRUE(testing::pump_until([&] { return tray.shown(); })) << "registered with a watcher that has a host";
      // Listed at the first check, the item does not register a second time.
      testing::pump_until([] { return false; }, std::chrono::milliseconds(1200));
      EXPECT_EQ(watcher.registered.size(), 1u);
    }
    EXPECT_TRUE(testing::pump_until(status_icon_shown)) << "the status icon is back when the watcher goes";
    EXPECT_FALSE(tray.shown());
  }
  // Destroying the tray at the end of its scope must also take the status icon down.
  EXPECT_TRUE(testing::pump_until([&] { return !status_icon_shown(); })) << "the status icon goes with the tray";
}

// By the display's type name, as the tray itself tells X11: gdkx.h brings Xlib's macros.
bool on_x11() { return g_str_equal(G_OBJECT_TYPE_NAME(gdk_display_get_default()), "GdkX11Display"); }

// What the tray shows, and says it shows, where a StatusNotifier watcher has no host: its item sits with
// a watcher nobody draws from, so an XEmbed tray gets the status icon, and the icon counts as shown while
// that tray embeds it.
TEST_F(ExportedTrayMenuTest, AWatcherWithoutAHostLeavesTheIconToTheXEmbedTray) {
  // Status icons need an X11 display.
  if (!on_x11()) GTEST_SKIP() << "an X11 display only";
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  // trayer: an XEmbed tray of the X screen, which embeds status icons.
  testing::ChildProcess xembed({"trayer", "--edge", "bottom", "--align", "right", "--height", "26"});
  ASSERT_TRUE(xembed.started()) << "trayer is not installed (scripts/setup.sh installs it)";
  // host false: the watcher reports that no host is registered, so no panel draws the item.
  FakeWatcher watcher(client_, /*host=*/false);
  std::vector<bool> changes;
  GtkTray tray(recorder(), [&](bool shown) { changes.push_back(shown); });
  ASSERT_TRUE(tray.create("orvello-test-hostless", template_png(), launcher_like_menu(), testing::session_bus()).ok());
  ASSERT_TRUE(testing::pump_until([&] { return !watcher.registered.empty(); })) << "the item registers all the same";
  EXPECT_TRUE(testing::pump_until([&] { return tray.status_icon_shown(); })) << "the status icon stands in";
  // Up to 30 s for trayer to start and embed the icon.
  EXPECT_TRUE(testing::pump_until([&] { return tray.shown(); }, std::chrono::seconds(30))) << "trayer embeds it";
  xembed.stop();
  EXPECT_TRUE(testing::pump_until([&] { return !tray.shown(); })) << "the XEmbed tray is gone";
  EXPECT_TRUE(tray.status_icon_shown());
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

// A tray that is not on a panel says so: before it is published, without a bus, and when its item cannot
// be put on the bus (its path is taken), where the X11 status icon stands in with the tray's menu.
TEST_F(ExportedTrayMenuTest, ATrayNotOnAPanelSaysSoAndFallsBackToTheStatusIcon) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  // Whether the status icon is expected at all depends on the display type.
  const bool x11 = on_x11();
  // A watcher with a host is on the bus through all three blocks, so each "not shown" comes from
  // the tray's own state, not from a missing watcher.
  FakeWatcher watcher(client_);
  {
    GtkTray tray(recorder());
    ASSERT_TRUE(tray.prepare("orvello-test-unpublished", template_png(), launcher_like_menu()).ok());
    testing::pump_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(tray.shown()) << "prepared, not published";
  }
  {
    SCOPED_TRACE("no bus");
    GtkTray tray(recorder());
    // create succeeds without a bus; only the status icon can show, and only on X11.
    ASSERT_TRUE(tray.create("orvello-test-no-bus", template_png(), launcher_like_menu(), nullptr).ok());
    EXPECT_EQ(tray.item_path(), "");
    EXPECT_EQ(tray.status_icon_shown(), x11);
    testing::pump_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(tray.shown()) << "no XEmbed tray either";
  }
  {
    SCOPED_TRACE("the item's path is taken");
    // An empty StatusNotifierItem interface registered on the tray's own connection at the path
    // the tray will derive from "orvello-test-taken", so the tray's registration of the same
    // interface at that path fails.
    static const char xml[] = "<node><interface name='org.kde.StatusNotifierItem'/></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {nullptr, nullptr, nullptr, {}};
    const guint taken = g_dbus_connection_register_object(testing::session_bus(), "/StatusNotifierItem/orvello_test_taken",
                                                          node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    ASSERT_NE(taken, 0u);
    GtkTray tray(recorder());
    // create reports the failed item registration yet leaves the tray published with its menu, as
    // the status icon alone.
    EXPECT_FALSE(tray.create("orvello-test-taken", template_png(), launcher_like_menu(), testing::session_bus()).ok());
    EXPECT_TRUE(tray.exists()) << "published without its item";
    ASSERT_NE(tray.menu(), nullptr);
    EXPECT_EQ(read_back(GTK_WIDGET(tray.menu())), launcher_like_menu());
    testing::pump_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_TRUE(watcher.registered.empty()) << "nothing registered";
    EXPECT_FALSE(tray.shown()) << "the watcher's host does not show an item that is not there";
    EXPECT_EQ(tray.status_icon_shown(), x11) << "the status icon stands in on X11";
    // Frees the path and node info after the tray has been checked.
    g_dbus_connection_unregister_object(testing::session_bus(), taken);
    g_dbus_node_info_unref(node);
  }
}

}  // namespace
}  // namespace orvello::gtk
