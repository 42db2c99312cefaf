/*
 * Cuts a text to whole characters, stepping through it one lossy UTF-8 step at a time.
 */
#include "utils/bounded_text.h"

#include "utils/unicode.h"

namespace orvello::utils {

std::string cut_to_chars(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t kept = 0; pos < text.size() && kept < max_chars; ++kept) {
    const std::size_t taken = utf8_lossy_step(text, pos).in;
    const std::string_view piece = text.substr(pos, taken);
    out.append(is_valid_utf8(piece) ? piece : std::string_view("\uFFFD"));
    pos += taken;
  }
  // The mark is added only when bytes remain unread, so "abcde" with 5 comes back unmarked while
  // "abcdef" gives "abcde" plus the mark.
  if (pos < text.size()) out.append(kCutMark);
  return out;
}

}  // namespace orvello::utils
