// The bridge between the page and the launcher: what travels over it and how a call is routed.
//
// The page reaches the launcher through `window.orvello` (defined by bridge_bootstrap_script, injected
// at document start): invoke(name, args) posts one JSON text {"name": ..., "args": {...}} to the script
// message handler "orvello" and gets a Promise of the JSON reply; listen(name, handler) subscribes to
// events, which the launcher delivers in batches by calling kEmitBatchBody with emit_batch_json. Events that
// arrive before their listener are held for a while and handed over, in order, once it is in place.
//
// Everything here is free of GTK and WebKit so that it can be driven by tables of text; the web view
// (gtk_webview.h) does the WebKit side.
//
// Threading: the free functions are pure and run on any thread. dispatch_bridge_call runs on the main
// thread. BridgeReply may be answered from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app_handle.h"
#include "lib/commands.h"
#include "platform/gtk/bridge_message.h"
#include "lib/event_queue.h"
#include "utils/result.h"

namespace orvello::gtk {

// The page's own origin: files are served under app://localhost/.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr const char* kBridgeHandlerName = "orvello";

// "app://localhost/" + page (page without a leading "/").
std::string app_page_uri(std::string_view page);

// Whether `uri` is a page of the launcher's own scheme and host. Only such pages may call commands.
bool is_own_page_uri(std::string_view uri);

// The script that defines window.orvello, window.__orvello_emit and window.alert.
std::string_view bridge_bootstrap_script();

// How long, in milliseconds, the page's text caret blinks after the last input before it rests, drawn
// solid: GTK's gtk-cursor-blink-timeout (`blink_timeout_seconds`), which WebKit does not apply itself.
// 0 means never: GTK's "never" (G_MAXINT), a timeout that is not positive, and any timeout longer than
// a page timer can wait (2^31 - 1 ms); the multiplication cannot overflow.
std::int64_t caret_rest_ms(int blink_timeout_seconds);

// The script that defines, read-only, window.__orvello_web_base: the product's web host (`web_base`, as
// hosts::web_base() gives it), from which the page builds the addresses of its help pages, and
// window.__orvello_caret_rest_ms: `rest_ms` as caret_rest_ms() gives it, and
// window.__orvello_page_loaded_again: `loaded_again`, true in every page after the view's first (loaded
// again after its web process was lost, or by the user's Show once the reloading had ended). The web host
// travels as a JSON string literal, the rest time as a number literal and the flag as true or false, so
// no text of any is ever read as script.
std::string bridge_settings_script(std::string_view web_base, std::int64_t rest_ms, bool loaded_again = false);

// A batch of events for the page, in order: JSON text (valid UTF-8) of a flat list of strings, each
// event's name followed by its payload's JSON text, so that a payload that is not JSON costs only its own
// event. It is handed to kEmitBatchBody as its argument `batch`: data, never read as script. A batch the
// page's own code throws on has reached its document all the same (sending it again would only throw
// again), so the body ends normally then, and a call that fails means that no document ran it.
std::string emit_batch_json(const std::vector<PageEvent>& events);
inline constexpr const char* kEmitBatchBody =
    "try { if (typeof window.__orvello_emit === \"function\") window.__orvello_emit(batch); } catch (e) {}";

// Routes a parsed call: "shell:*" names to the shell grants, others to the launcher's commands; an unknown
// name is rejected as not found. Answers `reply` exactly once, also when a handler throws.
void dispatch_bridge_call(const AppHandle& app, const BridgeCall& call, const ReplyPtr& reply);

// A CommandReply that hands the first answer to `deliver` and drops later ones. Destroyed without an
// answer (a handler lost its reply), it delivers a rejection so that the page's Promise never hangs.
class BridgeReply : public CommandReply {
 public:
  // ok is true for a JSON value, false for an error text.
  using Deliver = std::function<void(bool ok, std::string text)>;

  explicit BridgeReply(Deliver deliver);
  ~BridgeReply() override;
  BridgeReply(const BridgeReply&) = delete;
  BridgeReply& operator=(const BridgeReply&) = delete;

  void resolve(std::string json) override;
  void reject(std::string error) override;
  bool answered() const { return answered_.load(); }

  static constexpr std::string_view kDroppedText = "the command ended without an answer";

 private:
  void answer(bool ok, std::string text) noexcept;

  Deliver deliver_;
  std::atomic<bool> answered_{false};
};

}  // namespace orvello::gtk
