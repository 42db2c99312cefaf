// The application context: everything the shell is built from, made once at start.
//
// build_context runs before the shell exists, on a thread of its own with a deep stack, and touches no
// shared state. Nothing in the context changes afterwards.
#pragma once

#include <string>
#include <string_view>

#include "utils/result.h"

namespace orvello {

struct SemanticVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

struct WindowOptions {
  std::string label;
  std::string page;
  std::string title;
  double width = 0;
  double height = 0;
  bool title_text_hidden = true;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  SemanticVersion package_version;
  WindowOptions window;
  std::string deep_link_scheme;
  // The 32x32 RGBA default window icon.
  std::string_view window_icon_rgba;
};

// "0.4.6" -> {0, 4, 6}; an error for anything that is not three dot-separated decimal numbers.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

Result<AppContext> build_context();

}  // namespace orvello
