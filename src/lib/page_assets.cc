/*
 * Serves the embedded page files. A static table wraps the generated file array and hash lists,
 * and lookup_page_file binary-searches it by key and Brotli-decodes the match. serve_page_file
 * tries fallback keys and attaches a content type, plus a security policy for HTML built from the
 * table's hashes. Icons come straight from the embedded data.
 */
#include "lib/page_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

#include "lib/app_config.h"

namespace orvello {
namespace {

std::string_view key_of(const embedded::EmbeddedFile& file) { return {file.key, file.key_length}; }

std::optional<std::string> decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  const uint8_t* next_in = data;
  size_t available_in = size;
  BrotliDecoderResult result;
  // Each round decodes into a 16 KiB stack buffer and appends only the written part, which is
  // sizeof buffer minus available_out. The loop repeats while the decoder reports the buffer full.
  do {
    uint8_t buffer[16384];
    uint8_t* next_out = buffer;
    size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // The decoder is freed before the result check, so neither outcome leaks it.
  BrotliDecoderDestroyInstance(state);
  // A truncated stream asks for more input; trailing bytes after the end are corruption too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::optional<PageFile> try_key(const PageTable& table, const std::string& key) {
  std::optional<std::string> body = lookup_page_file(table, key);
  if (!body) return std::nullopt;
  PageFile file;
  file.key = key;
  file.body = std::move(*body);
  file.content_type = content_type_for(key);
  // Only keys ending in ".html" get a policy; every other file keeps an empty one.
  if (key.ends_with(".html")) file.content_security_policy = content_security_policy_for(table, key);
  return file;
}

}  // namespace

const PageTable& page_table() {
  // Built once, thread-safely, on the first call; the span points at the embedded array. The hash
  // list ends at a null pointer, and the inline list ends at an entry with a null HTML key.
  static const PageTable table = [] {
    PageTable t;
    t.files = std::span<const embedded::EmbeddedFile>(embedded::kPageFiles, embedded::kPageFileCount);
    for (const char* const* h = embedded::kScriptHashes; *h != nullptr; ++h) t.script_hashes.emplace_back(*h);
    for (const embedded::InlineScriptHashes* h = embedded::kInlineScriptHashes; h->html_key != nullptr; ++h) {
      t.inline_hashes.emplace_back(h->html_key, h->hash);
    }
    return t;
  }();
  return table;
}

std::optional<std::string> lookup_page_file(const PageTable& table, std::string_view key) {
  // Keys are found only if the files are sorted in the same byte-wise order that string_view
  // comparison uses.
  auto it = std::lower_bound(table.files.begin(), table.files.end(), key,
                             [](const embedded::EmbeddedFile& f, std::string_view k) { return key_of(f) < k; });
  if (it == table.files.end() || key_of(*it) != key) return std::nullopt;
  return decompress(it->data, it->data_length);
}

std::optional<PageFile> serve_page_file(const PageTable& table, std::string_view request_path) {
  std::string path(request_path);
  if (path.empty()) path = "index.html";
  if (!path.starts_with('/')) path.insert(0, "/");
  // For the request "docs", the keys tried are "/docs", "/docs.html", "/docs/index.html" and then
  // "/index.html". The first that decodes wins, so a file that fails to decode also falls through.
  for (const std::string& key : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    if (std::optional<PageFile> file = try_key(table, key)) return file;
  }
  return std::nullopt;
}

std::optional<PageFile> serve_page_file(std::string_view request_path) {
  return serve_page_file(page_table(), request_path);
}

std::string content_type_for(std::string_view key) {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},        {".htm", "text/html"},          {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},           {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},         {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"},        {".ico", "image/vnd.microsoft.icon"},
      {".json", "application/json"}, {".map", "application/json"},  {".txt", "text/plain"},
      {".woff", "font/woff"},        {".woff2", "font/woff2"},       {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
  };
  const size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    // The extension runs from the last dot of the last path part and is lowercased. So
    // "/img/Logo.PNG" gives "image/png", while "/a.b/file" has no dot in its name and gets the
    // octet-stream default.
    std::string extension(name.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (const Type& t : kTypes) {
      if (t.extension == extension) return std::string(t.type);
    }
  }
  return "application/octet-stream";
}

std::string content_security_policy_for(const PageTable& table, std::string_view html_key) {
  std::string extra;
  // Each hash is appended with a leading space, ready to follow the existing script-src sources.
  for (const std::string& hash : table.script_hashes) extra += " " + hash;
  for (const auto& [key, hash] : table.inline_hashes) {
    if (key == html_key) extra += " " + hash;
  }
  std::string policy(config::kContentSecurityPolicy);
  const std::string directive = "script-src";
  size_t start = policy.find(directive);
  if (start == std::string::npos) return policy + "; script-src 'self'" + extra;
  size_t end = policy.find(';', start);
  // The hashes go just before the ";" that closes script-src, or at the end of the policy. For
  // example, "script-src 'self'; img-src *" with hash H becomes "script-src 'self' H; img-src *".
  policy.insert(end == std::string::npos ? policy.size() : end, extra);
  return policy;
}

std::string_view tray_icon_png() { return embedded::kTrayIconPng; }

std::string_view window_icon_rgba() { return embedded::kWindowIconRgba; }

}  // namespace orvello
