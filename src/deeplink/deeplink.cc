#include "deeplink/deeplink.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>
#include <utility>

#include "deeplink/link_url.h"
#include "lib/detached_thread.h"
#include "lib/flow_gate.h"
#include "lib/main_window.h"
#include "lib/process_args.h"
#include "lib/server.h"
#include "log/installer_log.h"

namespace orvello::deeplink {
namespace {

struct AcceptedLink {
  std::string text;
  std::chrono::steady_clock::time_point at;
};

std::mutex LAST_MUTEX;
std::optional<AcceptedLink> LAST;

// How many links share the flow gate that a link took for its start: 0 none, -1 while one link takes
// or gives back the gate (the others wait the few instructions that takes), else their number. The last
// of them gives the gate back.
std::atomic<int> LINK_HOLDERS{0};

// The gate for one link's start: taken, shared with the links already holding it, or refused.
class LinkStart {
 public:
  LinkStart() {
    for (;;) {
      int n = LINK_HOLDERS.load();
      if (n > 0) {
        if (LINK_HOLDERS.compare_exchange_weak(n, n + 1)) break;
      } else if (n < 0) {
        std::this_thread::yield();
      } else if (LINK_HOLDERS.compare_exchange_weak(n, -1)) {
        held_ = begin_flow(Flow::Start, "deeplink");
        LINK_HOLDERS.store(held_ ? 1 : 0);
        return;
      }
    }
    held_ = true;
  }
  ~LinkStart() {
    if (!held_) return;
    for (;;) {
      int n = LINK_HOLDERS.load();
      if (n > 1) {
        if (LINK_HOLDERS.compare_exchange_weak(n, n - 1)) return;
      } else if (LINK_HOLDERS.compare_exchange_weak(n, -1)) {
        end_flow();
        LINK_HOLDERS.store(0);
        return;
      }
    }
  }
  LinkStart(const LinkStart&) = delete;
  LinkStart& operator=(const LinkStart&) = delete;
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::int64_t unix_millis_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis < 0 ? 0 : millis;
}

}  // namespace

bool is_deep_link(const std::string& url) {
  const std::string prefix = std::string(kScheme) + ":";
  if (url.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), url.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

void setup(const AppHandle& app) {
  std::vector<std::string> links;
  const std::vector<std::string>& args = process_args();
  // The first argument is the program itself.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (is_deep_link(args[i])) links.push_back(args[i]);
  }
  on_open_urls(app, links);
}

void on_open_urls(const AppHandle& app, const std::vector<std::string>& urls) {
  for (const std::string& url : urls) handle(app, url);
}

std::string encode_component(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::optional<std::string> route_for_link(std::string_view link, std::int64_t unix_millis) {
  const std::optional<LinkUrl> url = parse_link_url(link);
  if (!url || url->scheme != kScheme || !url->host) return std::nullopt;
  const std::string& host = *url->host;
  if (host != "new" && host != "session") return std::nullopt;

  std::string route = host;
  if (host == "session") {
    const std::size_t id_at = url->path.find_first_not_of('/');
    if (id_at == std::string::npos) return std::nullopt;
    route += "/" + encode_component(std::string_view(url->path).substr(id_at));
  }

  std::string query;
  for (const auto& [key, value] : parse_form_query(url->query.value_or(""))) {
    if (key != "q" && key != "agent" && key != "prompt") continue;
    if (!query.empty()) query += "&";
    query += encode_component(key) + "=" + encode_component(value);
  }
  if (!query.empty()) query += "&";
  query += "t=" + std::to_string(unix_millis < 0 ? 0 : unix_millis);
  return route + "?" + query;
}

bool is_duplicate(const std::string& link, std::chrono::steady_clock::time_point now) {
  std::lock_guard<std::mutex> lock(LAST_MUTEX);
  if (LAST && LAST->text == link && now - LAST->at < kDuplicateWindow) return true;
  LAST = AcceptedLink{link, now};
  return false;
}

void forget_last_link_for_testing() {
  std::lock_guard<std::mutex> lock(LAST_MUTEX);
  LAST.reset();
}

void handle(const AppHandle& app, const std::string& link) {
  std::optional<std::string> route = route_for_link(link, unix_millis_now());
  if (!route || is_duplicate(link, std::chrono::steady_clock::now())) return;
  bring_main_window_forward(app);
  (void)spawn_detached([app, route = std::move(*route)] { open_in_browser(app, route); });
}

void open_in_browser(const AppHandle& app, const std::string& route) {
  std::optional<std::uint16_t> port = find_active_server();
  if (!port) {
    // A start is a flow like any other: while another flow runs, the link starts nothing and the gate
    // writes its one line ("[deeplink] ... is already running; request ignored"). Links that come
    // together share the gate one of them took, and with it the one start.
    LinkStart gate;
    if (!gate.held()) return;
    if (Status started = do_start_server_inner(); !started.ok()) {
      log::write_log_file("[deeplink] server start failed: " + started.error());
      return;
    }
    port = find_active_server();
    if (!port) {
      log::write_log_file("[deeplink] server started but no port was found");
      return;
    }
  }
  const std::string address = "http://127.0.0.1:" + std::to_string(*port) + "/#" + route;
  if (app.opener == nullptr) return;
  if (Status opened = app.opener->open_url(address); !opened.ok()) {
    log::write_log_file("[deeplink] failed to open browser: " + opened.error());
  }
}

}  // namespace orvello::deeplink
