// Real menus from MenuEntry trees: the tray icon with its GtkMenu, and the window's GtkMenuBar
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

// The tray icon "main": a StatusNotifierItem of our own on the session bus (status_notifier_item.h),
// with its menu exported as com.canonical.dbusmenu at the item's menu path (libdbusmenu-gtk mirrors the
// GtkMenu there: labels, states, clicks). The item is a menu: hosts open it on a left click as on a right
// one; a host that asks the item to show its menu itself (Activate, ContextMenu) gets it popped up at the
// pointer on X11. The icon is the template's contrast copy (tray_icon_contrast.h) as pixmaps, drawn the
// same by every host. On X11, while no StatusNotifier watcher with a registered host is on the bus (or
// the item could not be put on it), an XEmbed status icon shows the same picture and menu instead; on
// Wayland there is no such fallback.
//
// shown() says whether the icon is on a panel now: the item registered with a watcher that has a host,
// or the status icon embedded in an XEmbed tray. on_shown is called with each change of it, from the
// main loop or from inside publish.
class GtkTray {
 public:
  explicit GtkTray(MenuActivated on_activate, std::function<void(bool shown)> on_shown = nullptr);
  ~GtkTray();
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  // The tray is made in two steps, so that the costly one can wait until the launcher's window shows its
  // page. prepare checks the image and makes the icon's pixmaps (its errors are the ones a bad image
  // gives); nothing is on the panel or the bus yet. An error when the tray was already prepared.
  Status prepare(const std::string& id, std::string_view png, const MenuModel& menu);
  // Puts the item on `bus`, the session bus (nullptr: none, only the X11 status icon can show), with the
  // last menu given (the first one or a later set_menu). An error before prepare or when it was already
  // published; also when the item's object cannot be registered, but then the tray is published without
  // it, as the status icon alone.
  Status publish(GDBusConnection* bus);
  // prepare and publish at once.
  Status create(const std::string& id, std::string_view png, const MenuModel& menu, GDBusConnection* bus);
  bool prepared() const;
  // Whether the tray was published.
  bool exists() const;
  // Builds a new menu in place of the old one; between prepare and publish it is kept for publish. An
  // error before prepare.
  Status set_menu(const MenuModel& menu);

  // The menu the tray holds now (nullptr before publish); for inspection.
  GtkMenu* menu() const;
  // The item's object path on the session bus (empty before publish or without a bus).
  std::string item_path() const;
  // Whether the X11 status icon is shown in place of the item.
  bool status_icon_shown() const;
  // Whether the icon is on a panel now (see above).
  bool shown() const;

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
