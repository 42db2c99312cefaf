#include "cdn_detect/cdn_detect.h"

#include <glib.h>

#include <memory>
#include <utility>

#include "lib/install_params.h"
#include "log/installer_log.h"
#include "utils/host_settings.h"
#include "utils/http_client.h"

namespace orvello::cdn_detect {
namespace {

struct UriUnref {
  void operator()(GUri* u) const { g_uri_unref(u); }
};

// The URL's scheme and host, as written (a host of non-ASCII characters is not turned into its ASCII
// form, an IPv6 address keeps its brackets); nothing when `text` is not an absolute URL with a host part.
std::optional<std::pair<std::string, std::string>> scheme_and_host(const std::string& text) {
  std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NON_DNS, nullptr));
  if (!uri || g_uri_get_host(uri.get()) == nullptr) return std::nullopt;
  std::string host = g_uri_get_host(uri.get());
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return std::make_pair(std::string(g_uri_get_scheme(uri.get())), std::move(host));
}

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The host part of a base ("https://host[:port]"), for the log's mirror labels.
std::string host_of(const std::string& base) {
  const auto parts = scheme_and_host(base);
  return parts ? parts->second : base;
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
  // Any scheme parses, as long as there is one: a text without it is not an absolute URL.
  const auto parts = scheme_and_host(text);
  if (!parts) return std::nullopt;
  return lower_ascii(parts->first) + "://" + lower_ascii(parts->second);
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
