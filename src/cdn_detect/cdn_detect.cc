#include "cdn_detect/cdn_detect.h"

#include <curl/curl.h>

#include <memory>

#include "lib/install_params.h"
#include "log/installer_log.h"
#include "utils/host_settings.h"
#include "utils/http_client.h"

namespace orvello::cdn_detect {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The host part of a base ("https://host[:port]"), for the log's mirror labels.
std::string host_of(const std::string& base) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return base;
  return url_part(url.get(), CURLUPART_HOST).value_or(base);
}

// A storage bucket's host is "<bucket>.<service and region>.<provider>"; the label drops the bucket.
std::string bucket_label(const std::string& base) {
  const std::string host = host_of(base);
  const std::size_t dot = host.find('.');
  return dot == std::string::npos ? host : host.substr(dot + 1);
}

const char* word(bool value) { return value ? "true" : "false"; }

}  // namespace

bool probe_url(const std::string& url) {
  bool reachable = false;
  Result<std::unique_ptr<utils::HttpClient>> client = utils::HttpClient::create(kProbeTimeout, true);
  if (client.ok()) reachable = client.value()->head(url).complete;
  log::write_log_file("probe " + url + " => " + (reachable ? "ok" : "failed"));
  return reachable;
}

std::optional<std::string> script_url_origin(const std::string& text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  // Any scheme parses, as long as there is one: a text without it is not an absolute URL.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  std::optional<std::string> scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  const std::string host = url_part(url.get(), CURLUPART_HOST).value_or("");
  return lower_ascii(*scheme) + "://" + lower_ascii(host);
}

bool probe_script_url_origin(const std::string& url) {
  std::optional<std::string> origin = script_url_origin(url);
  if (!origin) return false;
  return probe_url(*origin);
}

bool check_network_blocking() {
  const InstallParams params = get_install_params();
  if (!params.script_url) return false;
  return probe_script_url_origin(*params.script_url);
}

Result<std::string> get_official_uninstall_script_url() {
  const bool google = probe_url(hosts::probe1_base());
  const std::string raw_host = hosts::probe2_base();
  const bool github = probe_url(raw_host);
  const bool use_cn = !(google && github);
  log::write_log_file(std::string("network probe: google=") + word(google) + ", github=" + word(github) +
                      ", use_cn=" + word(use_cn));
  if (!use_cn) return raw_host + kUninstallScriptPath;

  const std::string mirror1 = hosts::download_base();
  if (probe_url(mirror1 + kUninstallScriptPath)) {
    log::write_log_file("pick_cn_cdn: " + host_of(mirror1) + " reachable");
    return mirror1 + kUninstallScriptPath;
  }
  const std::string mirror2 = hosts::mirror2_base();
  if (probe_url(mirror2 + kUninstallScriptPath)) {
    log::write_log_file("pick_cn_cdn: " + bucket_label(mirror2) + " reachable");
    return mirror2 + kUninstallScriptPath;
  }
  log::write_log_file("pick_cn_cdn: both CN CDNs unreachable");
  return make_error("network_error");
}

}  // namespace orvello::cdn_detect
