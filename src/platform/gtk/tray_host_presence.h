// TrayHostPresence: whether a StatusNotifier host on this desktop draws status icons now, and a call each
// time that changes. It looks only at the hosts, never at the launcher's own tray item.
//
// A host counts when the name org.kde.StatusNotifierWatcher has an owner on the session bus and
//   that watcher says a host is registered (its IsStatusNotifierHostRegistered property, read again on
//   its StatusNotifierHostRegistered / StatusNotifierHostUnregistered signals and when the name changes
//   hands; its signals are taken from the owner of that name only). A watcher without the property
//   (UnknownProperty, InvalidArgs) counts as a host: the watchers of that kind are run by the hosts
//   themselves. Any other failed read (no object yet, a watcher gone or too slow) counts as no host and
//   is tried again a few times, after growing pauses.
//
// Until the first answer from the bus a host counts as absent.
//
// Threading: main thread only; the callback runs there from the default main context.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>

namespace orvello::gtk {

class TrayHostPresence {
 public:
  using Changed = std::function<void(bool host)>;

  // bus: the session bus (nullptr: no host can be seen). on_change is called with the new answer of
  // status_notifier_host() whenever it or answered() changes, never from inside the constructor.
  TrayHostPresence(GDBusConnection* bus, Changed on_change);
  ~TrayHostPresence();
  TrayHostPresence(const TrayHostPresence&) = delete;
  TrayHostPresence& operator=(const TrayHostPresence&) = delete;

  // Whether a StatusNotifier host shows status icons now.
  bool status_notifier_host() const;
  // Whether the bus has given a first answer that holds: the watcher's name had no owner,
  // or its property was read (or could not be, after every retry). It stays true from then on; always
  // true without a bus.
  bool answered() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvello::gtk
