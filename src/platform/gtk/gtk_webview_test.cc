#include "platform/gtk/gtk_webview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtk_fixtures/gtk_fixtures.h"

namespace orvello::gtk {
namespace {

using orvello::gtk::testing::ensure_gtk;
using orvello::gtk::testing::ScopedEnv;
using orvello::gtk::testing::pump_until;

constexpr const char* kPage = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>test page</body></html>";

std::optional<PageFile> test_pages(std::string_view path) {
  if (path == "/index.html") {
    return PageFile{"/index.html", kPage, "text/html", "default-src 'self'; script-src 'self'"};
  }
  if (path == "/data.json") return PageFile{"/data.json", "{\"x\":1}", "application/json", ""};
  return std::nullopt;
}

// A web view in an off-screen window showing the test page, with its calls handed to `on_call`.
class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ensure_gtk());
    WebViewOptions options;
    options.pages = test_pages;
    options.on_call = [this](const BridgeCall& call, const ReplyPtr& reply) {
      calls_.push_back(call.name);
      if (handler_) handler_(call, reply);
    };
    web_ = std::make_unique<AppWebView>(std::move(options));
    window_ = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_->view()));
    gtk_widget_show_all(window_);
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
    web_.reset();
    pump_until([] { return false; }, std::chrono::milliseconds(20));
  }

  void load_own_page() {
    web_->load_page("index.html");
    ASSERT_TRUE(pump_until([this] { return !webkit_web_view_is_loading(web_->view()); }));
    ASSERT_EQ(std::string(webkit_web_view_get_uri(web_->view())), "app://localhost/index.html");
  }

  // Runs an async function body in the page and returns its result as JSON text ("" on failure).
  std::string run_js(const std::string& body) {
    struct Outcome {
      bool done = false;
      std::string json;
    } outcome;
    webkit_web_view_call_async_javascript_function(
        web_->view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value != nullptr) {
            char* json = jsc_value_to_json(value, 0);
            out->json = json != nullptr ? json : "undefined";
            g_free(json);
            g_object_unref(value);
          } else {
            out->json = std::string("script error: ") + (error != nullptr ? error->message : "?");
            if (error != nullptr) g_error_free(error);
          }
          out->done = true;
        },
        &outcome);
    EXPECT_TRUE(pump_until([&] { return outcome.done; }, std::chrono::seconds(15)));
    return outcome.json;
  }

  std::unique_ptr<AppWebView> web_;
  GtkWidget* window_ = nullptr;
  std::vector<std::string> calls_;
  OnCall handler_;
};

constexpr const char* kSettle =
    "const settle = (p) => p.then((value) => ({ value }), (e) => ({ error: e instanceof Error ? e.message : 'not an Error' }));";

TEST_F(WebViewTest, RepliesFromOtherThreadsAndLostRepliesReachThePage) {
  load_own_page();
  std::vector<std::thread> workers;
  handler_ = [&workers](const BridgeCall& call, const ReplyPtr& reply) {
    if (call.name == "later") {
      workers.emplace_back([reply] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reply->resolve(R"({"from":"worker","n":[1,2]})");
      });
    } else if (call.name == "fails") {
      workers.emplace_back([reply] { reply->reject("it failed"); });
    } else if (call.name == "now") {
      reply->resolve("\"at once\"");
    }
    // "lost": the reply is dropped without an answer.
  };
  const std::string result = run_js(std::string(kSettle) + R"(
    return [await settle(window.orvello.invoke("later", {})), await settle(window.orvello.invoke("fails")),
            await settle(window.orvello.invoke("now")), await settle(window.orvello.invoke("lost"))];)");
  for (auto& t : workers) t.join();
  EXPECT_EQ(nlohmann::json::parse(result, nullptr, false),
            nlohmann::json::parse(R"([{"value":{"from":"worker","n":[1,2]}},{"error":"it failed"},
              {"value":"at once"},{"error":"the command ended without an answer"}])"));
  EXPECT_EQ(calls_, (std::vector<std::string>{"later", "fails", "now", "lost"}));
}

TEST_F(WebViewTest, EmittedEventsReachCurrentListenersWithTheirPayloadIntact) {
  load_own_page();
  ASSERT_EQ(run_js(R"(
    window.__got = [];
    await window.orvello.listen("install-log", (p) => window.__got.push(p));
    const off = await window.orvello.listen("install-log", (p) => window.__got.push("removed listener"));
    off();
    return true;)"), "true");
  const std::vector<std::string> payloads = {
      R"("</script><script>window.__pwned = 1</script>")",
      R"("\"); window.__pwned = 1; (\"")",
      "\"line\u2028sep\"",
      R"({"label":"步骤 1","step":1,"total":4})",
      "null",
  };
  for (const std::string& payload : payloads) web_->evaluate(emit_script("install-log", payload));
  web_->evaluate(emit_script("nobody-listens", "true"));
  web_->evaluate(emit_script("install-log", "not json at all"));  // dropped by the page, nothing breaks
  web_->evaluate(emit_script("install-log", "\"last\""));
  std::string got;
  ASSERT_TRUE(pump_until([&] {
    got = run_js("return window.__got;");
    return nlohmann::json::parse(got, nullptr, false).size() == payloads.size() + 1;
  })) << got;
  nlohmann::json expected = nlohmann::json::array();
  for (const std::string& payload : payloads) expected.push_back(nlohmann::json::parse(payload));
  expected.push_back("last");
  EXPECT_EQ(nlohmann::json::parse(got), expected);
  EXPECT_EQ(run_js("return window.__pwned === undefined;"), "true");
}

TEST_F(WebViewTest, AForeignPageInTheViewGetsNoAnswerAndRunsNothing) {
  // Navigation policy alone would keep the page away; take it off to see the bridge's own check.
  g_signal_handlers_disconnect_matched(web_->view(), GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                       g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, nullptr, nullptr,
                                       web_.get());
  handler_ = [](const BridgeCall&, const ReplyPtr& reply) { reply->resolve("\"answered\""); };
  webkit_web_view_load_html(web_->view(), "<p>elsewhere</p>", "http://127.0.0.1:9/");
  ASSERT_TRUE(pump_until([this] { return !webkit_web_view_is_loading(web_->view()); }));
  ASSERT_EQ(std::string(webkit_web_view_get_uri(web_->view())), "http://127.0.0.1:9/");
  const std::string result = run_js(std::string(kSettle) + R"(
    return await settle(window.webkit.messageHandlers.orvello.postMessage(
        JSON.stringify({ name: "get_installer_version", args: {} })).then(JSON.parse));)");
  EXPECT_NE(result.find("refused"), std::string::npos) << result;
  EXPECT_TRUE(calls_.empty());
}

TEST_F(WebViewTest, TheSchemeServesKnownFilesAndFailsUnknownOnes) {
  load_own_page();
  const std::string result = run_js(R"(
    const known = await fetch("/data.json");
    const policy = (await fetch("/index.html")).headers.get("content-security-policy");
    let unknown;
    try { await fetch("/missing.png"); unknown = "loaded"; } catch (e) { unknown = e.name; }
    return { type: known.headers.get("content-type"), body: await known.json(), policy, unknown,
             jsonPolicy: known.headers.get("content-security-policy") };)");
  EXPECT_EQ(nlohmann::json::parse(result, nullptr, false),
            nlohmann::json::parse(R"({"type":"application/json","body":{"x":1},
              "policy":"default-src 'self'; script-src 'self'","unknown":"TypeError","jsonPolicy":null})"))
      << result;
}

TEST_F(WebViewTest, ThePageReadsTheWebHostOfItsViewAndCannotChangeIt) {
  const std::string base = "http://127.0.0.1:9\"; window.__pwned = 1; \"</script>";
  ScopedEnv web_base("ORVELLO_WEB_BASE", base);
  // The settings are taken when the view is made: a view made now carries the value set above.
  gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(web_->view()));
  WebViewOptions options;
  options.pages = test_pages;
  web_ = std::make_unique<AppWebView>(std::move(options));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_->view()));
  gtk_widget_show_all(window_);
  load_own_page();
  const std::string result = run_js(R"(
    const before = window.__orvello_web_base;
    try { window.__orvello_web_base = "https://elsewhere.example"; } catch (e) {}
    let redefined = "no";
    try {
      Object.defineProperty(window, "__orvello_web_base", { value: "https://elsewhere.example" });
      redefined = "yes";
    } catch (e) {}
    return { before, after: window.__orvello_web_base, redefined, pwned: window.__pwned === undefined ? 0 : 1,
             bridge: typeof window.orvello.invoke };)");
  EXPECT_EQ(nlohmann::json::parse(result, nullptr, false),
            (nlohmann::json{{"before", base}, {"after", base}, {"redefined", "no"}, {"pwned", 0},
                            {"bridge", "function"}}))
      << result;
}

}  // namespace
}  // namespace orvello::gtk
