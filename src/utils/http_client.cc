#include "utils/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace orvello::utils {
namespace {

// Bodies are never looked at.
size_t discard_body(char* /*data*/, size_t size, size_t count, void* /*user*/) noexcept { return size * count; }

struct BodySink {
  std::string* body;
  std::size_t max;
  bool overflowed = false;
};

size_t keep_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  if (sink->body->size() + n > sink->max) {
    sink->overflowed = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  try {
    sink->body->append(data, n);
  } catch (...) {
    return 0;
  }
  return n;
}

// The status of the answer the request got. A redirect that could not be followed (refused scheme, too
// many hops, the next host silent) leaves its 3xx as the last status, but the request got no answer.
long answered_status(CURL* curl, bool complete) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return !complete && status >= 300 && status <= 399 ? 0 : status;
}

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<std::unique_ptr<HttpClient>> HttpClient::create(std::chrono::milliseconds timeout, bool follow_redirects) {
  global_init_once();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return make_error("failed to create the HTTP client");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard_body);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "orvello-launcher");
  return std::unique_ptr<HttpClient>(new HttpClient(curl));
}

HttpClient::~HttpClient() { curl_easy_cleanup(static_cast<CURL*>(handle_)); }

HttpAnswer HttpClient::perform(const std::string& url) {
  CURL* curl = static_cast<CURL*>(handle_);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // A request that starts on https never continues in the clear; one on http may move up to https.
  const bool https = url.size() >= 8 && std::equal(url.begin(), url.begin() + 8, "https://", [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  HttpAnswer answer;
  answer.complete = curl_easy_perform(curl) == CURLE_OK;
  answer.status = answered_status(curl, answer.complete);
  return answer;
}

HttpAnswer HttpClient::head(const std::string& url) {
  CURL* curl = static_cast<CURL*>(handle_);
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  return perform(url);
}

HttpAnswer HttpClient::post_json(const std::string& url, const std::string& body) {
  CURL* curl = static_cast<CURL*>(handle_);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  HttpAnswer answer = perform(url);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  return answer;
}

HttpResponse HttpClient::get(const std::string& url, std::size_t max_body) {
  CURL* curl = static_cast<CURL*>(handle_);
  HttpResponse response;
  BodySink sink{&response.body, max_body};
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &keep_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  const CURLcode code = curl_easy_perform(curl);
  response.complete = code == CURLE_OK;
  response.status = answered_status(curl, response.complete);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  if (!response.complete) {
    if (sink.overflowed) {
      response.error = "response body larger than " + std::to_string(max_body) + " bytes";
    } else {
      response.error = detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
    }
    response.body.clear();
  }
  return response;
}

}  // namespace orvello::utils
