/*
 * Parses the built-in version text into three integers and fills the application context from the
 * compile-time configuration constants and the default window icon. The version is parsed first,
 * so a malformed version constant returns the parse error and no context is built.
 */
#include "lib/app_context.h"

#include <charconv>

#include "lib/app_config.h"
#include "lib/page_assets.h"

namespace orvello {

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  int parts[3] = {0, 0, 0};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t end = i < 2 ? text.find('.', pos) : text.size();
    if (end == std::string_view::npos || end == pos) return make_error("invalid version: " + std::string(text));
    auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + end, parts[i]);
    if (ec != std::errc() || ptr != text.data() + end) return make_error("invalid version: " + std::string(text));
    pos = end + 1;
  }
  return SemanticVersion{parts[0], parts[1], parts[2]};
}

Result<AppContext> build_context() {
  Result<SemanticVersion> version = parse_semantic_version(config::kVersion);
  if (!version.ok()) return make_error(version.error());

  AppContext context;
  context.product_name = config::kProductName;
  context.version = config::kVersion;
  context.identifier = config::kIdentifier;
  context.package_version = version.value();
  context.window.label = config::kWindowLabel;
  context.window.page = config::kWindowPage;
  context.window.title = config::kWindowTitle;
  context.window.width = config::kWindowWidth;
  context.window.height = config::kWindowHeight;
  context.deep_link_scheme = config::kDeepLinkScheme;
  context.window_icon_rgba = window_icon_rgba();
  return context;
}

}  // namespace orvello
