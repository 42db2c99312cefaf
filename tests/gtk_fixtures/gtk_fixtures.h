// Small helpers for the desktop-service tests: temporary directories, scoped environment variables,
// fake programs that record how they were started, and D-Bus services (a private bus daemon, a
// python-dbusmock process) run as real child processes.
//
// Threading: test thread only.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/main_thread.h"

namespace orvello::gtk::testing {

// Initialises GTK once per process and marks the calling thread as the main thread.
inline bool ensure_gtk() {
  static const bool ok = gtk_init_check(nullptr, nullptr);
  mark_main_thread();
  return ok;
}

// Runs the default main context until pred holds or the time-out passes; returns pred's last value.
template <typename Pred>
bool pump_until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return pred();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvello-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable and restores it on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), mode);
}

inline std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// What a fake program wrote when it ran: its arguments (argv[1..]) and facts about how it was started.
struct Recorded {
  std::vector<std::string> args;
  long pid = 0;
  long ppid = 0;
  long sid = 0;
  std::vector<std::string> stdio;  // targets of fds 0, 1, 2
};

// Writes an executable shell script at `path` that records its start into `record` (written whole, by
// rename, so a reader never sees half of it) and then stays alive for `linger` seconds.
inline void write_recording_program(const std::string& path, const std::string& record, int linger = 0) {
  std::string script =
      "#!/bin/sh\n"
      "out='" + record + "'\n"
      "fds=\"$(for fd in 0 1 2; do printf 'fd=%s\\n' \"$(readlink /proc/$$/fd/$fd)\"; done)\"\n"
      "{\n"
      "  printf 'pid=%s\\n' \"$$\"\n"
      "  printf '%s\\n' \"$fds\"\n"
      "  printf 'stat=%s\\n' \"$(cat /proc/$$/stat | sed 's/^.*) //')\"\n"
      "  for a in \"$@\"; do printf 'arg=%s\\0' \"$a\"; done\n"
      "} > \"$out.part\" && mv \"$out.part\" \"$out\"\n"
      "sleep " + std::to_string(linger) + "\n";
  write_file(path, script, 0755);
}

inline std::optional<Recorded> wait_for_record(const std::string& record,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<std::string> text;
  while (!(text = read_file(record))) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Recorded r;
  std::string s = *text;
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (s.compare(pos, 4, "arg=") == 0) {
      std::size_t end = s.find('\0', pos);
      if (end == std::string::npos) end = s.size();
      r.args.push_back(s.substr(pos + 4, end - pos - 4));
      pos = end + 1;
      continue;
    }
    std::size_t end = s.find('\n', pos);
    if (end == std::string::npos) end = s.size();
    std::string line = s.substr(pos, end - pos);
    if (line.rfind("pid=", 0) == 0) r.pid = std::stol(line.substr(4));
    if (line.rfind("fd=", 0) == 0) r.stdio.push_back(line.substr(3));
    if (line.rfind("stat=", 0) == 0) {
      // After the command name: state ppid pgrp session ...
      std::istringstream fields(line.substr(5));
      std::string state;
      long pgrp = 0;
      fields >> state >> r.ppid >> pgrp >> r.sid;
    }
    pos = end + 1;
  }
  return r;
}

// A child process started from argv, with its stdout readable; killed and reaped on destruction.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv, bool capture_stdout = false) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    GError* error = nullptr;
    gint out = -1;
    started_ = g_spawn_async_with_pipes(
        nullptr, args.data(), nullptr,
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                    (capture_stdout ? 0 : G_SPAWN_STDOUT_TO_DEV_NULL)),
        nullptr, nullptr, &pid_, nullptr, capture_stdout ? &out : nullptr, nullptr, &error);
    if (error) g_error_free(error);
    stdout_fd_ = out;
  }
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return started_; }
  // Reads one line from the child's stdout (blocking).
  std::string read_line() {
    std::string line;
    char c;
    while (stdout_fd_ >= 0 && read(stdout_fd_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void stop() {
    if (started_) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      started_ = false;
    }
    if (stdout_fd_ >= 0) {
      close(stdout_fd_);
      stdout_fd_ = -1;
    }
  }

 private:
  GPid pid_ = 0;
  bool started_ = false;
  int stdout_fd_ = -1;
};

// A bus daemon of our own, for standing in as the system bus.
class PrivateBus {
 public:
  PrivateBus()
      : daemon_({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, /*capture_stdout=*/true) {
    if (daemon_.started()) address_ = daemon_.read_line();
  }
  const std::string& address() const { return address_; }

 private:
  ChildProcess daemon_;
  std::string address_;
};

inline GDBusConnection* connect_bus(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// Waits until `name` has an owner on the bus.
inline bool wait_for_name(GDBusConnection* bus, const std::string& name,
                          std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
        nullptr);
    if (reply) {
      gboolean owned = FALSE;
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
      if (owned) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace orvello::gtk::testing

namespace orvello::gtk::testing {

// A python-dbusmock process owning `name` on a bus (the session bus, or with `system` the bus that
// DBUS_SYSTEM_BUS_ADDRESS names), reached through `bus` for set-up and for reading its recorded calls.
class DbusMock {
 public:
  // extra: the arguments after "-m dbusmock" and the bus flag, e.g. {"--template", "logind"} or
  // {NAME, PATH, INTERFACE}.
  DbusMock(GDBusConnection* bus, bool system, std::string name, std::string path,
           const std::vector<std::string>& extra)
      : bus_(bus), name_(std::move(name)), path_(std::move(path)), process_(argv(system, extra)) {
    ready_ = process_.started() && wait_for_name(bus_, name_);
  }
  bool ready() const { return ready_; }

  // Calls a method of the mock's control interface; nullptr on failure.
  GVariant* control(const char* method, GVariant* args, const GVariantType* reply_type = nullptr) {
    return g_dbus_connection_call_sync(bus_, name_.c_str(), path_.c_str(), "org.freedesktop.DBus.Mock",
                                       method, args, reply_type, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                       nullptr);
  }
  bool add_method(const char* method, const char* in_sig, const char* out_sig, const char* code) {
    GVariant* r = control("AddMethod", g_variant_new("(sssss)", "", method, in_sig, out_sig, code));
    if (r) g_variant_unref(r);
    return r != nullptr;
  }
  // The arguments of every recorded call of `method`, each call's argument list as one tuple.
  std::vector<GVariant*> calls(const std::string& method) {
    std::vector<GVariant*> out;
    GVariant* r = control("GetCalls", nullptr, G_VARIANT_TYPE("(a(tsav))"));
    if (!r) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(r, "(a(tsav))", &iter);
    guint64 when = 0;
    const gchar* called = nullptr;
    GVariantIter* args = nullptr;
    while (g_variant_iter_loop(iter, "(t&sav)", &when, &called, &args)) {
      if (method != called) continue;
      GVariantBuilder tuple;
      g_variant_builder_init(&tuple, G_VARIANT_TYPE_TUPLE);
      GVariant* arg = nullptr;
      while ((arg = g_variant_iter_next_value(args))) {
        g_variant_builder_add_value(&tuple, g_variant_get_variant(arg));
        g_variant_unref(arg);
      }
      out.push_back(g_variant_ref_sink(g_variant_builder_end(&tuple)));
    }
    g_variant_iter_free(iter);
    g_variant_unref(r);
    return out;
  }

 private:
  static std::vector<std::string> argv(bool system, const std::vector<std::string>& extra) {
    std::vector<std::string> a = {"/usr/bin/python3", "-m", "dbusmock", system ? "--system" : "--session"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  GDBusConnection* bus_;
  std::string name_;
  std::string path_;
  ChildProcess process_;
  bool ready_ = false;
};

// The shared session bus connection, or nullptr without one.
inline GDBusConnection* session_bus() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

}  // namespace orvello::gtk::testing
