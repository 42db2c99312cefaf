// The page's files, compiled into the program, and the built-in icons.
//
// Files are stored Brotli-compressed in a table generated at build time from web/dist and decompressed
// per request; nothing is cached. serve_page_file maps a request path to a file with the fallbacks of a
// single-page app.
//
// Threading: pure functions over constant data; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/embedded_files.h"

namespace orvello {

struct PageFile {
  std::string key;           // the table key that was served, e.g. "/index.html"
  std::string body;          // plain bytes
  std::string content_type;  // from the key's extension
  // For HTML files: the security policy with the script hashes added; empty otherwise.
  std::string content_security_policy;
};

// A table of embedded files with its hashes; the program's own is page_table().
struct PageTable {
  std::span<const embedded::EmbeddedFile> files;  // sorted by key
  std::vector<std::string> script_hashes;
  // Inline-script hashes per HTML key.
  std::vector<std::pair<std::string, std::string>> inline_hashes;
};

const PageTable& page_table();

// The plain content of exactly `key`; nothing when the key is missing or its stream does not decode.
std::optional<std::string> lookup_page_file(const PageTable& table, std::string_view key);

// The file for a request path: the path (with a leading "/"; empty means "index.html"), then path +
// ".html", then path + "/index.html", then the index page. Nothing when not even the index page exists.
std::optional<PageFile> serve_page_file(const PageTable& table, std::string_view request_path);
std::optional<PageFile> serve_page_file(std::string_view request_path);

// The content type for a key, by its extension.
std::string content_type_for(std::string_view key);

// The security policy sent with an HTML file: the configured policy with the script hashes and the
// file's inline-script hashes added to script-src.
std::string content_security_policy_for(const PageTable& table, std::string_view html_key);

// The tray icon: a 64x64 RGBA PNG whose alpha draws the glyph.
std::string_view tray_icon_png();

// The default window icon: 32x32 RGBA, rows from the top, 4096 bytes.
std::string_view window_icon_rgba();

}  // namespace orvello
