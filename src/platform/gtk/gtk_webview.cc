#include "platform/gtk/gtk_webview.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/detached_thread.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/software_gl.h"
#include "utils/host_settings.h"

namespace orvello::gtk {
namespace {

void finish_not_found(WebKitURISchemeRequest* request, const char* path) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path != nullptr ? path : "");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The reply's answer may come from any thread; WebKit objects are touched only on the main thread, where
// the references taken here are also dropped.
BridgeReply::Deliver webkit_delivery(WebKitScriptMessageReply* reply, JSCContext* context) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  return [reply, context](bool ok, std::string text) {
    post_to_main([reply, context, ok, text = std::move(text)] {
      if (ok) {
        // The page parses the JSON text itself; a string is the one value that crosses unchanged.
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  };
}

// GTK's own text fields stop blinking after gtk-cursor-blink-timeout; the page does the same for its
// fields, with the value of this process's settings.
std::int64_t caret_rest_ms_of_settings() {
  constexpr int kGtkDefaultSeconds = 10;
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return caret_rest_ms(kGtkDefaultSeconds);
  int seconds = kGtkDefaultSeconds;
  g_object_get(settings, "gtk-cursor-blink-timeout", &seconds, nullptr);
  return caret_rest_ms(seconds);
}

}  // namespace

AppWebView::AppWebView(WebViewOptions options) : options_(std::move(options)) {
  // Whether GL is software is asked on a thread of its own (EGL loads its vendor library for it) while the
  // context and the view are made; an environment that chose the rendering mode itself keeps it. The
  // answer is waited for a short while only: a slow EGL (a cold disk, a driver that hangs) must not hold
  // the window, and without an answer, or without a thread to ask on, WebKit keeps its default.
  std::future<std::optional<WebKitHardwareAccelerationPolicy>> acceleration;
  if (g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE") == nullptr) {
    std::optional<std::string> always_software;  // read here: the environment belongs to the main thread
    if (const char* value = g_getenv("LIBGL_ALWAYS_SOFTWARE")) always_software = value;
    auto answer = std::make_shared<std::promise<std::optional<WebKitHardwareAccelerationPolicy>>>();
    acceleration = answer->get_future();
    if (!spawn_detached([answer, always_software] {
          answer->set_value(acceleration_policy_for(
              gl_is_software(egl_device_extensions(), always_software ? always_software->c_str() : nullptr)));
        })) {
      acceleration = {};
    }
  }
  // The web process checks its own memory use against its limit at this interval (WebKit's default is
  // 30 s). Each check reads the whole of its /proc/self/smaps, which with the window hidden costs more
  // than everything else the launcher does. The system running low on memory, which WebKit watches from
  // this process and passes on to the web process, is noticed as soon as before.
  constexpr unsigned kMemoryPollSeconds = 120;
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  const std::string scheme(kAppScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_scheme_request, this, nullptr);

  content_ = webkit_user_content_manager_new();
  // The handler must be connected before the channel is registered, or the first messages find nobody.
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kBridgeHandlerName).c_str(),
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandlerName, nullptr);
  web_base_ = hosts::web_base();
  caret_rest_ms_ = caret_rest_ms_of_settings();
  add_document_start_script(false);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content_, "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
                                       nullptr));
  g_object_ref_sink(view_);
  // Before the first load, while the page has no rendering mode yet: on software GL WebKit's drawing
  // without compositing, which repaints only what changed (see software_gl.h).
  constexpr auto kAccelerationWait = std::chrono::milliseconds(150);
  if (acceleration.valid() && acceleration.wait_for(kAccelerationWait) == std::future_status::ready) {
    if (auto policy = acceleration.get()) {
      webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_), *policy);
    }
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  // After the other handlers, so that the events' own reaction to the loss has been made before a new load
  // starts.
  g_signal_connect_after(view_, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
}

AppWebView::~AppWebView() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(context_, this);
  g_object_unref(view_);
  g_object_unref(content_);
  g_object_unref(context_);
}

void AppWebView::add_document_start_script(bool loaded_again) {
  const std::string bootstrap =
      bridge_settings_script(web_base_, caret_rest_ms_, loaded_again) + std::string(bridge_bootstrap_script());
  WebKitUserScript* script =
      webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
}

void AppWebView::tell_later_pages_loaded_again() {
  if (later_pages_loaded_again_) return;
  later_pages_loaded_again_ = true;
  webkit_user_content_manager_remove_all_scripts(content_);
  add_document_start_script(true);
}

void AppWebView::load_page(std::string_view page) {
  // A page loaded before the first one's document was there (its process lost that early) is loaded
  // again all the same.
  if (loaded_once_) tell_later_pages_loaded_again();
  loaded_once_ = true;
  page_ = std::string(page);
  webkit_web_view_load_uri(view_, app_page_uri(page).c_str());
}

void AppWebView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
  try {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    // The first page's document has run its document-start script by now. Every document after it,
    // however its load begins (the launcher's own after a lost web process, or the page's own reload),
    // is a page loaded again: it is told so from here on, before any such load can ask for its document.
    if (uri != nullptr && is_own_page_uri(uri)) static_cast<AppWebView*>(data)->tell_later_pages_loaded_again();
  } catch (...) {
  }
}

gboolean AppWebView::on_script_dialog(WebKitWebView* /*view*/, WebKitScriptDialog* dialog, gpointer data) noexcept {
  auto* self = static_cast<AppWebView*>(data);
  try {
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        if (self->options_.on_alert) {
          const char* message = webkit_script_dialog_get_message(dialog);
          self->options_.on_alert(message != nullptr ? message : "");
        }
        break;
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        break;
      default:
        break;
    }
  } catch (...) {
  }
  return TRUE;
}

void AppWebView::on_process_terminated(WebKitWebView* /*view*/, WebKitWebProcessTerminationReason reason,
                                       gpointer data) noexcept {
  auto* self = static_cast<AppWebView*>(data);
  try {
    if (!self->options_.on_process_gone) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                            : "was ended on request";
    if (self->options_.on_process_gone(why)) self->load_page(self->page_);
  } catch (...) {
  }
}

void AppWebView::evaluate(const std::string& script) {
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !is_own_page_uri(uri)) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

bool AppWebView::call_with_text(const char* body, const char* name, const std::string& text,
                                std::function<void(bool ran)> done) {
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !is_own_page_uri(uri)) return false;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  // A GVariant string must be valid UTF-8; anything else is replaced rather than refused.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  g_variant_builder_add(&args, "{sv}", name, g_variant_new_take_string(valid));
  // WebKit reads the arguments during the call and neither sinks nor keeps them: a floating value handed
  // over would never be freed, with the whole text and WebKit's serialised copy of it.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  auto* finished = done ? new std::function<void(bool)>(std::move(done)) : nullptr;
  // WebKit answers every call exactly once, also when the page or its process goes away.
  webkit_web_view_call_async_javascript_function(
      view_, body, -1, arguments, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) noexcept {
        std::unique_ptr<std::function<void(bool)>> then(static_cast<std::function<void(bool)>*>(data));
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        const bool ran = value != nullptr;
        if (value != nullptr) g_object_unref(value);
        if (!then) return;
        try {
          (*then)(ran);
        } catch (...) {
        }
      },
      finished);
  g_variant_unref(arguments);
  return true;
}

void AppWebView::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  auto* self = static_cast<AppWebView*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  try {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    char* decoded = path != nullptr ? g_uri_unescape_string(path, nullptr) : g_strdup("");
    if (uri == nullptr || !is_own_page_uri(uri) || decoded == nullptr || !self->options_.pages) {
      g_free(decoded);
      finish_not_found(request, path);
      return;
    }
    std::optional<PageFile> file = self->options_.pages(decoded);
    g_free(decoded);
    if (!file) {
      finish_not_found(request, path);
      return;
    }
    auto* body = new std::string(std::move(file->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Once headers are given they are the response's only headers, the content type included.
    soup_message_headers_replace(headers, "Content-Type", file->content_type.c_str());
    if (!file->content_security_policy.empty()) {
      soup_message_headers_append(headers, "Content-Security-Policy", file->content_security_policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  } catch (...) {
    finish_not_found(request, path);
  }
}

gboolean AppWebView::on_script_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                                       WebKitScriptMessageReply* reply, gpointer data) noexcept {
  try {
    static_cast<AppWebView*>(data)->handle_message(value, reply);
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply, "the launcher could not handle the message");
  }
  return TRUE;
}

void AppWebView::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // WebKit names no frame or origin for a message; the view's own address is what can be checked, and
  // navigation policy keeps it on our origin.
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !is_own_page_uri(uri)) {
    webkit_script_message_reply_return_error_message(reply, "refused: commands are only answered for the launcher's own page");
    return;
  }
  auto answer = std::make_shared<BridgeReply>(webkit_delivery(reply, jsc_value_get_context(value)));
  if (!jsc_value_is_string(value)) {
    answer->reject("malformed message: expected JSON text");
    return;
  }
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  Result<BridgeCall> call = parse_bridge_message(std::string_view(data != nullptr ? data : "", size));
  g_bytes_unref(bytes);
  if (!call.ok()) {
    answer->reject(call.error());
    return;
  }
  if (!options_.on_call) {
    answer->reject(command_not_found_text(call.value().name));
    return;
  }
  options_.on_call(call.value(), answer);
}

gboolean AppWebView::on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer /*self*/) noexcept {
  try {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr && is_own_page_uri(uri)) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      default:
        return FALSE;
    }
  } catch (...) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
}

GtkWidget* AppWebView::on_create(WebKitWebView* /*view*/, WebKitNavigationAction* /*action*/,
                                 gpointer /*self*/) noexcept {
  return nullptr;
}

void AppWebView::on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session,
                                       gpointer data) noexcept {
  try {
    auto* self = static_cast<AppWebView*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->options_.app_name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(self->options_.version_major),
                                        static_cast<guint64>(self->options_.version_minor),
                                        static_cast<guint64>(self->options_.version_patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
  } catch (...) {
  }
}

WebKitWebView* AppWebView::on_automation_create_web_view(WebKitAutomationSession* /*session*/,
                                                          gpointer data) noexcept {
  return static_cast<AppWebView*>(data)->view_;
}

}  // namespace orvello::gtk
