// TrayHostPresence: whether some tray host on this desktop draws status icons now, and a call each time
// that changes. It looks only at the hosts, never at the launcher's own tray item, so it holds however
// that item is made.
//
// Two kinds of host count:
// - a StatusNotifier host: the name org.kde.StatusNotifierWatcher has an owner on the session bus and
//   that watcher says a host is registered (its IsStatusNotifierHostRegistered property, read again on
//   its StatusNotifierHostRegistered / StatusNotifierHostUnregistered signals and when the name changes
//   hands; its signals are taken from the owner of that name only). A watcher without the property
//   (UnknownProperty, InvalidArgs) counts as a host: the watchers of that kind are run by the hosts
//   themselves. Any other failed read (no object yet, a watcher gone or too slow) counts as no host and
//   is tried again a few times, after growing pauses.
// - on an X11 display only, an XEmbed tray manager: the selection _NET_SYSTEM_TRAY_S<screen> of the
//   display's default screen has an owner (followed through XFixes selection events). On Wayland there is
//   no such tray, so only the watcher counts there.
//
// Until the first answer from the bus the StatusNotifier side counts as absent. The X server keeps one
// selection watch per connection, so one instance at a time watches a display.
//
// Threading: main thread only; the callback runs there from the default main context.
#pragma once

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <functional>
#include <memory>

namespace orvello::gtk {

class TrayHostPresence {
 public:
  using Changed = std::function<void(bool shown)>;

  // bus: the session bus (nullptr: no StatusNotifier host can be seen); display: the display whose
  // XEmbed tray counts (nullptr or a non-X11 display: none). on_change is called with the new answer of
  // shown() whenever status_notifier_host(), xembed_tray() or answered() changes, never from inside the
  // constructor.
  TrayHostPresence(GDBusConnection* bus, GdkDisplay* display, Changed on_change);
  ~TrayHostPresence();
  TrayHostPresence(const TrayHostPresence&) = delete;
  TrayHostPresence& operator=(const TrayHostPresence&) = delete;

  // Whether a tray host shows status icons now.
  bool shown() const;
  bool status_notifier_host() const;
  bool xembed_tray() const;
  // Whether the StatusNotifier side has had a first answer that holds: the watcher's name had no owner,
  // or its property was read (or could not be, after every retry). It stays true from then on; always
  // true without a bus.
  bool answered() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvello::gtk
