// A small blocking HTTP client for the probes, the telemetry posts and the version look-ups, which runs
// the curl program for each request.
//
// Requests are few (a launch report, a handful of probes, a version look-up), so a child per request costs
// little, while libcurl linked in would load OpenSSL, GnuTLS, LDAP, SSH and RTMP into the launcher for its
// whole life, and a TLS request would leave the certificate store's memory behind.
//
// Only http and https are spoken; a redirect from https goes only to https, one from http to either.
// Proxies come from the usual environment variables; TLS peers are verified; the user's ~/.curlrc is not
// read. A request's URL is passed as the URL and nothing else, and never expanded as a pattern.
// A POST's body goes out with its request, never held back for a "100 Continue".
//
// Threading: an HttpClient belongs to the thread that uses it; separate clients may run on any threads.
// Each request blocks its thread until curl ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "utils/result.h"

namespace orvello::utils {

struct HttpAnswer {
  bool complete = false;  // the transfer ended without a transport error
  long status = 0;        // the final response's status; 0 when none arrived: an interim 1xx is none,
                          // nor is a redirect that could not be followed
};

struct HttpResponse {
  bool complete = false;  // the whole body arrived without a transport error
  long status = 0;        // as in HttpAnswer
  std::string body;
  std::string error;      // curl's description of what went wrong when not complete
};

// The protocols curl may speak for `url` and the redirects it follows, as its --proto and --proto-redir
// take them: only https once a chain starts there, else http or https.
const char* curl_protocols(const std::string& url);

class HttpClient {
 public:
  // An error text when there is no curl program to run. `timeout` bounds each whole request, redirects
  // included; with follow_redirects up to 10 are followed, 307 and 308 repeating a POST with its body,
  // 301 to 303 turning it into a GET.
  static Result<std::unique_ptr<HttpClient>> create(std::chrono::milliseconds timeout, bool follow_redirects);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpAnswer head(const std::string& url);
  HttpAnswer post_json(const std::string& url, const std::string& body);
  // A GET that keeps the body. A body longer than `max_body` ends the transfer as an error, so an answer
  // from the network never grows without bound in memory.
  HttpResponse get(const std::string& url, std::size_t max_body = kMaxBody);

  static constexpr std::size_t kMaxBody = 1 << 20;

 private:
  enum class Method { Head, Post, Get };
  HttpClient(std::string curl, std::chrono::milliseconds timeout, bool follow_redirects)
      : curl_(std::move(curl)), timeout_(timeout), follow_redirects_(follow_redirects) {}
  HttpResponse perform(Method method, const std::string& url, const std::string* json_body, std::size_t max_body);

  std::string curl_;  // the program's path
  std::chrono::milliseconds timeout_;
  bool follow_redirects_;
};

}  // namespace orvello::utils
