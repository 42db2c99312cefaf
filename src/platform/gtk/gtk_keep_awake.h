// GtkKeepAwake: keeps the machine from idle suspend while an assertion is held.
//
// First choice is gtk_application_inhibit with the suspend flag, which reaches the session manager or
// the desktop portal (run on the main thread). When that gives no cookie, logind's
// Inhibit("idle", "Orvello", reason, "block") on the system bus: the file descriptor it returns is the
// assertion, and closing it releases it. The system bus is the one the environment names
// (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket); a fresh connection is made for each request.
// Ids are this object's own (never 0) and map to a cookie or a descriptor; releasing an unknown id does
// nothing. Assertions still held are released on destruction.
//
// Threading: any thread. create_assertion and release_assertion from a worker wait for the main thread,
// holding no lock meanwhile; once the main loop has ended, create_assertion with an application fails.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/keep_awake.h"
#include "utils/result.h"

namespace orvello::gtk {

class GtkKeepAwake : public KeepAwake {
 public:
  // app may be nullptr: only logind is asked then. Not owned; must outlive this object.
  explicit GtkKeepAwake(GtkApplication* app);
  ~GtkKeepAwake() override;
  GtkKeepAwake(const GtkKeepAwake&) = delete;
  GtkKeepAwake& operator=(const GtkKeepAwake&) = delete;

  Result<std::uint64_t> create_assertion(const std::string& reason) override;
  void release_assertion(std::uint64_t id) override;

 private:
  struct Held {
    guint cookie = 0;  // from gtk_application_inhibit, or 0
    int fd = -1;       // from logind, or -1
  };
  void release(const Held& held);

  GtkApplication* app_;
  std::mutex mutex_;  // guards next_id_ and held_
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Held> held_;
};

}  // namespace orvello::gtk
