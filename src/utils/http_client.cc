#include "utils/http_client.h"

#include <glib.h>

#include <string_view>

#include "utils/number_text.h"
#include "utils/subprocess.h"

namespace orvello::utils {
namespace {

// curl ends its standard output with the status (-w), always three digits, "000" for none.
constexpr char kStatusFormat[] = "%{http_code}";
constexpr std::size_t kStatusDigits = 3;

// Past the request's own time-out, curl is given this long to end by itself before it is killed.
constexpr std::chrono::seconds kGrace{5};

std::string seconds_text(std::chrono::milliseconds timeout) {
  return fixed_decimal(static_cast<double>(timeout.count()) / 1000.0, 3);
}

// What curl said went wrong: its "curl: (7) Failed to connect to ..." line without the program's name and
// the code. A usage error has no code; its first line names the fault, the next one only points to the
// manual. Other lines (warnings) are a last resort.
std::string error_of(std::string_view err) {
  std::string_view coded, usage, other;
  while (!err.empty()) {
    const std::size_t lf = err.find('\n');
    std::string_view line = err.substr(0, lf);
    err = lf == std::string_view::npos ? std::string_view() : err.substr(lf + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("curl: (")) {
      const std::size_t close = line.find(") ");
      coded = close == std::string_view::npos ? line : line.substr(close + 2);
    } else if (line.starts_with("curl: ")) {
      if (usage.empty()) usage = line.substr(6);
    } else if (other.empty()) {
      other = line;
    }
  }
  const std::string_view text = !coded.empty() ? coded : !usage.empty() ? usage : other;
  return text.empty() ? "the request failed" : std::string(text);
}

}  // namespace

const char* curl_protocols(const std::string& url) {
  const std::size_t colon = url.find(':');
  return colon == 5 && g_ascii_strncasecmp(url.c_str(), "https", 5) == 0 ? "=https" : "=http,https";
}

Result<std::unique_ptr<HttpClient>> HttpClient::create(std::chrono::milliseconds timeout, bool follow_redirects) {
  gchar* found = g_find_program_in_path("curl");
  if (found == nullptr) return make_error("failed to create the HTTP client: curl was not found");
  std::string curl(found);
  g_free(found);
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(curl), timeout, follow_redirects));
}

HttpResponse HttpClient::perform(Method method, const std::string& url, const std::string* json_body,
                                 std::size_t max_body) {
  const char* protocols = curl_protocols(url);
  // -q first: no ~/.curlrc. -g: brackets and braces in the URL are characters, not a pattern.
  std::vector<std::string> args = {"-q", "-sS", "-g", "--proto", protocols, "--proto-redir", protocols,
                                   "--max-time", seconds_text(timeout_), "-A", "orvello-launcher",
                                   "-w", kStatusFormat};
  if (follow_redirects_) args.insert(args.end(), {"-L", "--max-redirs", "10"});
  switch (method) {
    case Method::Head:
      args.insert(args.end(), {"-I", "-o", "/dev/null"});
      break;
    case Method::Post:
      // "Expect:" empty: a large body goes out with the request instead of after an interim answer.
      args.insert(args.end(), {"-H", "Content-Type: application/json", "-H", "Expect:", "--data-binary", "@-", "-o",
                               "/dev/null"});
      break;
    case Method::Get:
      break;
  }
  args.insert(args.end(), {"--url", url});

  CaptureOptions options;
  if (json_body != nullptr) options.input = *json_body;
  options.deadline = std::chrono::steady_clock::now() + timeout_ + kGrace;
  options.max_out = max_body + kStatusDigits;
  HttpResponse response;
  Result<CapturedRun> run = run_and_capture_both(curl_, args, options);
  if (!run.ok()) {
    response.error = run.error();
    return response;
  }
  CapturedRun& done = run.value();
  if (done.out_overflowed) {
    response.error = "response body larger than " + std::to_string(max_body) + " bytes";
    return response;
  }
  if (done.timed_out) {
    response.error = "Operation timed out after " + std::to_string(timeout_.count()) + " milliseconds";
    return response;
  }
  long status = 0;
  if (done.out.size() >= kStatusDigits) {
    const std::string digits = done.out.substr(done.out.size() - kStatusDigits);
    if (digits.find_first_not_of("0123456789") == std::string::npos) status = std::stol(digits);
    done.out.resize(done.out.size() - kStatusDigits);
  }
  response.complete = done.exit_code == 0;
  // An interim 1xx is never the answer, even when the connection ends right after it. A redirect that
  // could not be followed (refused scheme, too many hops, the next host silent) leaves its 3xx as the last
  // status, but the request got no answer either.
  const bool interim = status >= 100 && status <= 199;
  const bool unfollowed = !response.complete && status >= 300 && status <= 399;
  response.status = interim || unfollowed ? 0 : status;
  if (response.complete) {
    response.body = std::move(done.out);
  } else {
    response.error = error_of(done.err);
  }
  return response;
}

HttpAnswer HttpClient::head(const std::string& url) {
  const HttpResponse r = perform(Method::Head, url, nullptr, 0);
  return HttpAnswer{r.complete, r.status};
}

HttpAnswer HttpClient::post_json(const std::string& url, const std::string& body) {
  const HttpResponse r = perform(Method::Post, url, &body, 0);
  return HttpAnswer{r.complete, r.status};
}

HttpResponse HttpClient::get(const std::string& url, std::size_t max_body) {
  return perform(Method::Get, url, nullptr, max_body);
}

}  // namespace orvello::utils
