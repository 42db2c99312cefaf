/*
 * Decides whether a string is an http or https address that may be given to the desktop opener.
 * The scheme is matched without regard to case and must be followed by at least one byte. The
 * whole string must be valid UTF-8 with no control or white-space character.
 */
#include "utils/web_address.h"

#include <cctype>

#include "utils/unicode.h"

namespace orvello::utils {
namespace {

// lower_prefix must already be lower case, since only the bytes of text are folded.
bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower_prefix[i]) return false;
  }
  return true;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

bool is_unbroken_text(std::string_view text) {
  // Validity is checked first because next_char assumes valid UTF-8.
  if (!is_valid_utf8(text)) return false;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_char(text, pos);
    if (is_control(c) || is_unicode_white_space(c)) return false;
  }
  return true;
}

bool is_web_address(std::string_view url) {
  std::size_t scheme = 0;
  if (starts_with_ignoring_case(url, "https://")) {
    scheme = 8;
  } else if (starts_with_ignoring_case(url, "http://")) {
    scheme = 7;
  } else {
    return false;
  }
  return url.size() > scheme && is_unbroken_text(url);
}

}  // namespace orvello::utils
