// embed_gen: turns the built page directory into a C++ source file holding every file Brotli-compressed,
// in a table sorted by key, together with the content-security hashes of the page's scripts, and embeds
// further files (icons) as plain bytes.
//
// usage: embed_gen [--depfile DEPFILE] OUTPUT.cc PAGE_DIR [NAME=FILE ...]
//   The table is emitted as orvello::embedded::kPageFiles; each NAME=FILE as a std::string_view NAME.
//   OUTPUT.cc is written only when its content changes, so a page built again into the same bytes leaves
//   it (and everything compiled and linked from it) untouched. DEPFILE, written on every run, names each
//   file and folder that was read, folders included, so that a file added to or removed from the page
//   runs the generator again.
//
// Runs at build time only.
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string brotli(const std::string& plain) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// "'sha256-<base64>'", the form a Content-Security-Policy source list takes.
std::string csp_hash(const std::string& content) {
  guint8 digest[32];
  gsize length = sizeof digest;
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(content.data()), content.size());
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* b64 = g_base64_encode(digest, length);
  std::string out = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return out;
}

// The contents of the inline <script> elements of an HTML file (those without a src attribute).
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t pos = 0;
  while ((pos = lower.find("<script", pos)) != std::string::npos) {
    size_t tag_end = lower.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string tag = lower.substr(pos, tag_end - pos);
    size_t close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src") == std::string::npos) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close;
  }
  return scripts;
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "alignas(16) const unsigned char " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n  ";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

// A path as a Makefile-style depfile spells it: a space or '#' escaped with a backslash, '$' doubled.
std::string depfile_path(const fs::path& path) {
  std::string out;
  for (char c : path.string()) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

void write_depfile(const fs::path& depfile, const fs::path& output, const std::vector<fs::path>& inputs) {
  std::ofstream file(depfile, std::ios::binary | std::ios::trunc);
  file << depfile_path(output) << ':';
  for (const fs::path& input : inputs) file << " \\\n  " << depfile_path(input);
  file << '\n';
  file.close();
  if (!file) throw std::runtime_error("cannot write " + depfile.string());
}

// Replaces path with content unless it holds exactly that already; a new content goes in by rename, so a
// reader never sees half a file.
void write_if_changed(const fs::path& path, const std::string& content) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) == content.size() && !ec &&
      read_file(path) == content) {
    return;
  }
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << content;
    file.close();
    if (!file) throw std::runtime_error("cannot write " + temp.string());
  }
  fs::rename(temp, path);
}

std::string cxx_string(const std::string& s) {
  std::ostringstream out;
  out << '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out << '\\' << c;
    else if (c < 0x20 || c >= 0x7f) out << "\\" << std::oct << static_cast<int>(c) << std::dec << "\"\"";
    else out << c;
  }
  out << '"';
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path depfile;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--depfile") == 0) {
    depfile = argv[2];
    first = 3;
  }
  if (argc - first < 2) {
    std::fprintf(stderr, "usage: embed_gen [--depfile DEPFILE] OUTPUT.cc PAGE_DIR [NAME=FILE ...]\n");
    return 2;
  }
  try {
    const fs::path output = argv[first];
    const fs::path page_dir = argv[first + 1];
    if (!fs::is_regular_file(page_dir / "index.html")) {
      std::fprintf(stderr, "embed_gen: %s has no index.html; build the page first (make web)\n",
                   page_dir.string().c_str());
      return 1;
    }

    std::map<std::string, std::string> files;  // key -> plain content, sorted by key bytes
    std::vector<fs::path> inputs{page_dir};
    for (const auto& entry : fs::recursive_directory_iterator(page_dir)) {
      if (entry.is_directory()) inputs.push_back(entry.path());
      if (!entry.is_regular_file()) continue;
      inputs.push_back(entry.path());
      std::string key = "/" + fs::relative(entry.path(), page_dir).generic_string();
      files[key] = read_file(entry.path());
    }

    std::vector<std::string> script_hashes;
    std::map<std::string, std::vector<std::string>> inline_hashes;
    for (const auto& [key, content] : files) {
      if (key.ends_with(".js") || key.ends_with(".mjs")) script_hashes.push_back(csp_hash(content));
      if (key.ends_with(".html")) {
        for (const std::string& script : inline_scripts(content)) inline_hashes[key].push_back(csp_hash(script));
      }
    }

    std::ostringstream out;
    out << "// Generated by tools/embed_gen from the built page; do not edit.\n"
        << "#include \"lib/embedded_files.h\"\n\nnamespace orvello::embedded {\nnamespace {\n";
    size_t index = 0;
    for (const auto& [key, content] : files) write_bytes(out, "kData" + std::to_string(index++), brotli(content));
    out << "}  // namespace\n\nconst EmbeddedFile kPageFiles[] = {\n";
    index = 0;
    for (const auto& [key, content] : files) {
      const std::string name = "kData" + std::to_string(index++);
      out << "  {" << cxx_string(key) << ", " << key.size() << ", " << name << ", sizeof " << name << "},\n";
    }
    out << "};\nconst std::size_t kPageFileCount = " << files.size() << ";\n\n";
    out << "const char* const kScriptHashes[] = {";
    for (const std::string& h : script_hashes) out << cxx_string(h) << ", ";
    out << "nullptr};\n\n";
    out << "const InlineScriptHashes kInlineScriptHashes[] = {\n";
    for (const auto& [key, hashes] : inline_hashes) {
      for (const std::string& h : hashes) out << "  {" << cxx_string(key) << ", " << cxx_string(h) << "},\n";
    }
    out << "  {nullptr, nullptr}};\n\n";

    for (int i = first + 2; i < argc; ++i) {
      std::string spec = argv[i];
      size_t eq = spec.find('=');
      if (eq == std::string::npos) throw std::runtime_error("expected NAME=FILE, got " + spec);
      const std::string name = spec.substr(0, eq);
      inputs.emplace_back(spec.substr(eq + 1));
      const std::string bytes = read_file(inputs.back());
      out << "namespace {\n";
      write_bytes(out, name + "Bytes", bytes);
      out << "}  // namespace\nconst std::string_view " << name << "(reinterpret_cast<const char*>(" << name
          << "Bytes), " << bytes.size() << ");\n\n";
    }
    out << "}  // namespace orvello::embedded\n";

    write_if_changed(output, out.str());
    if (!depfile.empty()) write_depfile(depfile, output, inputs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "embed_gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
