// UTF-8 helpers shared by the parsers and the script-output reader.
//
// White space here is the Unicode White_Space property: tab, line feed, vertical tab, form feed,
// carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
//
// Threading: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvello::utils {

bool is_unicode_white_space(char32_t c);

bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing each maximal invalid subpart with U+FFFD (the Unicode
// recommendation, as most decoders do). Valid input is returned unchanged.
std::string utf8_lossy(std::string_view bytes);

// One step of utf8_lossy at bytes[pos] (pos < bytes.size()): the input bytes it takes and the bytes it
// becomes (a valid character unchanged, an invalid subpart U+FFFD). `open` is true when the step runs into
// the end of `bytes` with a sequence that more bytes could still complete, so that what it takes and
// becomes is only final once the input is known to end there.
struct Utf8LossyStep {
  std::size_t in;
  std::size_t out;
  bool open;
};
Utf8LossyStep utf8_lossy_step(std::string_view bytes, std::size_t pos);

// `text` (valid UTF-8) without white space at either end.
std::string_view trim_white_space(std::string_view text);

// The longest start of `text` (valid UTF-8) that is at most max_bytes long and ends between characters.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Decodes the character that starts at text[pos] (valid UTF-8) and advances pos past it.
char32_t next_char(std::string_view text, std::size_t& pos);

}  // namespace orvello::utils
