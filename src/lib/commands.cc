/*
 * Dispatches the page's named commands. invoke_handler answers six names itself, two of them
 * through runtime tasks, and looks every other name up in a fixed table of wrappers. The wrappers
 * check their arguments and then either answer at once or move blocking work onto the runtime's
 * pool. Each handler path ends in one resolve or reject on the shared reply, sometimes from
 * another thread after invoke_handler has returned. run_pool_task turns a failed job into a
 * fallback value, while run_off_main turns failure into a rejection.
 */
#include "lib/commands.h"

#include <glib.h>

#include <array>
#include <exception>

#include "cdn_detect/cdn_detect.h"
#include "gem_updater/gem_updater.h"
#include "lang/lang.h"
#include "lib/app_config.h"
#include "lib/dashboard_open.h"
#include "lib/initial_state.h"
#include "lib/install_params.h"
#include "lib/runtime.h"
#include "lib/server.h"
#include "lib/server_log.h"
#include "lib/tray_menu.h"
#include "lib/ui_phase.h"
#include "lib/uninstall.h"
#include "lib/update_check.h"
#include "lib/workers.h"
#include "log/installer_log.h"
#include "telemetry/telemetry.h"

namespace orvello {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Commands with nothing to return resolve with the JSON text null.
void answer_null(const ReplyPtr& reply) { reply->resolve("null"); }

}  // namespace

// The list is a function-local static, built once on first use. It must stay in step with the
// dispatcher: the six names handled directly plus the 19 table rows make the 25 listed here.
const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> names = {
      "get_initial_state",     "get_installer_version", "get_server_status",  "reboot_system",
      "get_launcher_version_info", "submit_support_contact", "get_orvello_version", "upgrade_orvello",
      "open_url",              "open_url_with_default", "start_server",        "retry_install",
      "reinstall",             "stop_server",           "hot_restart_server", "read_server_log",
      "reveal_in_finder",      "sync_lang",             "set_ui_phase",       "set_install_params",
      "probe_script_url",      "check_update",          "uninstall_orvello",  "check_network",
      "write_log",
  };
  return names;
}

std::string command_not_found_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

std::string reply_json(const ordered_json& value) {
  // An indent of -1 gives compact output. ensure_ascii set to false leaves UTF-8 text unescaped.
  // The replace handler substitutes invalid UTF-8 bytes instead of throwing on them.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void run_pool_task(ReplyPtr reply, std::function<ordered_json()> work, ordered_json fallback) {
  // The reply is moved into the task so it stays alive until it is answered. If job.get() throws,
  // for example because work threw, or if reply_json throws, the fallback is sent instead.
  runtime::spawn([reply = std::move(reply), work = std::move(work), fallback = std::move(fallback)] {
    std::future<ordered_json> job = runtime::spawn_blocking(work);
    std::string answer;
    try {
      answer = reply_json(job.get());
    } catch (...) {
      answer = reply_json(fallback);
    }
    reply->resolve(std::move(answer));
  });
}

void run_off_main(ReplyPtr reply, std::function<Result<std::string>()> work) {
  runtime::spawn_blocking_raw([reply = std::move(reply), work = std::move(work)] {
    // The answer starts as a generic error, so an exception from work, which is swallowed below,
    // still ends in a rejection with this text rather than leaving the call unanswered.
    Result<std::string> answer = make_error("the command failed");
    try {
      answer = work();
    } catch (...) {
    }
    if (answer.ok()) {
      reply->resolve(std::move(answer.value()));
    } else {
      reply->reject(answer.error());
    }
  });
}

void reboot_system() {
  // The argument list ends with nullptr, as g_spawn_async expects. G_SPAWN_SEARCH_PATH lets the
  // bare name shutdown be found on PATH.
  gchar* argv[] = {const_cast<gchar*>("shutdown"), const_cast<gchar*>("-r"), const_cast<gchar*>("now"), nullptr};
  GError* error = nullptr;
  // Without DO_NOT_REAP_CHILD GLib reaps the child itself, so nothing is left behind.
  g_spawn_async(nullptr, argv, nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN), nullptr, nullptr,
                nullptr, &error);
  // A failed spawn is discarded here, so the command still answers null when shutdown cannot be
  // started.
  g_clear_error(&error);
}

// ---- wrappers: one per command that takes its arguments or does its work out of line ----------------

namespace {

void invoke_sync_lang(const AppHandle& app, const json& args, const ReplyPtr& reply) {
  Result<std::string> lang = required_text(args, "lang", "sync_lang");
  if (!lang.ok()) return reply->reject(lang.error());
  // Only the exact text zh selects Chinese; anything else, including ZH or zh-CN, falls back to
  // English. The tray menu is updated in the chosen language before the answer is sent.
  lang::set_current_lang(lang.value() == "zh" ? "zh" : "en");
  update_tray_menu(app);
  answer_null(reply);
}

void invoke_set_ui_phase(const AppHandle& app, const json& args, const ReplyPtr& reply) {
  Result<std::string> phase = required_text(args, "phase", "set_ui_phase");
  if (!phase.ok()) return reply->reject(phase.error());
  set_ui_phase(app, phase.value());
  answer_null(reply);
}

// The three keys are checked in order, and the first bad one rejects the call. Nothing is stored
// unless all three pass; absent or null keys are stored as empty optionals.
void invoke_set_install_params(const AppHandle& /*app*/, const json& args, const ReplyPtr& reply) {
  Result<std::optional<std::string>> brand = optional_text(args, "brandName", "set_install_params");
  if (!brand.ok()) return reply->reject(brand.error());
  Result<std::optional<std::string>> command = optional_text(args, "commandName", "set_install_params");
  if (!command.ok()) return reply->reject(command.error());
  Result<std::optional<std::string>> url = optional_text(args, "scriptUrl", "set_install_params");
  if (!url.ok()) return reply->reject(url.error());
  set_install_params(InstallParams{std::move(brand.value()), std::move(command.value()), std::move(url.value())});
  answer_null(reply);
}

// Asking the file manager may take a while (the bus may have to start it), so it is asked off the main
// thread.
void invoke_reveal_in_finder(const AppHandle& app, const json& args, const ReplyPtr& reply) {
  Result<std::string> path = required_text(args, "path", "reveal_in_finder");
  if (!path.ok()) return reply->reject(path.error());
  // app is copied and path is moved into the closure, because the handler's references no longer
  // exist when the pool runs it.
  run_off_main(reply, [app, path = std::move(path.value())]() -> Result<std::string> {
    Status shown = reveal_in_finder(app, path);
    if (!shown.ok()) return make_error(shown.error());
    return std::string("null");
  });
}

// A log may be gigabytes long; it is read off the main thread so the window never waits for it.
void invoke_read_server_log(const AppHandle& /*app*/, const json& /*args*/, const ReplyPtr& reply) {
  run_off_main(reply, []() -> Result<std::string> {
    Result<log::ServerLogResult> log = read_server_log();
    if (!log.ok()) return make_error(log.error());
    return reply_json(log::to_reply_json(log.value()));
  });
}

void invoke_get_orvello_version(const AppHandle& /*app*/, const json& /*args*/, const ReplyPtr& reply) {
  // The fallback is the reply form of a default-constructed version record; it is sent when
  // fetching the version info fails.
  run_pool_task(reply, [] { return gem_updater::to_reply_json(gem_updater::get_version_info()); },
                gem_updater::to_reply_json(gem_updater::OrvelloVersionInfo{}));
}

void invoke_upgrade_orvello(const AppHandle& app, const json& /*args*/, const ReplyPtr& reply) {
  // The reply carries no result of the upgrade. It is null once start_upgrade returns.
  gem_updater::start_upgrade(app);
  answer_null(reply);
}

void invoke_check_update(const AppHandle& app, const json& /*args*/, const ReplyPtr& reply) {
  check_update(app);
  answer_null(reply);
}

// The probe waits up to its time-out for the host: from the pool, so the window never waits with it. A
// probe that could not be made answers false, as an unreachable host does.
void invoke_probe_script_url(const AppHandle& /*app*/, const json& args, const ReplyPtr& reply) {
  Result<std::string> url = required_text(args, "scriptUrl", "probe_script_url");
  if (!url.ok()) return reply->reject(url.error());
  run_pool_task(reply, [url = std::move(url.value())] { return ordered_json(cdn_detect::probe_script_url_origin(url)); },
                ordered_json(false));
}

void invoke_uninstall_orvello(const AppHandle& app, const json& args, const ReplyPtr& reply) {
  Result<bool> keep_config = required_bool(args, "keepConfig", "uninstall_orvello");
  if (!keep_config.ok()) return reply->reject(keep_config.error());
  // The uninstall is launched only when keepConfig is a real boolean; the string "true" is
  // rejected.
  launch_uninstall(app, keep_config.value());
  answer_null(reply);
}

void invoke_open_url(const AppHandle& app, const json& /*args*/, const ReplyPtr& reply) {
  // This command reads no arguments from the page. A failing Status becomes the rejection text.
  Status opened = open_url(app);
  if (!opened.ok()) return reply->reject(opened.error());
  answer_null(reply);
}

void invoke_open_url_with_default(const AppHandle& app, const json& /*args*/, const ReplyPtr& reply) {
  open_url_with_default(app);
  answer_null(reply);
}

void invoke_write_log(const AppHandle& /*app*/, const json& args, const ReplyPtr& reply) {
  Result<std::string> msg = required_text(args, "msg", "write_log");
  if (!msg.ok()) return reply->reject(msg.error());
  log::write_log_file(msg.value());
  answer_null(reply);
}

void invoke_submit_support_contact_task(const json& args, const ReplyPtr& reply) {
  // Unlike the other wrappers, this one checks its arguments inside the task, so even a bad
  // argument is rejected from a runtime thread after invoke_handler returns. That is why args is
  // copied into the closure. The keys are checked in order, so a call missing both names only the
  // first.
  runtime::spawn([args, reply] {
    Result<std::string> wechat = required_text(args, "wechat", "submit_support_contact");
    if (!wechat.ok()) return reply->reject(wechat.error());
    Result<std::string> email = required_text(args, "email", "submit_support_contact");
    if (!email.ok()) return reply->reject(email.error());
    Status sent = telemetry::submit_support_contact(wechat.value(), email.value());
    if (!sent.ok()) return reply->reject(sent.error());
    answer_null(reply);
  });
}

using Handler = void (*)(const AppHandle&, const json&, const ReplyPtr&);

// Each row maps one name to a plain function pointer. Lambdas convert to Handler only when they
// capture nothing, which is why the inline rows use no captures.
struct Entry {
  std::string_view name;
  Handler handler;
};

// The size 19 must equal the number of rows listed. A lookup is a linear scan by exact name, and
// the first match wins.
const std::array<Entry, 19>& wrappers() {
  static const std::array<Entry, 19> table = {{
      {"get_orvello_version", invoke_get_orvello_version},
      {"upgrade_orvello", invoke_upgrade_orvello},
      {"open_url", invoke_open_url},
      {"open_url_with_default", invoke_open_url_with_default},
      {"start_server", [](const AppHandle& a, const json&, const ReplyPtr& r) { launch_start_server(a); answer_null(r); }},
      {"retry_install", [](const AppHandle& a, const json&, const ReplyPtr& r) { retry_install(a); answer_null(r); }},
      {"reinstall", [](const AppHandle& a, const json&, const ReplyPtr& r) { reinstall(a); answer_null(r); }},
      {"stop_server", [](const AppHandle& a, const json&, const ReplyPtr& r) { launch_stop_server(a); answer_null(r); }},
      {"hot_restart_server", [](const AppHandle& a, const json&, const ReplyPtr& r) { hot_restart_server(a); answer_null(r); }},
      {"read_server_log", invoke_read_server_log},
      {"reveal_in_finder", invoke_reveal_in_finder},
      {"sync_lang", invoke_sync_lang},
      {"set_ui_phase", invoke_set_ui_phase},
      {"set_install_params", invoke_set_install_params},
      {"probe_script_url", invoke_probe_script_url},
      {"check_update", invoke_check_update},
      {"uninstall_orvello", invoke_uninstall_orvello},
      {"check_network", [](const AppHandle&, const json&, const ReplyPtr& r) {
         // A network check that throws answers false, so the page cannot tell it apart from a
         // false result.
         run_pool_task(r, [] { return ordered_json(cdn_detect::check_network_blocking()); }, ordered_json(false));
       }},
      {"write_log", invoke_write_log},
  }};
  return table;
}

}  // namespace

bool invoke_handler(const AppHandle& app, std::string_view name, const json& raw_args, ReplyPtr reply) {
  // Arguments that are not an object, such as null or an array, are replaced by one shared empty
  // object. Every key lookup then reports the key as missing.
  static const json kEmpty = json::object();
  const json& args = raw_args.is_object() ? raw_args : kEmpty;

  if (name == "get_initial_state") {
    reply->resolve(reply_json(to_reply_json(get_initial_state(app))));
  } else if (name == "get_installer_version") {
    // The constant is sent as a JSON string, so 0.4.6 becomes the quoted text "0.4.6".
    reply->resolve(reply_json(std::string(config::kVersion)));
  } else if (name == "get_server_status") {
    // The answer is the JSON boolean true or false, depending on whether an active server is
    // found.
    reply->resolve(reply_json(find_active_server().has_value()));
  } else if (name == "reboot_system") {
    reboot_system();
    answer_null(reply);
  } else if (name == "get_launcher_version_info") {
    // The fallback carries the built-in version as current, so a failed lookup still reports the
    // running version.
    LauncherVersionInfo fallback;
    fallback.current = std::string(config::kVersion);
    run_pool_task(reply, [] { return to_reply_json(get_launcher_version_info_blocking()); }, to_reply_json(fallback));
  } else if (name == "submit_support_contact") {
    invoke_submit_support_contact_task(args, reply);
  } else {
    // Names other than the six handled directly fall through to the table. When nothing matches,
    // false is returned and the reply is left untouched, so the caller can reject the call with
    // command_not_found_text.
    for (const Entry& entry : wrappers()) {
      if (entry.name == name) {
        entry.handler(app, args, reply);
        return true;
      }
    }
    return false;
  }
  return true;
}

}  // namespace orvello
