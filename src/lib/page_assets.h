// The page's files, compiled into the program, and the built-in icons.
//
// Files are stored Brotli-compressed in a table generated at build time from web/dist and decompressed
// per request. serve_page_file maps a request path to a file with the fallbacks of a single-page app.
//
// Threading: pure functions over constant data; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvello {

struct PageFile {
  std::string key;           // the table key that was served, e.g. "/index.html"
  std::string body;          // plain bytes
  std::string content_type;  // from the key's extension
  // For HTML files: the security policy with the script hash added; empty otherwise.
  std::string content_security_policy;
};

// The file for a request path: the path (with a leading "/"; empty means "index.html"), then path +
// ".html", then path + "/index.html", then the index page. Nothing when not even the index page exists.
std::optional<PageFile> serve_page_file(std::string_view request_path);

// The tray icon: a 64x64 RGBA PNG whose alpha draws the glyph.
std::string_view tray_icon_png();

// The default window icon: 32x32 RGBA, rows from the top, 4096 bytes.
std::string_view window_icon_rgba();

}  // namespace orvello
