// AppWebView: the WebKitWebView of window "main", with everything that makes it the launcher's page.
//
// It owns a WebKitWebContext of its own on which the private scheme "app" is registered (secure and
// CORS-enabled, so Vite's module script with `crossorigin` loads) and answered from a PageSource; HTML
// answers carry the page's Content-Security-Policy header. The bridge's bootstrap script, preceded by its
// settings script with the web host as hosts::web_base() gives it and the caret's rest time from the
// default GtkSettings' gtk-cursor-blink-timeout, both taken when the view is made, is injected into
// the main frame at document start, and messages of the "orvello" channel are parsed and handed to
// OnCall together with a reply that may be answered from any thread. Messages are answered only while the
// view shows a page of app://localhost/; navigation anywhere else and new windows are refused.
//
// WebKit's own script dialogs are never shown: they would lay out whatever text the page gives them on the
// main thread. An alert's message goes to OnAlert (the launcher's message dialog, which bounds it); a
// confirmation answers Cancel and a prompt nothing, as the page's grants hold no such dialogs; leaving the
// page is always allowed, so that a reload is never held up.
//
// Every document after the view's first own one is told at document start that it is a page loaded again
// (window.__orvello_page_loaded_again), however its load began: load_page after a lost web process, or
// the page's own reload. The first document is the first of our own origin to commit, or, when its
// process was lost before that, the one load_page loaded first.
//
// When the web process goes away, OnProcessGone is asked, after every other handler of the view's
// "web-process-terminated" has run, whether the last page loaded with load_page is to be loaded again;
// loading it starts a new web process, and the page starts afresh.
//
// On a machine whose GL is software (software_gl.h) the view draws without accelerated compositing,
// unless WEBKIT_DISABLE_COMPOSITING_MODE already decides; elsewhere WebKit's default stands.
//
// With automation on (WebDriver), the context allows automation, the view is created controlled by
// automation, and an automation session's request for a web view is answered with this view.
//
// Threading: main thread only, except that the replies handed to OnCall may be answered from any thread.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/commands.h"
#include "lib/page_assets.h"
#include "platform/gtk/gtk_bridge.h"

namespace orvello::gtk {

using PageSource = std::function<std::optional<PageFile>(std::string_view path)>;
using OnCall = std::function<void(const BridgeCall& call, const ReplyPtr& reply)>;
// Told that the web process went away, with the reason in a few words; true to have the page loaded again.
using OnProcessGone = std::function<bool(std::string_view reason)>;
// Shows the message of an alert that reached WebKit's own dialogs.
using OnAlert = std::function<void(std::string message)>;

struct WebViewOptions {
  PageSource pages;
  OnCall on_call;
  OnProcessGone on_process_gone;
  OnAlert on_alert;
  bool automation = false;
  // Automation session info.
  std::string app_name;
  int version_major = 0, version_minor = 0, version_patch = 0;
};

class AppWebView {
 public:
  explicit AppWebView(WebViewOptions options);
  ~AppWebView();
  AppWebView(const AppWebView&) = delete;
  AppWebView& operator=(const AppWebView&) = delete;

  // The view widget; this object holds a reference to it.
  WebKitWebView* view() const { return view_; }
  WebKitWebContext* context() const { return context_; }

  // Loads app://localhost/<page>, and remembers it as the page to load again after the web process is gone.
  void load_page(std::string_view page);

  // Runs `script` in the page, without waiting for it; nothing when the view does not show our own page.
  void evaluate(const std::string& script);

  // Calls `body` as an async function in the page with one argument, `name`, holding `text` (UTF-8). The
  // text travels as data and is never read as script, and the body stays the same from call to call, so
  // the page compiles it once. Nothing happens when the view does not show our own page (then false, and
  // `done` is not called); otherwise `done`, when given, runs on the main thread once the page has run the
  // function (true) or failed to (false: the function threw, or the page or its process went away first).
  bool call_with_text(const char* body, const char* name, const std::string& text,
                      std::function<void(bool ran)> done = {});

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) noexcept;
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) noexcept;
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) noexcept;
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self) noexcept;
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self) noexcept;
  static void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                    gpointer self) noexcept;
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self) noexcept;
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession* session, gpointer self) noexcept;

  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void add_document_start_script(bool loaded_again);
  // From now on every new document gets the settings of a page loaded again; once.
  void tell_later_pages_loaded_again();

  WebViewOptions options_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string page_;  // what load_page was last given
  bool loaded_once_ = false;  // load_page has loaded a page
  bool later_pages_loaded_again_ = false;  // the document-start script is that of a page loaded again
  // The settings of the document-start script, taken when the view is made.
  std::string web_base_;
  std::int64_t caret_rest_ms_ = 0;
};

}  // namespace orvello::gtk
