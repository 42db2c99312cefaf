// The floor of the start-up benchmark: the least a GTK program needs to show the launcher's page.
//
// One GtkWindow of the launcher's page size holding a WebKitWebView, the page served from the same
// embedded table under the same kind of private scheme (app://localhost/), and the smallest channel the
// page can call: a script message handler with reply that answers get_initial_state with a fixed record
// and everything else with null. No application object, no tray, no menus, no single-instance check.
//
// It prints the same trace lines as the launcher with ORVELLO_TRACE_STARTUP=1:
//   orvello-trace <step> <wall-clock milliseconds since the Unix epoch> <main thread's CPU milliseconds>
// for exec, load-started, load-committed, load-finished, first-command, first-screen and fcp (which has no
// CPU figure).
//
// For the idle benchmark: with ORVELLO_FLOOR_INSTALLED=1 its record says the agent is installed and its
// server runs (so the page shows its dashboard), and SIGUSR1 hides the window, SIGUSR2 shows it again.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <time.h>

#include <cstdio>
#include <optional>
#include <string>

#include "../lib/bare_window.h"
#include "lib/page_assets.h"
#include "utils/number_text.h"

namespace {

void trace_at(const char* step, double epoch_ms, const std::string& cpu = {}) {
  std::fprintf(stderr, "orvello-trace %s %s%s\n", step, orvello::utils::fixed_decimal(epoch_ms, 3).c_str(), cpu.c_str());
  std::fflush(stderr);
}

// The main thread's CPU milliseconds so far, as the launcher's trace gives them.
std::string thread_cpu_field() {
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return {};
  return " " + orvello::utils::fixed_decimal(static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6, 3);
}

void trace(const char* step) { trace_at(step, static_cast<double>(g_get_real_time()) / 1000.0, thread_cpu_field()); }

constexpr const char* kChannel = R"js((() => {
  const post = window.webkit.messageHandlers.orvello.postMessage.bind(window.webkit.messageHandlers.orvello);
  window.orvello = {
    invoke: (name, args) => post(JSON.stringify({ name, args: args ?? {} })).then((r) => JSON.parse(r)),
    listen: () => Promise.resolve(() => {}),
  };
})();)js";

void serve(WebKitURISchemeRequest* request, gpointer) noexcept {
  std::optional<orvello::PageFile> file = orvello::serve_page_file(webkit_uri_scheme_request_get_path(request));
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(file->body.data(), file->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->body.size()));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", file->content_type.c_str());
  if (!file->content_security_policy.empty()) {
    soup_message_headers_replace(headers, "Content-Security-Policy", file->content_security_policy.c_str());
  }
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool installed_record() {
  const char* value = g_getenv("ORVELLO_FLOOR_INSTALLED");
  return value != nullptr && std::string(value) == "1";
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) noexcept {
  static bool first = true;
  static bool first_screen = true;
  if (first) trace("first-command");
  first = false;
  char* text = jsc_value_to_string(value);
  const std::string message = text != nullptr ? text : "";
  g_free(text);
  if (first_screen && message.find("\"set_ui_phase\"") != std::string::npos) {
    trace("first-screen");
    first_screen = false;
  }
  const bool initial = message.find("\"get_initial_state\"") != std::string::npos;
  const char* answer = !initial ? "null"
                       : installed_record()
                           ? R"({"installed":true,"server_running":true,"starting":false,"has_install_params":false,"network_error":false})"
                           : R"({"installed":false,"server_running":false,"starting":false,"has_install_params":false,"network_error":false})";
  JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer);
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

constexpr const char* kPaintQuery =
    "(() => { const e = performance.getEntriesByName('first-contentful-paint')[0];"
    " return e ? performance.timeOrigin + e.startTime : -1; })()";

gboolean poll_paint(gpointer view) noexcept;

void on_paint(GObject* source, GAsyncResult* result, gpointer) noexcept {
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  double at = -1;
  if (value != nullptr) {
    if (jsc_value_is_number(value)) at = jsc_value_to_double(value);
    g_object_unref(value);
  }
  if (at > 0) {
    trace_at("fcp", at);
  } else {
    g_timeout_add(10, poll_paint, source);
  }
}

gboolean poll_paint(gpointer view) noexcept {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), kPaintQuery, -1, nullptr, nullptr, nullptr, on_paint,
                                      nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  trace("exec");
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::orvello", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "orvello", nullptr);
  WebKitUserScript* script = webkit_user_script_new(kChannel, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) noexcept {
                     if (event == WEBKIT_LOAD_COMMITTED) trace("load-committed");
                     if (event == WEBKIT_LOAD_FINISHED) trace("load-finished");
                   }),
                   nullptr);
  GtkWidget* window = orvello::bench::bare_window("Orvello floor", view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  trace("load-started");
  gtk_widget_show_all(window);
  g_timeout_add(10, poll_paint, view);
  orvello::bench::drive_bare_window_by_signals(window);
  gtk_main();
  return 0;
}
