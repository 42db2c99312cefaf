/*
 * Checks that cut_to_chars counts whole characters, replaces invalid bytes and marks only real
 * cuts.
 */
#include "utils/bounded_text.h"

#include <gtest/gtest.h>

#include <string>

#include "utils/unicode.h"

namespace orvello::utils {
namespace {

TEST(BoundedTextTest, CutsWholeCharactersAndMarksTheCut) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t max_chars;
    std::string expected;
  };
  // Multi-byte characters count once each; an invalid byte, a sequence cut short at the end and
  // each byte of an encoded surrogate each become one U+FFFD.
  const Case cases[] = {
      {"shorter", "abc", 5, "abc"},
      {"exactly the length", "abcde", 5, "abcde"},
      {"one more", "abcdef", 5, "abcde\u2026"},
      {"empty", "", 3, ""},
      {"nothing kept", "abc", 0, "\u2026"},
      {"two-byte characters count once", "\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9\u2026"},
      {"never half a character", "a\u65e5\u672c\u8a9e", 2, "a\u65e5\u2026"},
      {"four-byte characters", "\U0001F600\U0001F600", 1, "\U0001F600\u2026"},
      {"an invalid byte is one character", "a\xff" "bc", 2, "a\uFFFD\u2026"},
      {"a sequence cut short at the end", "ab\xe6\x97", 5, "ab\uFFFD"},
      {"a surrogate's bytes", "\xed\xa0\x80z", 9, "\uFFFD\uFFFD\uFFFDz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string cut = cut_to_chars(c.text, c.max_chars);
    EXPECT_EQ(cut, c.expected);
    // Every result, cut or not, must be valid UTF-8.
    EXPECT_TRUE(is_valid_utf8(cut));
  }
}

}  // namespace
}  // namespace orvello::utils
