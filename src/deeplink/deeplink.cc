#include "deeplink/deeplink.h"

#include <algorithm>
#include <cctype>

#include "lib/process_args.h"

namespace orvello::deeplink {

bool is_deep_link(const std::string& url) {
  const std::string prefix = std::string(kScheme) + ":";
  if (url.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), url.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

void setup(const AppHandle& app) {
  std::vector<std::string> links;
  for (const std::string& arg : process_args()) {
    if (is_deep_link(arg)) links.push_back(arg);
  }
  if (!links.empty()) on_open_urls(app, links);
}

void on_open_urls(const AppHandle& /*app*/, const std::vector<std::string>& /*urls*/) {
  // Opening the dashboard at a link's route comes with the server's start.
}

}  // namespace orvello::deeplink
