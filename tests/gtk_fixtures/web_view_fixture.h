// A WebViewFixture: an AppWebView in an off-screen window that serves a small test page from the app
// scheme, with its calls recorded and handed to a test's handler, and a way to run script in the page.
//
// Threading: test thread (the GTK main thread).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gtk_fixtures/gtk_fixtures.h"
#include "platform/gtk/gtk_webview.h"

namespace orvello::gtk::testing {

inline constexpr const char* kPage = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>test page</body></html>";

inline std::optional<PageFile> test_pages(std::string_view path) {
  if (path == "/index.html") {
    return PageFile{"/index.html", kPage, "text/html", "default-src 'self'; script-src 'self'"};
  }
  if (path == "/data.json") return PageFile{"/data.json", "{\"x\":1}", "application/json", ""};
  return std::nullopt;
}

// A web view in an off-screen window showing the test page, with its calls handed to `on_call`.
class WebViewFixture : public ::testing::Test {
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

}  // namespace orvello::gtk::testing
