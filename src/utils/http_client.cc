#include "utils/http_client.h"

#include <glib.h>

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

// "curl: (7) Failed to connect to ..." without the program's name and the code, on one line.
std::string error_of(const std::string& err) {
  std::string text = err;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (const std::size_t lf = text.rfind('\n'); lf != std::string::npos) text = text.substr(lf + 1);
  if (text.starts_with("curl: (")) {
    if (const std::size_t close = text.find(") "); close != std::string::npos) text = text.substr(close + 2);
  }
  return text.empty() ? "the request failed" : text;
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
      args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", "@-", "-o", "/dev/null"});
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
  // A redirect that could not be followed (refused scheme, too many hops, the next host silent) leaves its
  // 3xx as the last status, but the request got no answer.
  response.status = !response.complete && status >= 300 && status <= 399 ? 0 : status;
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
