/*
 * Checks page lookup and content typing against a small table of Brotli-compressed entries, then
 * checks the page and icons the build embedded. The brotli helper compresses fixture bodies, and
 * FixtureTable turns a key-to-bytes map into a PageTable whose entries point into that map. The
 * embedded tests call the overloads that take no table, and recompute the SHA-256 of the served
 * module script to find it in the page's Content-Security-Policy.
 */
#include "lib/page_assets.h"

#include <brotli/encode.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <map>

namespace orvello {
namespace {

std::string brotli(const std::string& plain) {
  // size goes in as the buffer's capacity and comes back as the number of bytes written, which the
  // resize trims to; the 16 extra bytes are headroom over the encoder's worst-case bound.
  size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small table built the way the generator builds the real one, so the lookup rules can be shown on it.
class FixtureTable {
 public:
  // Keys and bytes are pointed at, not copied, so the table is usable only while this object and
  // stored_ live; std::map yields the entries in ascending byte order of key.
  explicit FixtureTable(std::map<std::string, std::string> stored) : stored_(std::move(stored)) {
    for (const auto& [key, bytes] : stored_) {
      files_.push_back({key.data(), key.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
    }
    table_.files = files_;
    table_.script_hashes = {"'sha256-abc='"};
  }
  const PageTable& table() const { return table_; }

 private:
  std::map<std::string, std::string> stored_;
  std::vector<embedded::EmbeddedFile> files_;
  PageTable table_;
};

FixtureTable fixture() {
  // /broken.css holds bytes that are no Brotli stream, and /truncated.js keeps only the first 10
  // bytes of a compressed 50004-byte body, so both exist as keys but cannot be decoded.
  return FixtureTable({
      {"/about.html", brotli("<p>about</p>")},
      {"/assets/app.js", brotli("console.log(1)")},
      {"/broken.css", "not a brotli stream"},
      {"/docs/index.html", brotli("<p>docs</p>")},
      {"/index.html", brotli("<div id=root></div>")},
      {"/truncated.js", brotli(std::string(50000, 'x') + "tail").substr(0, 10)},
  });
}

TEST(PageAssetsTest, RequestPathsAndFallbacks) {
  struct Case {
    const char* request;
    const char* served_key;
  };
  // An empty path or "/" means the index page, the leading slash is optional, a bare path is
  // served from its .html file or its folder's index.html, keys match case-sensitively, and
  // anything not found falls back to "/index.html".
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"index.html", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"assets/app.js", "/assets/app.js"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/icon.png", "/index.html"},
      {"/assets/APP.js", "/index.html"},
      {"/broken.css", "/index.html"},    // an entry that does not decompress counts as missing
      {"/truncated.js", "/index.html"},  // so does a cut stream
  };
  FixtureTable t = fixture();
  for (const Case& c : cases) {
    std::optional<PageFile> file = serve_page_file(t.table(), c.request);
    ASSERT_TRUE(file.has_value()) << c.request;
    EXPECT_EQ(file->key, c.served_key) << c.request;
  }
  std::optional<PageFile> script = serve_page_file(t.table(), "/assets/app.js");
  EXPECT_EQ(script->body, "console.log(1)");
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_TRUE(script->content_security_policy.empty());

  std::optional<PageFile> missing = serve_page_file(t.table(), "/icon.png");
  EXPECT_EQ(missing->content_type, "text/html") << "the fallback is served as the index page, as HTML";
}

TEST(PageAssetsTest, NothingWithoutAnIndexPage) {
  FixtureTable t({{"/a.js", brotli("x")}});
  // With no "/index.html" there is nothing to fall back to, so a missing key gives no file, while
  // a key that exists is still served.
  EXPECT_FALSE(serve_page_file(t.table(), "/b.js").has_value());
  EXPECT_TRUE(serve_page_file(t.table(), "/a.js").has_value());
}

TEST(PageAssetsTest, ContentTypesByExtension) {
  // The extension matches case-insensitively ("/x.CSS" is text/css), and only the part after the
  // last '/' counts, so "/dir.d/file" has none.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},   {"/a/b.js", "text/javascript"}, {"/x.CSS", "text/css"},
      {"/favicon.svg", "image/svg+xml"}, {"/i.png", "image/png"},   {"/m.json", "application/json"},
      {"/noext", "application/octet-stream"}, {"/dir.d/file", "application/octet-stream"},
      {"/f.woff2", "font/woff2"}};
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(PageAssetsTest, HtmlCarriesThePolicyWithTheScriptHashes) {
  FixtureTable t = fixture();
  std::optional<PageFile> index = serve_page_file(t.table(), "/");
  EXPECT_EQ(index->content_security_policy,
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-abc='; style-src 'self' 'unsafe-inline'");
}

// The real table: what the build embedded from the page.
TEST(EmbeddedPageTest, ServedScriptMatchesTheHashInThePolicy) {
  std::optional<PageFile> index = serve_page_file("/");
  ASSERT_TRUE(index.has_value());
  ASSERT_NE(index->body.find("<div id=\"root\">"), std::string::npos);

  // Find the module script the index page names and check its hash against the policy.
  const std::string marker = "src=\"";
  size_t at = index->body.find("type=\"module\"");
  ASSERT_NE(at, std::string::npos);
  // rfind goes back from the module marker to the start of its own <script tag, so the src=" found
  // from there belongs to that tag.
  size_t src = index->body.find(marker, index->body.rfind("<script", at));
  ASSERT_NE(src, std::string::npos);
  size_t end = index->body.find('"', src + marker.size());
  const std::string script_key = index->body.substr(src + marker.size(), end - src - marker.size());
  std::optional<PageFile> script = serve_page_file(script_key);
  ASSERT_TRUE(script.has_value()) << script_key;
  // A missing key would still give a file, the index fallback, so only comparing keys proves the
  // script itself was found.
  ASSERT_EQ(script->key, script_key) << "the script is served itself, not a fallback";
  EXPECT_EQ(script->content_type, "text/javascript");

  guint8 digest[32];
  gsize length = sizeof digest;
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(script->body.data()), script->body.size());
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, length);
  const std::string expected = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  // 32 digest bytes make 44 base64 characters, plus the 8 of "'sha256-" and the closing quote: 53.
  EXPECT_EQ(expected.size(), 53u);
  EXPECT_NE(index->content_security_policy.find("script-src 'self' 'unsafe-inline' " + expected),
            std::string::npos)
      << index->content_security_policy;
}

TEST(EmbeddedPageTest, IconsAreBuiltIn) {
  EXPECT_EQ(window_icon_rgba().size(), 32u * 32u * 4u);
  std::string_view png = tray_icon_png();
  // 33 bytes cover the 8-byte signature and the whole IHDR chunk (4 length, 4 type, 13 data, 4
  // CRC), so every offset read below is in range.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  // IHDR: 64x64, 8-bit RGBA, not interlaced.
  auto be32 = [&](size_t at) {
    // Each byte goes through uint8_t first so a char above 0x7F does not sign-extend into the
    // big-endian result.
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(16), 64u);
  EXPECT_EQ(be32(20), 64u);
  EXPECT_EQ(uint8_t(png[24]), 8);
  EXPECT_EQ(uint8_t(png[25]), 6);
  EXPECT_EQ(uint8_t(png[28]), 0);
}

}  // namespace
}  // namespace orvello
