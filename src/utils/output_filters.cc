/*
 * Two line filters for script output. The first scans for ESC, copies the text between sequences
 * into a new string and skips each sequence by the kind its second byte names. The second tests
 * whether a trimmed line is made only of progress-bar characters.
 */
#include "utils/output_filters.h"

#include "utils/unicode.h"

namespace orvello::utils {

std::string strip_ansi_escapes(std::string_view text) {
  constexpr char kEsc = '\x1b';
  std::size_t esc = text.find(kEsc);
  // Most lines hold no ESC, so they are returned as they are without the scan.
  if (esc == std::string_view::npos) return std::string(text);

  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    esc = text.find(kEsc, i);
    if (esc == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, esc - i));
    const std::size_t k = esc + 1;
    // A lone ESC at the very end is dropped, and there is nothing after it.
    if (k == n) break;
    const auto c = static_cast<unsigned char>(text[k]);
    // CSI skips parameter bytes up to a final byte in 0x40-0x7E, so ESC [1;31m ends at the m.
    // Bytes of 0x80 and above never end it, so a multi-byte character inside is swallowed whole.
    // With no final byte, m reaches n and the rest goes.
    if (c == '[') {
      std::size_t m = k + 1;
      while (m < n && !(static_cast<unsigned char>(text[m]) >= 0x40 && static_cast<unsigned char>(text[m]) <= 0x7E)) ++m;
      i = m == n ? n : m + 1;
    } else if (c == ']') {
      const std::size_t bel = text.find('\x07', k + 1);
      if (bel != std::string_view::npos) {
        i = bel + 1;
      } else {
        const std::size_t st = text.find("\x1b\\", k + 1);
        i = st == std::string_view::npos ? n : st + 2;
      }
    } else if (c == '(' || c == ')') {
      if (k + 1 == n) {
        i = n;
      } else {
        // A multi-byte character cannot be cut in half, so such a sequence takes the rest of the line.
        i = static_cast<unsigned char>(text[k + 1]) >= 0x80 ? n : k + 2;
      }
    } else {
      // Any other byte after ESC, as in ESC 7, goes with it. A byte of 0x80 or more would start a
      // multi-byte character, so the rest of the line goes instead.
      i = c >= 0x80 ? n : k + 1;
    }
  }
  return out;
}

bool is_curl_progress_artifact(std::string_view text) {
  // Trimming uses the Unicode white-space set, so no-break spaces around the hashes still leave
  // debris.
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return false;
  for (char c : trimmed) {
    if (c != ' ' && c != '#' && c != '-' && c != '=' && c != 'O') return false;
  }
  return true;
}

}  // namespace orvello::utils
