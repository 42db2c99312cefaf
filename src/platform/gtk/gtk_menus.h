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

// Builds a GtkMenu (floating reference) from entries; items carry their id and call on_activate.
GtkWidget* build_gtk_menu(const MenuModel& entries, const MenuActivated& on_activate);

// The tray icon "main" (an AppIndicator / StatusNotifierItem). The PNG is written to a private folder
// under XDG_RUNTIME_DIR and used as the icon.
class GtkTray {
 public:
  explicit GtkTray(MenuActivated on_activate);
  ~GtkTray();
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  Status create(const std::string& id, std::string_view png, const MenuModel& menu);
  bool exists() const;
  Status set_menu(const MenuModel& menu);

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
