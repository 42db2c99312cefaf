// A small blocking HTTP client over libcurl for the probes, the telemetry posts and the version look-ups.
//
// Only http and https are spoken; a redirect from https goes only to https, one from http to either.
// Proxies come from the usual environment variables; TLS peers are verified. Each HttpClient owns one libcurl handle and is used by one thread.
//
// Threading: an HttpClient belongs to the thread that uses it; separate clients may run on any threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "utils/result.h"

namespace orvello::utils {

struct HttpAnswer {
  bool complete = false;  // the transfer ended without a transport error
  long status = 0;        // the last HTTP status received; 0 when no response arrived, also when a
                          // redirect could not be followed to one
};

struct HttpResponse {
  bool complete = false;  // the whole body arrived without a transport error
  long status = 0;        // as in HttpAnswer
  std::string body;
  std::string error;      // libcurl's description of what went wrong when not complete
};

class HttpClient {
 public:
  // An error text when libcurl cannot give a handle. `timeout` bounds each whole request, redirects
  // included; with follow_redirects up to 10 are followed, 307 and 308 repeating a POST with its body.
  static Result<std::unique_ptr<HttpClient>> create(std::chrono::milliseconds timeout, bool follow_redirects);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpAnswer head(const std::string& url);
  HttpAnswer post_json(const std::string& url, const std::string& body);
  // A GET that keeps the body. A body longer than `max_body` ends the transfer as an error, so an answer
  // from the network never grows without bound in memory.
  HttpResponse get(const std::string& url, std::size_t max_body = kMaxBody);

  static constexpr std::size_t kMaxBody = 1 << 20;

 private:
  explicit HttpClient(void* handle) : handle_(handle) {}
  HttpAnswer perform(const std::string& url);
  void* handle_;
};

}  // namespace orvello::utils
