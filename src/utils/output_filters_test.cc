/*
 * Table tests for the output filters and the Unicode helpers they use. Each case carries its name
 * or text, so a failing expectation says which one broke.
 */
#include "utils/output_filters.h"

#include <gtest/gtest.h>

#include "utils/unicode.h"

namespace orvello::utils {
namespace {

// One strip case: a label for failure messages, the input line and the expected line.
struct StripCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(StripAnsiEscapesTest, Table) {
  // In "esc esc" the second ESC is the byte taken with the first, so "[31m" survives as text. In
  // "osc later bel wins" a BEL anywhere after ESC ] takes priority over an earlier ESC \.
  const StripCase cases[] = {
      {"no escape", "plain text", "plain text"},
      {"colour around blanks", "\x1b[32m  done\x1b[0m", "  done"},
      {"reset alone", "\x1b[0m", ""},
      {"csi with parameters", "a\x1b[1;31;40mb", "ab"},
      {"csi unterminated", "keep\x1b[12;34", "keep"},
      {"csi multibyte never ends it", "a\x1b[1\xc3\xa9m rest", "a rest"},
      {"osc with bel", "\x1b]0;title\x07text", "text"},
      {"osc with st", "\x1b]0;title\x1b\\text", "text"},
      {"osc unterminated", "\x1b]0;title", ""},
      {"osc later bel wins over earlier st", "\x1b]0;a\x1b\\b\x07" "c", "c"},
      {"charset", "a\x1b(Bb", "ab"},
      {"charset close paren", "a\x1b)0b", "ab"},
      {"charset at end", "a\x1b(", "a"},
      {"charset with multibyte", "a\x1b(\xc3\xa9 tail", "a"},
      {"esc at end", "a\x1b", "a"},
      {"esc esc", "a\x1b\x1b[31m", "a[31m"},
      {"esc other", "x\x1b" "7y", "xy"},
      {"esc before multibyte", "x\x1b\xc3\xa9y", "x"},
      {"two sequences", "\x1b[1mA\x1b[0m-\x1b[2KB", "A-B"},
      {"utf8 text kept", "\xe5\xae\x89\xe8\xa3\x85 \x1b[0mok", "\xe5\xae\x89\xe8\xa3\x85 ok"},
  };
  for (const StripCase& c : cases) {
    EXPECT_EQ(strip_ansi_escapes(c.in), c.out) << c.name;
    // Every output must stay valid UTF-8, because a sequence never stops inside a multi-byte
    // character. In "esc before multibyte" the rest of the line goes rather than half a character.
    EXPECT_TRUE(is_valid_utf8(strip_ansi_escapes(c.in))) << c.name;
  }
}

// A line with a percentage carries information and is kept. An inner tab, a lower-case o, and
// empty or blank lines are not debris.
TEST(CurlProgressArtifactTest, Table) {
  const struct {
    std::string text;
    bool artifact;
  } cases[] = {
      {"####   ", true},
      {"-=O=-", true},
      {"  ## # ##  ", true},
      {"O", true},
      {"#####  45.2%", false},
      {"", false},
      {"     ", false},
      {"###o", false},
      {"#\t#", false},
      {"\xc2\xa0###\xe3\x80\x80", true},  // no-break space and ideographic space are trimmed
      {"done", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_curl_progress_artifact(c.text), c.artifact) << "[" << c.text << "]";
}

// utf8_lossy puts one replacement character, three bytes in UTF-8, in place of each maximal
// ill-formed subpart, and keeps valid text unchanged.
TEST(Utf8LossyTest, ReplacesMaximalSubparts) {
  EXPECT_EQ(utf8_lossy("ok \xc3\xa9"), "ok \xc3\xa9");
  EXPECT_EQ(utf8_lossy("a\xffz"), "a\xef\xbf\xbdz");
  // A truncated three-byte sequence is one maximal subpart: one replacement.
  EXPECT_EQ(utf8_lossy("a\xe5\xae"), "a\xef\xbf\xbd");
  // An encoded surrogate is three invalid bytes after the lead: ED A0 80 gives three replacements.
  EXPECT_EQ(utf8_lossy("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  // A truncated longer sequence is again one subpart and gets one replacement.
  EXPECT_EQ(utf8_lossy("\xf0\x9f\x98"), "\xef\xbf\xbd");
  // A lead byte that is never valid stands alone, so it and the byte after it each get a
  // replacement.
  EXPECT_EQ(utf8_lossy("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");
  // Whatever the ill-formed mix, the result is valid UTF-8.
  EXPECT_TRUE(is_valid_utf8(utf8_lossy("\x80\xbf\xfe\xf5\xe0\x80")));
}

// Both ends lose ASCII controls and every Unicode White_Space character, while the space between x
// and y stays.
TEST(TrimWhiteSpaceTest, UsesTheUnicodeSet) {
  EXPECT_EQ(trim_white_space(" \t\r\n\v\f x y \xc2\x85\xc2\xa0\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8"
                             "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80"),
            "x y");
  // U+200B (zero width space) and U+FEFF are not White_Space.
  EXPECT_EQ(trim_white_space("\xe2\x80\x8bx\xef\xbb\xbf"), "\xe2\x80\x8bx\xef\xbb\xbf");
  // Blank or empty input trims to empty, which is how is_curl_progress_artifact rejects blank
  // lines.
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space(""), "");
}

}  // namespace
}  // namespace orvello::utils
