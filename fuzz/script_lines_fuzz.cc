// The script-output splitter fed in random reads. The first bytes choose the line cap and the read sizes;
// the rest is the stream. Every line is valid UTF-8, trimmed, not empty, not progress-bar debris and no
// longer than the cap, and the lines are the same as when the stream arrives in one read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/script_output.h"
#include "utils/output_filters.h"
#include "utils/unicode.h"

namespace {

std::vector<std::string> split(std::string_view stream, std::size_t cap, std::string_view read_sizes) {
  std::vector<std::string> lines;
  orvello::ScriptLineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); }, cap);
  std::size_t pos = 0, k = 0;
  while (pos < stream.size()) {
    std::size_t n = stream.size() - pos;
    if (!read_sizes.empty()) n = 1 + static_cast<unsigned char>(read_sizes[k++ % read_sizes.size()]) % 64;
    n = std::min(n, stream.size() - pos);
    splitter.feed(stream.substr(pos, n));
    pos += n;
  }
  splitter.finish();
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t cap = 4 + data[0] % 60;
  const std::size_t sizes_len = std::min<std::size_t>(data[1] % 8, size - 2);
  const std::string_view read_sizes(reinterpret_cast<const char*>(data) + 2, sizes_len);
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2 + sizes_len, size - 2 - sizes_len);

  const std::vector<std::string> whole = split(stream, cap, {});
  for (const std::string& line : whole) {
    if (line.empty() || line.size() > cap) std::abort();
    if (!orvello::utils::is_valid_utf8(line)) std::abort();
    if (orvello::utils::trim_white_space(line).size() != line.size()) std::abort();
    if (orvello::utils::is_curl_progress_artifact(line)) std::abort();
  }
  const std::string_view one_byte("\0", 1);
  if (split(stream, cap, read_sizes) != whole) std::abort();
  if (split(stream, cap, one_byte) != whole) std::abort();
  return 0;
}
