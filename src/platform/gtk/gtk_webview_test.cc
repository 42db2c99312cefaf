#include "platform/gtk/gtk_webview.h"

#include <gtest/gtest.h>

#if !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#endif

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtk_fixtures/gtk_fixtures.h"
#include "gtk_fixtures/web_view_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator takes the place of malloc's arenas; its runtime exports its own count.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace orvello::gtk {
namespace {

using orvello::gtk::testing::ensure_gtk;
using orvello::gtk::testing::ScopedEnv;
using orvello::gtk::testing::pump_until;

class WebViewTest : public orvello::gtk::testing::WebViewFixture {
 protected:
  // Hands one batch to the page as the launcher does, and waits until the page has run it.
  void emit(const std::vector<PageEvent>& batch) {
    bool done = false;
    ASSERT_TRUE(web_->call_with_text(kEmitBatchBody, "batch", emit_batch_json(batch), [&done](bool) { done = true; }));
    ASSERT_TRUE(pump_until([&] { return done; }));
  }
};

// Bytes handed out by malloc and not yet freed, in all arenas and mapped chunks.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

constexpr const char* kSettle =
    "const settle = (p) => p.then((value) => ({ value }), (e) => ({ error: e instanceof Error ? e.message : 'not an Error' }));";

// WebKit keeps its caches and storage in the user's XDG folders, under the program's name; in the tests
// those are the folders of the test process's own home, never the home of whoever runs them.
TEST_F(WebViewTest, WebKitKeepsItsCachesAndStorageInTheTestProcesssOwnHome) {
  load_own_page();
  const std::string own_homes = (std::filesystem::temp_directory_path() / "orvello-home-").string();
  const char* cache_home = std::getenv("XDG_CACHE_HOME");
  const char* data_home = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(cache_home, nullptr);
  ASSERT_NE(data_home, nullptr);
  ASSERT_EQ(std::string(cache_home).rfind(own_homes, 0), 0U) << cache_home;
  ASSERT_EQ(std::string(data_home).rfind(own_homes, 0), 0U) << data_home;

  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(webkit_web_view_get_context(web_->view()));
  ASSERT_NE(data, nullptr);
  struct Place {
    const char* what;
    const gchar* dir;
  };
  const auto under = [](const std::string& dir, const char* base) { return dir.rfind(std::string(base) + "/", 0) == 0; };
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  for (const Place& place : {Place{"disk cache", webkit_website_data_manager_get_disk_cache_directory(data)},
                             Place{"HSTS cache", webkit_website_data_manager_get_hsts_cache_directory(data)},
                             Place{"local storage", webkit_website_data_manager_get_local_storage_directory(data)},
                             Place{"IndexedDB", webkit_website_data_manager_get_indexeddb_directory(data)}}) {
    SCOPED_TRACE(place.what);
    ASSERT_NE(place.dir, nullptr);
    EXPECT_TRUE(under(place.dir, cache_home) || under(place.dir, data_home)) << place.dir;
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
}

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
  for (const std::string& payload : payloads) emit({{"install-log", payload}});
  // In one batch: an event nobody listens to, a payload that is not JSON (dropped alone, nothing breaks),
  // and the last line.
  emit({{"nobody-listens", "true"}, {"install-log", "not json at all"}, {"install-log", "\"last\""}});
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

// Events sent before the page listens are held by the bridge and handed over, in their order, once the
// page has subscribed; what stays unsubscribed is kept for a later listener, within a bound.
TEST_F(WebViewTest, EventsBeforeTheListenersAreHeldAndHandedOverInOrder) {
  load_own_page();
  emit({{"initial-state", R"({"installed":false})"}, {"install-step", "1"}});
  emit({{"install-log", "\"a\""}, {"install-step", "2"}, {"set-lang", "\"zh\""}});
  const std::string got = run_js(R"(
    window.__got = [];
    const record = (name) => window.orvello.listen(name, (p) => window.__got.push([name, p]));
    record("install-log"); record("install-step"); record("initial-state");
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    return window.__got;)");
  EXPECT_EQ(nlohmann::json::parse(got, nullptr, false),
            nlohmann::json::parse(R"([["initial-state",{"installed":false}],["install-step",1],
              ["install-log","a"],["install-step",2]])"))
      << got;

  // "set-lang" is still held; a later event of a subscribed name still comes in order after the others.
  emit({{"install-log", "\"b\""}});
  std::string later;
  ASSERT_TRUE(pump_until([&] {
    later = run_js(R"(
      if (!window.__lang) {
        window.__lang = true;
        window.orvello.listen("set-lang", (p) => window.__got.push(["set-lang", p]));
      }
      await new Promise((r) => setTimeout(r, 0));
      return window.__got.slice(4);)");
    return nlohmann::json::parse(later, nullptr, false).size() == 2;
  })) << later;
  EXPECT_EQ(nlohmann::json::parse(later), nlohmann::json::parse(R"([["install-log","b"],["set-lang","zh"]])"));

  // Held events are bounded in number: the oldest go first.
  std::vector<PageEvent> flood;
  for (int i = 0; i < 50010; ++i) flood.push_back({"server-status", std::to_string(i)});
  emit(flood);
  const std::string kept = run_js(R"(
    const seen = [];
    window.orvello.listen("server-status", (p) => seen.push(p));
    await new Promise((r) => setTimeout(r, 0));
    return [seen.length, seen[0], seen[seen.length - 1]];)");
  EXPECT_EQ(kept, "[50000,10,50009]");
}

// A page whose scripts start late (a thrashing machine) still gets what came before them: held events
// expire only some time after the page's first subscription, and the record of a page loaded again never.
TEST_F(WebViewTest, HeldEventsOutlastALateStartOfThePagesScripts) {
  load_own_page();
  emit({{"page-replay", R"(["initial-state","{}"])"}, {"initial-state", R"({"installed":true})"},
        {"set-lang", "\"zh\""}});
  // Longer than events are held once the page listens.
  const auto wait = [] { pump_until([] { return false; }, std::chrono::milliseconds(10500)); };
  wait();
  const std::string got = run_js(R"(
    window.__got = [];
    const record = (name) => window.orvello.listen(name, (p) => window.__got.push([name, p]));
    record("page-replay"); record("initial-state");
    await new Promise((r) => setTimeout(r, 0));
    return window.__got;)");
  EXPECT_EQ(nlohmann::json::parse(got, nullptr, false),
            nlohmann::json::parse(R"([["page-replay",["initial-state","{}"]],["initial-state",{"installed":true}]])"))
      << got;

  // From the first subscription on, an event nobody listens to still expires.
  wait();
  const std::string late = run_js(R"(
    const seen = [];
    window.orvello.listen("set-lang", (p) => seen.push(p));
    await new Promise((r) => setTimeout(r, 0));
    return seen;)");
  EXPECT_EQ(late, "[]");
}

// Each batch carries its text into WebKit; once the page has run it, none of it may stay in this process.
TEST_F(WebViewTest, ABatchHandedToThePageLeavesNothingBehind) {
  load_own_page();
  const std::vector<PageEvent> batch = {{"install-log", nlohmann::json(std::string(256 * 1024, 'x')).dump()}};
  for (int i = 0; i < 4; ++i) emit(batch);
  constexpr int kBatches = 40;
  const std::size_t before = heap_in_use();
  for (int i = 0; i < kBatches; ++i) emit(batch);
  const std::size_t after = heap_in_use();
  const std::size_t sent = kBatches * batch[0].payload_json.size();
  // Kept text would be at least `sent`; the allowance is for what WebKit and GLib allocate meanwhile.
  EXPECT_LT(after > before ? after - before : 0, sent / 8) << "before " << before << ", after " << after;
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

// Only the view's first page starts as a first page; every later one knows it is loaded again, and still
// has the channel and the settings.
TEST_F(WebViewTest, EveryPageAfterTheFirstIsToldItIsLoadedAgain) {
  const char* probe = R"(
    return [window.__orvello_page_loaded_again, typeof window.orvello.listen,
            typeof window.__orvello_caret_rest_ms];)";
  load_own_page();
  EXPECT_EQ(run_js(probe), R"([false,"function","number"])");
  for (int i = 0; i < 2; ++i) {
    load_own_page();
    EXPECT_EQ(run_js(probe), R"([true,"function","number"])");
  }
}

// A page that reloads itself (WebKit's own Reload does the same) is a page loaded again too: it gets the
// launcher's record, and must not start as a first page that tells the launcher its own stored language.
TEST_F(WebViewTest, APageReloadedByItselfIsToldItIsLoadedAgain) {
  const char* probe = "return [window.__orvello_page_loaded_again, typeof window.orvello.listen];";
  load_own_page();
  EXPECT_EQ(run_js(probe), R"([false,"function"])");
  for (int i = 0; i < 2; ++i) {
    int finished = 0;
    const gulong id = g_signal_connect(web_->view(), "load-changed",
                                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer count) {
                                         if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(count);
                                       }),
                                       &finished);
    run_js("setTimeout(() => location.reload(), 0); return true;");
    EXPECT_TRUE(pump_until([&finished] { return finished > 0; }));
    g_signal_handler_disconnect(web_->view(), id);
    EXPECT_EQ(run_js(probe), R"([true,"function"])") << "reload " << i + 1;
  }
}

TEST_F(WebViewTest, ThePageReadsTheWebHostOfItsViewAndCannotChangeIt) {
  const std::string base = "http://127.0.0.1:9\"; window.__pwned = 1; \"</script>";
  ScopedEnv web_base("ORVELLO_WEB_BASE", base);
  // The settings are taken when the view is made: a view made now carries the value set above.
  gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(web_->view()));
  WebViewOptions options;
  options.pages = orvello::gtk::testing::test_pages;
  web_ = std::make_unique<AppWebView>(std::move(options));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_->view()));
  gtk_widget_show_all(window_);
  load_own_page();
  const std::string result = run_js(R"(
    const before = window.__orvello_web_base;
    const caretBefore = window.__orvello_caret_rest_ms;
    try { window.__orvello_web_base = "https://elsewhere.example"; } catch (e) {}
    try { window.__orvello_caret_rest_ms = 1; } catch (e) {}
    let redefined = "no";
    try {
      Object.defineProperty(window, "__orvello_web_base", { value: "https://elsewhere.example" });
      redefined = "yes";
    } catch (e) {}
    try {
      Object.defineProperty(window, "__orvello_caret_rest_ms", { value: 1 });
      redefined = "yes";
    } catch (e) {}
    return { before, after: window.__orvello_web_base, caretBefore, caretAfter: window.__orvello_caret_rest_ms,
             redefined, pwned: window.__pwned === undefined ? 0 : 1, bridge: typeof window.orvello.invoke };)");
  int seconds = 0;
  g_object_get(gtk_settings_get_default(), "gtk-cursor-blink-timeout", &seconds, nullptr);
  const std::int64_t rest_ms = caret_rest_ms(seconds);
  EXPECT_EQ(nlohmann::json::parse(result, nullptr, false),
            (nlohmann::json{{"before", base}, {"after", base}, {"caretBefore", rest_ms}, {"caretAfter", rest_ms},
                            {"redefined", "no"}, {"pwned", 0}, {"bridge", "function"}}))
      << result;
}

// WebKit's own dialogs never come up: the page gets its answer at once and no window opens for it.
TEST_F(WebViewTest, WebKitsOwnScriptDialogsAreAnsweredUnshown) {
  load_own_page();
  // The bridge puts its own alert in place; the frame's original is what reaches WebKit's dialogs.
  const std::string result = run_js(R"(
    const frame = document.createElement("iframe");
    document.body.appendChild(frame);
    const own = frame.contentWindow;
    return [own.confirm("x".repeat(1000000)), own.prompt("name?", "default"), own.alert("y".repeat(1000000)) === undefined];)");
  EXPECT_EQ(result, "[false,null,true]");
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) {
    EXPECT_FALSE(GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) << "a dialog was shown";
  }
  g_list_free(windows);
}

}  // namespace
}  // namespace orvello::gtk
