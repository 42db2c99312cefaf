/*
 * Tests Utf8Validator against is_valid_utf8. validate_in_pieces feeds a text split at the given
 * cuts and returns only the final verdict. The main test tries every single and double cut, empty
 * pieces included, over valid, truncated and invalid samples. Two more tests follow the lasting
 * failure and a four-byte sequence fed one byte at a time.
 */
#include "utils/utf8_validator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/unicode.h"

namespace orvello::utils {
namespace {

// Cuts must be non-decreasing and at most text.size(). The results of feed are ignored, so the
// verdict comes from finish alone.
bool validate_in_pieces(const std::string& text, const std::vector<std::size_t>& cuts) {
  Utf8Validator v;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    v.feed(std::string_view(text).substr(at, cut - at));
    at = cut;
  }
  v.feed(std::string_view(text).substr(at));
  return v.finish();
}

// Every text, cut at every one and every two places, gets the verdict of the whole-text check.
TEST(Utf8ValidatorTest, AgreesWithTheWholeTextCheckWhereverThePiecesAreCut) {
  // The 40-byte ASCII run sends the scan through two 16-byte blocks before the block holding C3
  // stops it. The 33 x bytes leave F0 9F 98 past the last full block, cut off at the end.
  const std::vector<std::string> texts = {
      "",
      "plain ascii line\n",
      std::string(40, 'a') + "\xc3\xa9" + std::string(20, 'b'),  // é after a long ASCII run
      "\xe6\x97\xa5\xe5\xbf\x97 log",                              // 日志
      "\xf0\x9f\x98\x80 emoji",                                    // U+1F600
      "\xef\xbf\xbd",                                              // U+FFFD itself
      "\xf4\x8f\xbf\xbf",                                          // U+10FFFF
      "ends in the middle \xe6\x97",
      "lone continuation \x80 here",
      "overlong \xc0\xaf",
      "overlong three \xe0\x80\xaf",
      "surrogate \xed\xa0\x80",
      "above the range \xf4\x90\x80\x80",
      "\xf5\x80\x80\x80",
      "\xff",
      "bad second byte \xe6\x41\x97",
      std::string(33, 'x') + "\xf0\x9f\x98",
      std::string("nul \0 is valid", 14),
  };
  for (const std::string& t : texts) {
    const bool expected = is_valid_utf8(t);
    EXPECT_EQ(validate_in_pieces(t, {}), expected) << t;
    for (std::size_t a = 0; a <= t.size(); ++a) {
      EXPECT_EQ(validate_in_pieces(t, {a}), expected) << t << " cut at " << a;
      // b starts at a, so equal cuts give an empty middle piece.
      for (std::size_t b = a; b <= t.size(); ++b) {
        EXPECT_EQ(validate_in_pieces(t, {a, b}), expected) << t << " cut at " << a << "," << b;
      }
    }
  }
}

TEST(Utf8ValidatorTest, StaysInvalidOnceInvalid) {
  Utf8Validator v;
  EXPECT_TRUE(v.feed("fine "));
  EXPECT_FALSE(v.feed("\xff"));
  EXPECT_FALSE(v.feed("fine again"));
  EXPECT_FALSE(v.finish());
}

TEST(Utf8ValidatorTest, AnUnfinishedSequenceIsOnlyBadAtTheEnd) {
  Utf8Validator v;
  EXPECT_TRUE(v.feed("\xf0"));
  EXPECT_FALSE(v.finish());
  EXPECT_TRUE(v.feed("\x9f"));
  EXPECT_TRUE(v.feed("\x98"));
  EXPECT_FALSE(v.finish());
  EXPECT_TRUE(v.feed("\x80"));
  EXPECT_TRUE(v.finish());
}

}  // namespace
}  // namespace orvello::utils
