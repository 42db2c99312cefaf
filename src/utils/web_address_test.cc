/*
 * Table tests for is_web_address and is_unbroken_text, covering blanks, C0 and C1 controls and
 * invalid UTF-8.
 */
#include "utils/web_address.h"

#include <gtest/gtest.h>

#include <string>

namespace orvello::utils {
namespace {

TEST(WebAddressTest, HttpOrHttpsWithNothingThatCouldSplitOrCutIt) {
  const std::pair<std::string, bool> cases[] = {
      {"https://orvello.example/help?a=1&b=2#top", true},
      {"http://127.0.0.1:3000", true},
      {"HTTPS://dl.example/x", true},
      {"hTtP://x", true},
      {"https://例え.example/パス", true},
      {"https://", false},
      {"http://", false},
      {"http:/x", false},
      {"httpx://x", false},
      {"ftp://x", false},
      {"file:///etc/passwd", false},
      {" https://x", false},
      {"", false},
      {"http://x\n y", false},
      {"http://x\ny", false},
      {"http://x y", false},
      {"http://x\ty", false},
      {"http://x\ry", false},
      {std::string("http://x\0y", 10), false},
      {"http://x\x7fy", false},
      {"http://x\xc2\x85y", false},      // U+0085, next line
      {"http://x\xc2\x9by", false},      // U+009B, a C1 control
      {"http://x\xc2\xa0y", false},      // U+00A0, no-break space
      {"http://x\xe2\x80\xa8y", false},  // U+2028, line separator
      {"http://x\xe3\x80\x80y", false},  // U+3000, ideographic space
      {"http://x\xffy", false},          // not UTF-8
      {"http://x\xc0\xa0y", false},      // an overlong blank is not UTF-8 either
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(is_web_address(url), ok) << "'" << url << "'";
}

TEST(WebAddressTest, UnbrokenTextIsTheRuleWithoutTheScheme) {
  EXPECT_TRUE(is_unbroken_text("mailto:a@b.example?subject=Hi%20there"));
  // Empty text passes, since is_unbroken_text asks for no scheme and no character.
  EXPECT_TRUE(is_unbroken_text(""));
  // The literal is split after \xa0 so that the 1 stays a separate character and is not read as
  // another hex digit of the escape.
  for (const std::string text : {"mailto:a@b.example\nbcc:c@d.example", "tel:+1 234", "tel:\xc2\xa0" "1", "x\xff"}) {
    EXPECT_FALSE(is_unbroken_text(text)) << "'" << text << "'";
  }
}

}  // namespace
}  // namespace orvello::utils
