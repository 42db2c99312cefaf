/*
 * Connects the GTK web view to the launcher through the app's own page scheme and a JavaScript
 * bridge. It builds and recognises the URIs of the app's own pages, and it supplies the bootstrap
 * script and a per-load settings script. It packs outgoing events into the batch text that the
 * bootstrap's emit parses. It routes each incoming call to a shell operation, then to a handler,
 * and otherwise rejects it. BridgeReply ensures that each call's answer is delivered at most once.
 * A reply destroyed without an answer rejects with the dropped-call text, so the page's Promise
 * still settles.
 */
#include "platform/gtk/gtk_bridge.h"

#include <glib.h>

#include <exception>
#include <utility>

#include "lib/shell_grants.h"

namespace orvello::gtk {
namespace {

// Runs in the page's main frame before any of its own scripts. It keeps private copies of what it uses
// so that the page cannot redirect the channel, and reports every failure as an Error whose message is
// the launcher's error text.
constexpr std::string_view kBootstrap = R"js((() => {
  "use strict";
  if (window.orvello) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.orvello;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const listeners = new Map();

  const toError = (e) =>
    new Error(e instanceof Error ? e.message : typeof e === "string" ? e : String(e));

  function invoke(name, args) {
    let text;
    try {
      text = stringify({ name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(toError(e));
    }
    let sent;
    try {
      sent = post(text);
    } catch (e) {
      return Promise.reject(toError(e));
    }
    return Promise.resolve(sent).then(
      (reply) => parse(reply),
      (e) => { throw toError(e); });
  }

  // Events that arrive before the page listens for them (its scripts subscribe a moment after they
  // start) are held, in arrival order, and handed over once a listener is in place. Held events expire,
  // and there is a bound on how many are held, so events for a name nobody listens to cannot pile up.
  // The time to expiry counts from the page's first subscription, not from the event's arrival: scripts
  // that start late (a machine that thrashes, the usual reason a page is loaded again) must still get
  // what came before them. The record handed to a page loaded again never expires: without it the page
  // would start from nothing.
  const HOLD_MS = 10000;
  const MAX_HELD = 50000;
  const REPLAY = "page-replay";
  const now = Date.now;
  let firstListenAt = 0;
  const isArray = Array.isArray;
  const soon = (fn) => Promise.resolve().then(fn);
  const held = [];
  let flushQueued = false;

  const listening = (name) => {
    const set = listeners.get(name);
    return set !== undefined && set.size > 0;
  };

  function dispatch(name, payloadJson) {
    const set = listeners.get(name);
    let payload;
    try {
      payload = parse(payloadJson);
    } catch (e) {
      return;
    }
    const call = (entry) => {
      try {
        entry(payload);
      } catch (e) {
        console.error(e);
      }
    };
    // Most names have one listener. With more, a snapshot is taken, so that a listener added meanwhile
    // waits for the next event and one removed meanwhile is skipped.
    if (set.size === 1) {
      call(set.values().next().value);
      return;
    }
    for (const entry of Array.from(set)) {
      if (set.has(entry)) call(entry);
    }
  }

  function flush() {
    flushQueued = false;
    const cutoff = now() - HOLD_MS;
    let kept = 0;
    for (let i = 0; i < held.length; i++) {
      const e = held[i];
      if (e.name !== REPLAY && (e.at > firstListenAt ? e.at : firstListenAt) < cutoff) continue;
      if (listening(e.name)) dispatch(e.name, e.payloadJson);
      else held[kept++] = e;
    }
    held.length = kept;
  }

  function hold(name, payloadJson) {
    if (held.length >= MAX_HELD) {
      // The oldest go first, the record (always the first held, when there is one) excepted.
      const from = held[0].name === REPLAY ? 1 : 0;
      held.splice(from, held.length - MAX_HELD + 1);
    }
    held.push({ name, payloadJson, at: now() });
  }

  function listen(name, handler) {
    if (typeof handler !== "function") {
      return Promise.reject(new Error("listen needs a handler function"));
    }
    if (firstListenAt === 0) firstListenAt = now();
    const key = String(name);
    let set = listeners.get(key);
    if (!set) {
      set = new Set();
      listeners.set(key, set);
    }
    const entry = (payload) => handler(payload);
    set.add(entry);
    // The page subscribes to its events one after another in one go: the held ones go out after that,
    // in their order, rather than to the first name subscribed.
    if (held.length > 0 && !flushQueued) {
      flushQueued = true;
      soon(flush);
    }
    return Promise.resolve(() => { set.delete(entry); });
  }

  // One batch of events: JSON text of [name, payload JSON text, name, payload JSON text, ...], in the
  // order they were sent. Once anything is held, later events queue up behind it to keep that order.
  function emit(batchText) {
    let batch;
    try {
      batch = parse(batchText);
    } catch (e) {
      return;
    }
    if (!isArray(batch)) return;
    let due = false;
    for (let i = 0; i + 1 < batch.length; i += 2) {
      const name = batch[i];
      const payloadJson = batch[i + 1];
      if (typeof name !== "string" || typeof payloadJson !== "string") continue;
      const live = listening(name);
      if (live && held.length === 0) {
        dispatch(name, payloadJson);
      } else {
        hold(name, payloadJson);
        due = due || live;
      }
    }
    if (due) flush();
  }

  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, "orvello", { ...fixed, value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, "__orvello_emit", { ...fixed, value: emit });
  window.alert = (message) => {
    invoke("shell:dialog.message", { message: String(message) }).catch(() => {});
  };
})();
)js";

}  // namespace

std::string app_page_uri(std::string_view page) {
  std::string uri = std::string(kAppScheme) + "://" + std::string(kAppHost) + "/";
  if (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return uri + std::string(page);
}

bool is_own_page_uri(std::string_view uri) {
  const std::string text(uri);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const char* path = g_uri_get_path(parsed);
  const bool own = scheme != nullptr && std::string_view(scheme) == kAppScheme && host != nullptr &&
                   std::string_view(host) == kAppHost && g_uri_get_userinfo(parsed) == nullptr &&
                   g_uri_get_port(parsed) == -1 && path != nullptr && (path[0] == '\0' || path[0] == '/');
  g_uri_unref(parsed);
  return own;
}

// The script text is constant, so every load gets the same bootstrap; it returns early when
// window.orvello already exists or the message handler is absent.
std::string_view bridge_bootstrap_script() { return kBootstrap; }

namespace {

// A JSON string literal is a JavaScript string literal; ASCII only, so no text of it can end the script.
std::string js_string_literal(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// Longer than this, a page timer fires at once instead of waiting.
constexpr std::int64_t kLongestPageTimerMs = 2147483647;

}  // namespace

// The product is taken in 64 bits, so a large seconds value cannot overflow int. For example, 10
// gives 10000; 2147483 gives 2147483000, which is kept; 2147484 gives 2147484000, which exceeds
// the limit and becomes 0. Zero or negative also gives 0.
std::int64_t caret_rest_ms(int blink_timeout_seconds) {
  if (blink_timeout_seconds <= 0) return 0;
  const std::int64_t ms = std::int64_t{blink_timeout_seconds} * 1000;
  return ms > kLongestPageTimerMs ? 0 : ms;
}

// The result is three statements that define read-only, non-enumerable globals. web_base is quoted
// through js_string_literal, rest_ms is written as a decimal integer and loaded_again as a boolean
// literal. kReadOnly closes each descriptor object and call.
std::string bridge_settings_script(std::string_view web_base, std::int64_t rest_ms, bool loaded_again) {
  constexpr std::string_view kReadOnly = ", writable: false, configurable: false, enumerable: false });\n";
  return "Object.defineProperty(window, \"__orvello_web_base\", { value: " + js_string_literal(web_base) +
         std::string(kReadOnly) + "Object.defineProperty(window, \"__orvello_caret_rest_ms\", { value: " +
         std::to_string(rest_ms) + std::string(kReadOnly) +
         "Object.defineProperty(window, \"__orvello_page_loaded_again\", { value: " +
         (loaded_again ? "true" : "false") + std::string(kReadOnly);
}

// Both name and payload are written as JSON strings, so the payload travels as text and the page
// parses it again. For example, one event named "a" with payload {} gives ["a","{}"]. No events
// give "[]". Non-ASCII stays UTF-8 here, and invalid bytes are replaced.
std::string emit_batch_json(const std::vector<PageEvent>& events) {
  std::string batch = "[";
  for (const PageEvent& e : events) {
    // The comma is needed only from the second event on, because the batch text is longer than "["
    // only after the first event is written.
    if (batch.size() > 1) batch += ',';
    batch += nlohmann::json(e.name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    batch += ',';
    batch += nlohmann::json(e.payload_json).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  batch += ']';
  return batch;
}

// Shell operations are tried first, so a name that both would accept goes to the shell. A throw
// from either is turned into a rejection that names the command, so the page never waits for a
// reply that will not come.
void dispatch_bridge_call(const AppHandle& app, const BridgeCall& call, const ReplyPtr& reply) {
  try {
    if (handle_shell_operation(app, call.name, call.args, reply)) return;
    if (invoke_handler(app, call.name, call.args, reply)) return;
    reply->reject(command_not_found_text(call.name));
  } catch (const std::exception& e) {
    reply->reject("command " + call.name + " failed: " + e.what());
  } catch (...) {
    reply->reject("command " + call.name + " failed");
  }
}

BridgeReply::BridgeReply(Deliver deliver) : deliver_(std::move(deliver)) {}

// Once a reply has been resolved or rejected, this does nothing. Otherwise it rejects with the
// dropped-call text, so a handler that lets go of its reply still settles the page's Promise.
BridgeReply::~BridgeReply() { answer(false, std::string(kDroppedText)); }

void BridgeReply::resolve(std::string json) { answer(true, std::move(json)); }

void BridgeReply::reject(std::string error) { answer(false, std::move(error)); }

void BridgeReply::answer(bool ok, std::string text) noexcept {
  // The exchange lets only the first answer through; later resolve, reject or destruction find the
  // flag already set. Even with no deliver_ function, the reply counts as answered.
  if (answered_.exchange(true)) return;
  try {
    if (deliver_) deliver_(ok, std::move(text));
  } catch (...) {
    // The page's Promise is lost with the failed delivery; nothing else can be done from here.
  }
}

}  // namespace orvello::gtk
