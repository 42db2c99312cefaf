#include "platform/gtk/gtk_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deeplink/deeplink.h"
#include "lib/app.h"
#include "lib/app_context.h"
#include "lib/detached_thread.h"
#include "lib/first_screen.h"
#include "lib/page_assets.h"
#include "lib/page_recovery.h"
#include "menu/menu_actions.h"
#include "platform/gtk/desktop_browser_lookup.h"
#include "platform/gtk/desktop_entry.h"
#include "platform/gtk/desktop_opener.h"
#include "platform/gtk/gtk_bridge.h"
#include "platform/gtk/gtk_dialogs.h"
#include "platform/gtk/gtk_keep_awake.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_theme.h"
#include "platform/gtk/launch_token.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/startup_trace.h"
#include "platform/gtk/xdg_autostart.h"

namespace orvello::gtk {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr const char* kLogDomain = "orvello";

[[noreturn]] void abort_start(const std::string& message) {
  std::fprintf(stderr, "orvello-launcher: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

struct ContextJob {
  std::optional<AppContext> context;
  std::string error;
};

void* build_context_job(void* data) noexcept {
  auto* job = static_cast<ContextJob*>(data);
  try {
    Result<AppContext> built = build_context();
    if (built.ok()) {
      job->context = std::move(built).value();
    } else {
      job->error = built.error();
    }
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown error";
  }
  return nullptr;
}

// The generated context needs a deep stack, so it is built on a thread of its own while this one waits.
AppContext build_context_on_deep_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  const bool made = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kContextStackBytes) == 0 &&
                    pthread_create(&thread, &attr, build_context_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!made) abort_start("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "orvello-launcher: creating the generated context failed: %s\n", job.error.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*job.context);
}

bool automation_requested() {
  const char* server = g_getenv("WEBKIT_INSPECTOR_SERVER");
  return server != nullptr && server[0] != '\0';
}

// Everything the running application is made of. It lives until the process ends: detached workers keep
// AppHandles that point into it.
struct Launcher {
  AppContext context;
  bool automation = false;
  GtkApplication* app = nullptr;
  std::unique_ptr<GtkShell> shell;
  std::unique_ptr<GtkDialogs> dialogs;
  std::unique_ptr<DesktopOpener> opener;
  std::unique_ptr<XdgAutostart> autostart;
  std::unique_ptr<GtkKeepAwake> keep_awake;
  std::unique_ptr<DesktopBrowserLookup> browsers;
  AppHandle handle;
  PageRecovery page_recovery;  // main thread only
  bool started = false;

  void start();
};

// The handler entry, the default-handler choice and the icon they name, written on a thread of its own
// so that the main thread never waits for the disk, once the page shows its first screen: new icons in
// the user's theme make GTK look through its icon folders again on the main thread.
void install_scheme_handler_entry(const AppContext& context, const std::string& executable) {
  DesktopEntrySpec spec{context.identifier, context.product_name, executable, context.deep_link_scheme};
  std::string data_home = g_get_user_data_dir();
  std::string config_home = g_get_user_config_dir();
  std::vector<std::string> system_data_dirs;
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) system_data_dirs.emplace_back(*dir);
  auto write = [spec = std::move(spec), data_home = std::move(data_home), config_home = std::move(config_home),
                system_data_dirs = std::move(system_data_dirs)] {
    Status icon = install_app_icon(spec.app_id, launcher_icon_sizes(), data_home, system_data_dirs);
    if (!icon.ok()) g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "icon not installed: %s", icon.error().c_str());
    Status installed = install_desktop_entry(spec, data_home, config_home);
    if (!installed.ok()) {
      g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "desktop entry not installed: %s", installed.error().c_str());
    }
  };
  run_after_first_screen([write = std::move(write)] {
    if (!orvello::spawn_detached(write)) g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "desktop entry not installed: no thread");
  });
}

// What waits for the page's first screen waits no longer than this, so that a page that never reports
// one (its web process failing again and again) holds back the handler entry and the telemetry reports for
// a while only.
constexpr guint kFirstScreenWaitSeconds = 10;

void hold_for_first_screen_at_most(guint seconds) {
  hold_until_first_screen();
  g_timeout_add_seconds(seconds, +[](gpointer) noexcept -> gboolean {
    try {
      open_first_screen_gate();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
  }, nullptr);
}

void Launcher::start() {
  // Before any widget is built, so that none is drawn in the light variant first.
  prefer_dark_theme();
  shell = std::make_unique<GtkShell>(app, [this](const std::string& id) {
    try {
      // After the reloading of a lost page has ended, the user's own Show loads it once more.
      if (menu::action_of(id) == "show_window" && page_recovery.retry_on_show() && shell->web_view() != nullptr) {
        shell->web_view()->load_page(context.window.page);
      }
      dispatch_menu_event(handle, id);
    } catch (...) {
    }
  });
  Result<std::string> executable = running_executable_path();
  const std::string executable_path = executable.ok() ? executable.value() : std::string();
  dialogs = std::make_unique<GtkDialogs>();
  opener = std::make_unique<DesktopOpener>();
  autostart = std::make_unique<XdgAutostart>(context.identifier, executable_path);
  keep_awake = std::make_unique<GtkKeepAwake>(app);
  browsers = std::make_unique<DesktopBrowserLookup>();
  handle = AppHandle{shell.get(), dialogs.get(), opener.get(), autostart.get(), keep_awake.get(), browsers.get()};

  hold_for_first_screen_at_most(kFirstScreenWaitSeconds);
  if (!executable_path.empty()) install_scheme_handler_entry(context, executable_path);

  WebViewOptions web;
  web.pages = [](std::string_view path) { return serve_page_file(path); };
  web.on_call = [this](const BridgeCall& call, const ReplyPtr& reply) {
    trace_command(call.name);
    dispatch_bridge_call(handle, call, reply);
  };
  web.on_alert = [this](std::string message) { handle.dialogs->show_message(context.product_name, message); };
  web.on_process_gone = [this](std::string_view reason) { return page_recovery.on_process_lost(handle, reason); };
  web.automation = automation;
  web.app_name = context.product_name;
  web.version_major = context.package_version.major;
  web.version_minor = context.package_version.minor;
  web.version_patch = context.package_version.patch;
  GtkWindow* window = shell->create_main_window(context, std::move(web));
  trace_startup_step("window");
  trace_watch_paint(shell->web_view()->view());
  dialogs->set_parent(window);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) noexcept -> gboolean {
                     try {
                       return on_main_window_close_requested(static_cast<Launcher*>(data)->handle) ? TRUE : FALSE;
                     } catch (...) {
                       return TRUE;
                     }
                   }),
                   this);

  Status setup = app_setup(handle);
  if (!setup.ok()) abort_start(setup.error());
  started = true;
  trace_startup_step("setup");
}

void on_startup(GApplication* /*app*/, gpointer data) noexcept {
  trace_startup_step("startup");
  try {
    static_cast<Launcher*>(data)->start();
  } catch (const std::exception& e) {
    abort_start(std::string("failed to start: ") + e.what());
  } catch (...) {
    abort_start("failed to start");
  }
}

// A launch of the program reaches the primary instance here, the first one included (not remote).
int on_command_line(GApplication* /*app*/, GApplicationCommandLine* command_line, gpointer data) noexcept {
  auto* launcher = static_cast<Launcher*>(data);
  if (!g_application_command_line_get_is_remote(command_line) || !launcher->started) return 0;
  try {
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);

    std::vector<std::string> links;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (deeplink::is_deep_link(args[i])) {
        g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "deep link received: %s", args[i].c_str());
        links.push_back(args[i]);
      }
    }
    const bool was_visible = launcher->shell->window_visible();
    // The window comes forward below (the requests run at once on this thread) with the launch's token.
    launcher->shell->set_activation_token(activation_token_of(command_line));
    on_second_instance(launcher->handle, args, cwd != nullptr ? cwd : "");
    // A relaunch is also the desktop's way of activating the application, as a Dock click would.
    on_reopen(launcher->handle, was_visible);
    if (!links.empty()) deeplink::on_open_urls(launcher->handle, links);
  } catch (...) {
  }
  // Also after a throw: a token left behind would go with a later, unrelated request to show the window.
  try {
    launcher->shell->set_activation_token({});
  } catch (...) {
  }
  return 0;
}

// Activation through the desktop (D-Bus Activate) rather than a launch.
void on_activate(GApplication* /*app*/, gpointer data) noexcept {
  auto* launcher = static_cast<Launcher*>(data);
  if (!launcher->started) return;
  try {
    on_reopen(launcher->handle, launcher->shell->window_visible());
  } catch (...) {
  }
}

gboolean quit_on_signal(gpointer app) noexcept {
  g_application_quit(G_APPLICATION(app));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int run(int argc, char** argv) {
  trace_startup_step("exec");
  mark_main_thread();
  auto* launcher = new Launcher();
  launcher->context = build_context_on_deep_stack();
  trace_startup_step("context");
  launcher->automation = automation_requested();

  // Start flags and links are the launcher's own arguments, so GApplication must pass every argument
  // through; under automation each launch is an instance of its own.
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                              (launcher->automation ? G_APPLICATION_NON_UNIQUE : 0));
  launcher->app = new_launcher_application(launcher->context.identifier, flags);
  if (launcher->app == nullptr) abort_start("failed to start");
  trace_registration(G_APPLICATION(launcher->app));
  g_signal_connect(launcher->app, "startup", G_CALLBACK(on_startup), launcher);
  g_signal_connect(launcher->app, "command-line", G_CALLBACK(on_command_line), launcher);
  g_signal_connect(launcher->app, "activate", G_CALLBACK(on_activate), launcher);
  for (int signum : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signum, quit_on_signal, launcher->app);

  const int status = g_application_run(G_APPLICATION(launcher->app), argc, argv);
  // No page takes events from here on; senders waiting for it must not wait for a loop that has ended.
  if (launcher->shell) launcher->shell->close_events();
  // Nothing iterates the main context from here on: work that workers still post is dropped, and a
  // worker waiting for the main thread or for a dialog's answer is let go.
  end_main_loop();
  if (launcher->dialogs) launcher->dialogs->close_all();
  if (launcher->started) {
    try {
      on_exit(launcher->handle);
    } catch (...) {
    }
  }
  int code = status;
  if (launcher->shell) {
    code = launcher->shell->requested_exit_code().value_or(status);
    launcher->shell->remove_tray_files();
  }
  // Detached workers may still be running: end the process without running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace orvello::gtk
