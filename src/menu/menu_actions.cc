/*
 * Routes menu identifiers to actions. action_of strips every leading "app_", and handle_menu_event
 * compares the rest against fixed names. Actions that ask the user run on detached threads through
 * start_dialog_thread, so the caller never waits for a dialog. Language and autostart changes end
 * with update_tray_menu so that the menus show the new state. Quit sets APP_IS_QUITTING, allows
 * sleep and stops the server, in that order, before it asks the shell to exit.
 */
#include "menu/menu_actions.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "browser/browser.h"
#include "i18n/i18n.h"
#include "lang/lang.h"
#include "lib/detached_thread.h"
#include "lib/events.h"
#include "lib/flow_gate.h"
#include "lib/main_window.h"
#include "lib/server.h"
#include "lib/tray_menu.h"
#include "lib/uninstall.h"
#include "lib/workers.h"
#include "power/power.h"
#include "utils/bounded_text.h"
#include "utils/paths.h"
#include "utils/remove_tree.h"

namespace orvello {
std::atomic<bool> APP_IS_QUITTING{false};
}

namespace orvello::menu {
namespace {

constexpr const char* kDataDirName = ".pimsey";

// The failure message after a reset names at most this many of the entries that stayed, each cut at a
// length, so that no tree makes it long.
constexpr std::size_t kMaxNamedLeft = 10;
constexpr std::size_t kMaxShownPathChars = 300;

// One line per entry named, then how many more stayed.
std::string left_behind_list(const utils::TreeRemoval& removal) {
  std::string list;
  for (const std::string& path : removal.named) {
    if (!list.empty()) list += '\n';
    list += utils::cut_to_chars(path, kMaxShownPathChars);
  }
  // Only the first names are listed, so a count line follows when more entries stayed than were
  // named; for example, 12 left with 10 named gives a last line of the cut mark and " (+2)".
  if (removal.left > removal.named.size()) {
    list += "\n" + std::string(utils::kCutMark) + " (+" + std::to_string(removal.left - removal.named.size()) + ")";
  }
  return list;
}

void open_in_browser(const AppHandle& app) {
  // Without an active server, nothing opens and no event is sent.
  const std::optional<std::uint16_t> port = find_active_server();
  if (!port) return;
  const std::string address = browser::dashboard_address(*port);
  if (std::optional<browser::FoundBrowser> found = browser::find_preferred_browser(app)) {
    (void)browser::open_url_with_browser(app, address, found->path);
  } else {
    emit_all(app, "no-preferred-browser", nullptr);
  }
}

void choose_language(const AppHandle& app, const char* lang) {
  lang::set_current_lang(lang);
  emit_all(app, "set-lang", lang);
  update_tray_menu(app);
}

void toggle_autostart(const AppHandle& app) {
  // Without an autostart backend, nothing is toggled, but the menus are still rebuilt.
  if (app.autostart != nullptr) {
    Result<bool> enabled = app.autostart->is_enabled();
    // A state that cannot be read counts as disabled, so the toggle then asks to enable.
    if (enabled.ok() && enabled.value()) {
      (void)app.autostart->disable();
    } else {
      (void)app.autostart->enable();
    }
  }
  update_tray_menu(app);
}

// The lambda captures the handle by value, so the thread keeps its own copy after the caller's
// handle is gone.
void start_dialog_thread(const AppHandle& app, void (*worker)(AppHandle)) {
  (void)spawn_detached([app, worker] { worker(app); });
}

void open_data_dir(const AppHandle& app) {
  const std::optional<std::string> dir = data_dir_path();
  struct stat st {};
  // A missing home directory or a path that stat cannot read shows the missing-directory message
  // on its own thread instead of opening anything.
  if (!dir || ::stat(dir->c_str(), &st) != 0) return start_dialog_thread(app, missing_data_dir_worker);
  if (app.opener != nullptr) (void)app.opener->open_path(*dir);
}

}  // namespace

std::string_view action_of(std::string_view id) {
  constexpr std::string_view kPrefix = "app_";
  while (id.substr(0, kPrefix.size()) == kPrefix) id.remove_prefix(kPrefix.size());
  return id;
}

std::optional<std::string> data_dir_path() {
  std::optional<std::string> home = paths::home_dir();
  if (!home) return std::nullopt;
  return paths::join(*home, kDataDirName);
}

void show_window_on_main(const AppHandle& app) {
  bring_main_window_forward(app);
  emit_all(app, "show-dashboard", nullptr);
}

void uninstall_confirm_worker(AppHandle app) {
  // No question for a request that would be ignored.
  if (refuse_while_flow_runs("uninstall")) return;
  const LangStrings& texts = i18n::current_table();
  // Cancel, or no dialogs at all, ends the worker with nothing done.
  if (app.dialogs == nullptr || !app.dialogs->confirm(std::string(texts[15]), std::string(texts[16]))) return;
  bring_main_window_forward(app);
  launch_uninstall(app, /*keep_config=*/false);
}

void reset_data_worker(AppHandle app) {
  const LangStrings& asked_in = i18n::current_table();
  if (app.dialogs == nullptr || !app.dialogs->confirm(std::string(asked_in[10]), std::string(asked_in[11]))) return;
  utils::TreeRemoval removal;
  // Without a home directory, removal keeps its default value and nothing is removed.
  if (std::optional<std::string> dir = data_dir_path()) removal = utils::remove_tree_no_follow(*dir, kMaxNamedLeft);
  // The language may have changed while the question was open.
  const LangStrings& texts = i18n::current_table();
  // Success shows the plain done text; otherwise the left-behind list fills the placeholder of the
  // failure text.
  const std::string text = removal.ok() ? std::string(texts[12]) : i18n::fill_placeholder(texts[52], left_behind_list(removal));
  app.dialogs->show_message(std::string(texts[9]), text);
}

void missing_data_dir_worker(AppHandle app) {
  const LangStrings& texts = i18n::current_table();
  if (app.dialogs != nullptr) app.dialogs->show_message(std::string(texts[13]), std::string(texts[14]));
}

void handle_menu_event(const AppHandle& app, std::string_view id) {
  const std::string_view action = action_of(id);
  // An empty action, such as one from "" or "app_", is ignored.
  if (action.empty()) return;

  if (action == "open") {
    open_in_browser(app);
  } else if (action == "start") {
    launch_start_server(app);
  } else if (action == "stop") {
    launch_stop_server(app);
  } else if (action == "quit") {
    // The flag is set before the exit is requested, so that the window-close handler sees it; the
    // server is stopped first, so the stop is done before the exit.
    APP_IS_QUITTING.store(true);
    power::inner::allow_sleep(app);
    do_stop_server();
    app.shell->request_exit(0);
  } else if (action == "lang_en") {
    choose_language(app, "en");
  } else if (action == "lang_zh") {
    choose_language(app, "zh");
  } else if (action == "show_log") {
    // Show Log needs a window; without one, nothing is brought forward and no event is sent.
    if (!app.shell->has_window()) return;
    bring_main_window_forward(app);
    emit_all(app, "show-log", nullptr);
  } else if (action == "show_window") {
    // The posted closure runs later on the main thread, so it holds its own copy of the handle.
    AppHandle copy = app;
    (void)app.shell->post_to_main([copy] { show_window_on_main(copy); });
  } else if (action == "uninstall") {
    start_dialog_thread(app, uninstall_confirm_worker);
  } else if (action == "reset_data") {
    start_dialog_thread(app, reset_data_worker);
  } else if (action == "open_config_dir") {
    open_data_dir(app);
  } else if (action == "autostart_toggle") {
    toggle_autostart(app);
  } else if (action == "prevent_sleep_toggle") {
    power::toggle_prevent_sleep(app);
  }
}

void on_app_menu_event(const AppHandle& app, std::string_view id) {
  // Only identifiers that begin with "app_" are passed on; any other identifier is dropped here.
  if (id.size() > 3 && id.substr(0, 4) == "app_") handle_menu_event(app, id);
}

}  // namespace orvello::menu
