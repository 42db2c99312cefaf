// The table of page files compiled into the program (generated at build time by tools/embed_gen).
//
// One entry per file of the built page, sorted by key in byte order: the key ("/index.html", ...) and the
// file's content as one complete Brotli stream. Alongside: the CSP hashes of the page's scripts and of
// each HTML file's inline scripts, and the built-in icons.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvello::embedded {

struct EmbeddedFile {
  const char* key;
  std::size_t key_length;
  const unsigned char* data;
  std::size_t data_length;
};

struct InlineScriptHashes {
  const char* html_key;  // nullptr ends the list
  const char* hash;
};

extern const EmbeddedFile kPageFiles[];
extern const std::size_t kPageFileCount;
extern const char* const kScriptHashes[];              // nullptr-terminated, "'sha256-...'"
extern const InlineScriptHashes kInlineScriptHashes[];  // ends with {nullptr, nullptr}

extern const std::string_view kTrayIconPng;
extern const std::string_view kWindowIconRgba;
// The application icon (PNG) at 32, 128 and 256 pixels, for the desktop's icon theme.
extern const std::string_view kAppIcon32Png;
extern const std::string_view kAppIcon128Png;
extern const std::string_view kAppIcon256Png;

}  // namespace orvello::embedded
