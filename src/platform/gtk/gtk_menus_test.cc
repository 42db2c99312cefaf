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
      e.id = id ? id : "";
      e.text = gtk_menu_item_get_label(item);
      if (GtkWidget* sub = gtk_menu_item_get_submenu(item)) {
        e.kind = MenuEntry::Kind::Submenu;
        e.children = read_back(sub);
      } else if (GTK_IS_CHECK_MENU_ITEM(w)) {
        e.kind = MenuEntry::Kind::Check;
        e.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
      }
      EXPECT_FALSE(gtk_menu_item_get_use_underline(item)) << e.text;
      EXPECT_EQ(gtk_menu_item_get_accel_path(item), nullptr) << e.text;
    }
    e.enabled = gtk_widget_get_sensitive(w);
    EXPECT_TRUE(gtk_widget_get_visible(w)) << "menus are handed over shown";
    out.push_back(std::move(e));
  }
  g_list_free(children);
  return out;
}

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
  void SetUp() override { ASSERT_TRUE(testing::ensure_gtk()) << "needs a display (run under xvfb-run)"; }
  MenuActivated recorder() {
    return [this](const std::string& id) { activated_.push_back(id); };
  }
  std::vector<std::string> activated_;
};

TEST_F(GtkMenusTest, BuiltMenuShowsTheModel) {
  const std::vector<MenuModel> models = {
      {},
      launcher_like_menu(),
      {MenuEntry::item("a", "A"), MenuEntry::separator(), MenuEntry::separator(), MenuEntry::item("b", "B")},
      {MenuEntry::submenu("Empty", {}), MenuEntry::check("c", "Off and disabled", false, false)},
  };
  for (std::size_t i = 0; i < models.size(); ++i) {
    SCOPED_TRACE("model " + std::to_string(i));
    GtkWidget* menu = g_object_ref_sink(build_gtk_menu(models[i], recorder()));
    EXPECT_EQ(read_back(menu), models[i]);
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }
  EXPECT_TRUE(activated_.empty()) << "building, check states included, must not report a choice";
}

TEST_F(GtkMenusTest, ChoosingAnItemReportsItsIdAtAnyDepth) {
  GtkWidget* menu = g_object_ref_sink(build_gtk_menu(launcher_like_menu(), recorder()));
  for (const std::string id : {"show_window", "autostart_toggle", "lang_zh", "lang_en", "quit"}) {
    SCOPED_TRACE(id);
    activated_.clear();
    GtkWidget* item = find_item(menu, id);
    ASSERT_NE(item, nullptr);
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    EXPECT_EQ(activated_, std::vector<std::string>{id});
  }
  // Opening a submenu is no choice.
  activated_.clear();
  GList* top = gtk_container_get_children(GTK_CONTAINER(menu));
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(top, 3)));
  g_list_free(top);
  EXPECT_TRUE(activated_.empty());
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}

TEST_F(GtkMenusTest, AppMenuBarHoldsExactlyTheLastEntries) {
  GtkAppMenuBar bar(recorder());
  const MenuModel first = launcher_like_menu();
  const MenuModel second = {MenuEntry::item("app_show_window", "显示"), MenuEntry::separator(),
                            MenuEntry::item("app_quit", "退出")};
  ASSERT_TRUE(bar.set_entries(first).ok());
  ASSERT_TRUE(bar.set_entries(second).ok());

  GList* top = gtk_container_get_children(GTK_CONTAINER(bar.widget()));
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
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(pixbuf, 0x00000000);
  GdkPixbuf* glyph = gdk_pixbuf_new_subpixbuf(pixbuf, size / 4, size / 4, size / 2, size / 2);
  gdk_pixbuf_fill(glyph, 0x000000ff);
  g_object_unref(glyph);
  gchar* buffer = nullptr;
  gsize length = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr);
  std::string png(buffer, length);
  g_free(buffer);
  g_object_unref(pixbuf);
  return png;
}

std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().string());
  return names;
}

TEST_F(GtkMenusTest, TrayRefusesImagesThatDoNotDecode) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  const std::string png = template_png();
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"text", "not an image"},
      {"truncated png", png.substr(0, png.size() / 2)},
      {"gif", "GIF89a\x01\x00\x01\x00\x80\x00\x00"},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    GtkTray tray(recorder());
    Status s = tray.create("orvello-test", bytes, {MenuEntry::item("quit", "Quit")});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().rfind("Tray icon: ", 0), 0u) << s.error();
    EXPECT_FALSE(tray.exists());
    EXPECT_TRUE(entries_of(runtime.path()).empty()) << "nothing written for a refused image";
  }
}

TEST_F(GtkMenusTest, TrayIconLivesInAPrivateFolderThatGoesWithIt) {
  TempDir runtime;
  for (const bool with_runtime_dir : {true, false}) {
    SCOPED_TRACE(with_runtime_dir ? "XDG_RUNTIME_DIR set" : "XDG_RUNTIME_DIR unset");
    ScopedEnv env("XDG_RUNTIME_DIR", with_runtime_dir ? std::optional(runtime.path()) : std::nullopt);
    std::string dir;
    {
      GtkTray tray(recorder());
      Status s = tray.create("orvello-test", template_png(), {MenuEntry::item("quit", "Quit")});
      ASSERT_TRUE(s.ok()) << s.error();
      ASSERT_TRUE(tray.exists());
      dir = tray.icon_dir();
      const std::string parent = with_runtime_dir ? runtime.path() : g_get_tmp_dir();
      EXPECT_EQ(std::filesystem::path(dir).parent_path(), std::filesystem::path(parent));
      struct stat st {};
      ASSERT_EQ(stat(dir.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      EXPECT_EQ(st.st_uid, getuid());
      const std::string name = GtkTray::icon_name();
      EXPECT_EQ(testing::read_file(dir + "/hicolor/symbolic/apps/" + name + ".symbolic.png"), template_png());
      const std::string contrast = contrast_tray_icon(template_png()).value();
      EXPECT_EQ(testing::read_file(dir + "/hicolor/scalable/apps/" + name + "-panel.png"), contrast);
      EXPECT_EQ(testing::read_file(dir + "/" + name + ".png"), contrast);
      EXPECT_FALSE(tray.create("orvello-test", template_png(), {}).ok()) << "one icon per tray";
    }
    EXPECT_FALSE(std::filesystem::exists(dir));
  }
}

// GTK's icon lookup, which the panel hosts built on it share, paints the template in the colour asked
// for, so white on a dark panel and black on a light one.
TEST_F(GtkMenusTest, TrayIconIsRecolouredByTheIconTheme) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  GtkTray tray(recorder());
  ASSERT_TRUE(tray.create("orvello-test", template_png(), {}).ok());

  // A theme of the system's folders and the tray's, and one of the tray's folder alone (GNOME Shell's
  // AppIndicator extension looks an item's icon up so).
  for (const bool alone : {false, true}) {
    SCOPED_TRACE(alone ? "the tray's folder alone" : "with the system's folders");
    GtkIconTheme* theme = gtk_icon_theme_new();
    if (alone) {
      const std::string dir = tray.icon_dir();
      const gchar* paths[] = {dir.c_str()};
      gtk_icon_theme_set_search_path(theme, paths, 1);
    } else {
      gtk_icon_theme_append_search_path(theme, tray.icon_dir().c_str());
    }
    for (const GdkRGBA& colour : {GdkRGBA{1, 1, 1, 1}, GdkRGBA{0.2, 0.4, 0.6, 1}}) {
      GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, GtkTray::icon_name().c_str(), 22, GtkIconLookupFlags(0));
      ASSERT_NE(info, nullptr);
      gboolean was_symbolic = FALSE;
      GdkPixbuf* pixbuf = gtk_icon_info_load_symbolic(info, &colour, nullptr, nullptr, nullptr, &was_symbolic, nullptr);
      ASSERT_NE(pixbuf, nullptr);
      EXPECT_TRUE(was_symbolic);
      const int w = gdk_pixbuf_get_width(pixbuf);
      const guchar* centre = gdk_pixbuf_get_pixels(pixbuf) + (w / 2) * gdk_pixbuf_get_rowstride(pixbuf) + (w / 2) * 4;
      const guchar* corner = gdk_pixbuf_get_pixels(pixbuf);
      EXPECT_NEAR(centre[0], colour.red * 255, 1);
      EXPECT_NEAR(centre[1], colour.green * 255, 1);
      EXPECT_NEAR(centre[2], colour.blue * 255, 1);
      EXPECT_EQ(centre[3], 255);
      EXPECT_EQ(corner[3], 0);
      g_object_unref(pixbuf);
      g_object_unref(info);
    }
    g_object_unref(theme);
  }
}

// A host that loads icons through GTK's theme without recolouring them prefers the "-panel" name when
// the theme has it (the indicator's own fallback does the same): that is the contrast copy, drawn as it is.
TEST_F(GtkMenusTest, TrayPanelIconIsTheContrastCopyDrawnAsItIs) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  GtkTray tray(recorder());
  ASSERT_TRUE(tray.create("orvello-test", template_png(), {}).ok());

  // gtk-sni-tray's theme: the item's path first, then the default theme's.
  GtkIconTheme* theme = gtk_icon_theme_new();
  gtk_icon_theme_prepend_search_path(theme, tray.icon_dir().c_str());
  const std::string panel = GtkTray::icon_name() + "-panel";
  ASSERT_TRUE(gtk_icon_theme_has_icon(theme, panel.c_str()));
  GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, panel.c_str(), 22, GTK_ICON_LOOKUP_GENERIC_FALLBACK);
  ASSERT_NE(info, nullptr);
  EXPECT_FALSE(gtk_icon_info_is_symbolic(info));
  EXPECT_EQ(testing::read_file(gtk_icon_info_get_filename(info)), contrast_tray_icon(template_png()).value());
  g_object_unref(info);
  g_object_unref(theme);
}

TEST_F(GtkMenusTest, TraySetMenuReplacesTheWholeMenu) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  GtkTray tray(recorder());
  EXPECT_FALSE(tray.set_menu({}).ok()) << "no icon yet";
  ASSERT_TRUE(tray.create("orvello-test", template_png(), {MenuEntry::item("show_window", "Show"),
                                                           MenuEntry::item("quit", "Quit")}).ok());
  GtkMenu* first = tray.menu();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(tray.set_menu(launcher_like_menu()).ok());
  EXPECT_NE(tray.menu(), first);
  EXPECT_EQ(read_back(GTK_WIDGET(tray.menu())), launcher_like_menu());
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
  struct Reply {
    bool done = false;
    GVariant* value = nullptr;
  } reply;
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
  int id = 0;
  std::string label;
  bool enabled = true;
  int toggle = -1;  // -1 without a toggle
  std::vector<LayoutNode> children;
};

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
  while (g_variant_iter_next(&iter, "v", &child)) {
    out.children.push_back(parse_layout(child));
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return out;
}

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
  std::optional<LayoutNode> layout(const std::string& path) {
    GVariant* r = call_pumped(client_, owner_.c_str(), path, "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!r) return std::nullopt;
    guint revision = 0;
    GVariant* root = nullptr;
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
    if (!root || root->children.size() != items) return {path, std::nullopt};
    return {path, root};
  }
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
  ASSERT_TRUE(tray.create("orvello-test-tray", template_png(), launcher_like_menu()).ok());
  // The indicator names its object after the id, with "-" made "_".
  auto [path, root] = exported_menu("/org/ayatana/NotificationItem/orvello_test_tray", launcher_like_menu().size());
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
  const Click clicks[] = {
      {"Show", {"show_window"}},
      {"中文", {"lang_zh"}},
      {"Open in Browser", {}},  // disabled
  };
  for (const auto& c : clicks) {
    SCOPED_TRACE(c.label);
    activated_.clear();
    ASSERT_TRUE(click(path, find_label(*root, c.label)->id));
    testing::pump_until([&] { return !activated_.empty(); }, std::chrono::milliseconds(300));
    EXPECT_EQ(activated_, c.reported);
  }

  // After set_menu the host reads the new menu.
  ASSERT_TRUE(tray.set_menu({MenuEntry::item("show_window", "显示"), MenuEntry::item("quit", "退出")}).ok());
  ASSERT_TRUE(testing::pump_until([&] {
    root = layout(path);
    return root && root->children.size() == 2 && root->children[1].label == "退出";
  }));
  activated_.clear();
  ASSERT_TRUE(click(path, root->children[1].id));
  testing::pump_until([&] { return !activated_.empty(); }, std::chrono::seconds(2));
  EXPECT_EQ(activated_, std::vector<std::string>{"quit"});
}

// How often the default icon theme, the one the indicator's status-icon fallback uses, searches `dir`.
int default_theme_holds(const std::string& dir) {
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &paths, &count);
  int found = 0;
  for (gint i = 0; i < count; ++i) found += dir == paths[i] ? 1 : 0;
  g_strfreev(paths);
  return found;
}

// The status icon that the indicator falls back to without a StatusNotifier watcher (there is none on
// the test bus) lives in a tray-icon toplevel of its own.
bool status_icon_shown() {
  GList* toplevels = gtk_window_list_toplevels();
  bool found = false;
  for (GList* l = toplevels; l && !found; l = l->next) found = g_str_equal(G_OBJECT_TYPE_NAME(l->data), "GtkTrayIcon");
  g_list_free(toplevels);
  return found;
}

// Between the two steps the tray has its folder but nothing on the bus, and the default theme is left as
// it was (adding a folder makes GTK load the whole theme again on its next look-up); the indicator then
// gets the last menu given, not the first.
TEST_F(ExportedTrayMenuTest, APreparedTrayShowsNothingUntilPublishedWithTheLastMenu) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  GtkTray tray(recorder());
  EXPECT_FALSE(tray.publish().ok()) << "nothing prepared";
  ASSERT_TRUE(tray.prepare("orvello-test-two-steps", template_png(), {MenuEntry::item("quit", "Quit")}).ok());
  EXPECT_TRUE(tray.prepared());
  EXPECT_FALSE(tray.exists());
  EXPECT_EQ(tray.menu(), nullptr);
  EXPECT_EQ(default_theme_holds(tray.icon_dir()), 0);
  EXPECT_FALSE(tray.prepare("orvello-test-two-steps", template_png(), {}).ok()) << "one icon per tray";
  ASSERT_TRUE(tray.set_menu({MenuEntry::item("show_window", "Show")}).ok());
  ASSERT_TRUE(tray.set_menu(launcher_like_menu()).ok());
  const std::string item = "/org/ayatana/NotificationItem/orvello_test_two_steps";
  testing::pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(menu_path(item), "") << "no item on the bus before publish";

  ASSERT_TRUE(tray.publish().ok());
  EXPECT_TRUE(tray.exists());
  EXPECT_EQ(default_theme_holds(tray.icon_dir()), 1);
  ASSERT_NE(tray.menu(), nullptr);
  EXPECT_EQ(read_back(GTK_WIDGET(tray.menu())), launcher_like_menu());
  const auto [path, root] = exported_menu(item, launcher_like_menu().size());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->children.front().label, "Show");
  EXPECT_EQ(root->children.back().label, "Quit");
  EXPECT_FALSE(tray.publish().ok()) << "shown once";
  gtk_menu_item_activate(GTK_MENU_ITEM(find_item(GTK_WIDGET(tray.menu()), "lang_en")));
  EXPECT_EQ(activated_, std::vector<std::string>{"lang_en"});
}

// The fallback looks for the icon folder in the default theme's search path with a loop that reads past
// the path's end whenever the folder is not there yet (an invalid read, a crash under some allocators);
// the tray puts the folder there before the indicator exists, and takes it out again when it goes.
TEST_F(ExportedTrayMenuTest, StatusIconFallbackFindsTheIconFolderAlreadyInTheTheme) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  ASSERT_FALSE(status_icon_shown());
  std::string dir;
  {
    GtkTray tray(recorder());
    ASSERT_TRUE(tray.create("orvello-test-fallback", template_png(), launcher_like_menu()).ok());
    dir = tray.icon_dir();
    EXPECT_EQ(default_theme_holds(dir), 1) << "in the theme before the indicator looks for it";
    ASSERT_TRUE(testing::pump_until(status_icon_shown)) << "no fallback to a status icon";
    EXPECT_EQ(default_theme_holds(dir), 1) << "the fallback found it and added no second copy";
  }
  EXPECT_TRUE(testing::pump_until([&] { return !status_icon_shown(); })) << "the status icon goes with the tray";
  EXPECT_TRUE(testing::pump_until([&] { return default_theme_holds(dir) == 0; }))
      << "the folder leaves the theme with the tray";
}

}  // namespace
}  // namespace orvello::gtk
