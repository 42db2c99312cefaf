// Escape stripping and the progress-bar test on arbitrary bytes. Stripping never leaves an ESC behind,
// never adds bytes, keeps text without ESC as it is, and keeps valid UTF-8 valid.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "utils/output_filters.h"
#include "utils/unicode.h"

namespace {

bool reference_artifact(std::string_view text) {
  if (!orvello::utils::is_valid_utf8(text)) return false;  // only decoded lines reach the filter
  const std::string_view t = orvello::utils::trim_white_space(text);
  if (t.empty()) return false;
  for (char c : t) {
    if (c != ' ' && c != '#' && c != '-' && c != '=' && c != 'O') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string out = orvello::utils::strip_ansi_escapes(text);
  if (out.find('\x1b') != std::string::npos) std::abort();
  if (out.size() > text.size()) std::abort();
  if (text.find('\x1b') == std::string_view::npos && out != text) std::abort();
  if (orvello::utils::is_valid_utf8(text) && !orvello::utils::is_valid_utf8(out)) std::abort();

  if (orvello::utils::is_valid_utf8(text)) {
    if (orvello::utils::is_curl_progress_artifact(text) != reference_artifact(text)) std::abort();
  } else {
    (void)orvello::utils::is_curl_progress_artifact(text);
  }
  return 0;
}
