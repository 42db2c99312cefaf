// The tray item on the session bus: an org.kde.StatusNotifierItem object of our own, registered with the
// StatusNotifier watcher of the panel host.
//
// The item is a menu (ItemIsMenu): hosts open its menu, exported as com.canonical.dbusmenu at
// menu_path, on a left click as on a right one. Its Title and ToolTip are the product's name, its icon
// is given as pixmaps (drawn as they are, by every host alike). Activate and ContextMenu, which hosts
// that do not open the menu themselves call instead, reach on_menu_request with the click's screen
// position; SecondaryActivate and Scroll are answered and do nothing. No method of the interface is
// answered with an error.
//
// While a watcher owns its name on the bus the item registers with it, and asks it a few times, with
// growing pauses, whether it lists the item, registering again when it does not: a watcher can own its
// name a moment before it serves its object (a panel host that starts or restarts), and some list an
// item although they answered its registration with an error. on_registered reports each change of
// registered().
//
// Threading: main thread only; the callbacks run on the main thread from the default main context.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/gtk/tray_icon_contrast.h"
#include "utils/result.h"

namespace orvello::gtk {

class StatusNotifierItem {
 public:
  struct Options {
    std::string id;     // the item's Id; also names its object path
    std::string title;  // Title, and the title of its ToolTip
    std::vector<TrayPixmap> icon;
    std::function<void(int x, int y)> on_menu_request;
    std::function<void(bool registered)> on_registered;
  };

  explicit StatusNotifierItem(Options options);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Serves the item on `bus` and starts watching for a watcher. An error when the object cannot be
  // registered (the path is taken) or it is already exported.
  Status export_on(GDBusConnection* bus);

  // The object paths of the item and of the menu it names, both fixed by the id.
  const std::string& object_path() const;
  const std::string& menu_path() const;
  // Whether the watcher there now has accepted the item's registration.
  bool registered() const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace orvello::gtk
