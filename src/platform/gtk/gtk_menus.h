// Real menus from MenuEntry trees: the Ayatana tray icon with its GtkMenu, and the window's GtkMenuBar
// whose first submenu holds the launcher's entries.
//
// Every activated item reports its identifier through the MenuActivated callback given at construction;
// the shell routes it to the core's menu handlers.
//
// Threading: main thread only (the shell hops there before calling).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/menu_model.h"
#include "utils/result.h"

namespace orvello::gtk {

using MenuActivated = std::function<void(const std::string& id)>;

// Builds a GtkMenu (floating reference, shown) from entries. Items and check items carry their id
// (see menu_item_id) and call on_activate with it when chosen; setting a check item's state while
// building does not call it, and a disabled item never does (also when clicked over D-Bus). Texts are
// plain labels: no mnemonics, no accelerators, no icons.
GtkWidget* build_gtk_menu(const MenuModel& entries, const MenuActivated& on_activate);

// The id an item was built with, or nullptr for submenu titles, separators and foreign widgets.
const char* menu_item_id(GtkWidget* item);

// The tray icon "main" (an AppIndicator / StatusNotifierItem). The PNG is decoded first (create fails
// on an image that does not decode), then written to a fresh private folder (0700) under
// XDG_RUNTIME_DIR, or the temporary directory without one, which is removed again on destruction. That
// folder is in the default icon theme's search path for as long as the indicator lives (its status-icon
// fallback needs it there from the start). It holds the template as the themed symbolic icon and a
// contrast copy (tray_icon_contrast.h) for hosts that draw the pixels as they are. When a StatusNotifier
// watcher appears on the bus and does not list the item, the indicator registers again (a few times).
// The indicator's menu is exported on the session bus as com.canonical.dbusmenu.
class GtkTray {
 public:
  explicit GtkTray(MenuActivated on_activate);
  ~GtkTray();
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  // The tray is made in two steps, so that the costly one can wait until the launcher's window shows its
  // page. prepare checks the image and writes the icon folder (its errors are the ones a bad image or a
  // full disk gives); nothing is on the panel or the bus yet, and the default icon theme is left alone.
  // An error when the tray was already prepared.
  Status prepare(const std::string& id, std::string_view png, const MenuModel& menu);
  // Makes the indicator from the prepared folder, with the last menu given (the first one or a later
  // set_menu). An error before prepare, when it already exists, or when the indicator cannot be made.
  Status publish();
  // prepare and publish at once.
  Status create(const std::string& id, std::string_view png, const MenuModel& menu);
  bool prepared() const;
  // Whether the indicator exists (after publish).
  bool exists() const;
  // Builds a new menu and gives it to the indicator in place of the old one; between prepare and
  // publish it is kept for publish. An error before prepare.
  Status set_menu(const MenuModel& menu);

  // The menu the indicator holds now (nullptr before publish); for inspection.
  GtkMenu* menu() const;
  // Removes the private icon folder now (the process ends without running destructors). The indicator, if
  // any, stays until the process ends.
  void remove_icon_folder();
  // The private icon folder (empty before create) and the icon name looked up in it.
  std::string icon_dir() const;
  static std::string icon_name();

 private:
  struct Impl;
  Impl* impl_;
};

// The application menu bar at the top of the window. Its first submenu ("Orvello") is emptied and
// refilled on every set_entries.
class GtkAppMenuBar {
 public:
  explicit GtkAppMenuBar(MenuActivated on_activate);
  ~GtkAppMenuBar();
  GtkAppMenuBar(const GtkAppMenuBar&) = delete;
  GtkAppMenuBar& operator=(const GtkAppMenuBar&) = delete;

  // The GtkMenuBar widget, owned by this object, to be packed into the window.
  GtkWidget* widget();
  Status set_entries(const MenuModel& entries);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace orvello::gtk
