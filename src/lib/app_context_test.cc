/*
 * Checks that the context built from the configuration has the expected identity and window
 * settings and a 4096-byte icon (32 by 32 pixels, 4 RGBA bytes each). It also checks that the
 * version parser accepts only three dot-separated decimal numbers.
 */
#include "lib/app_context.h"

#include <gtest/gtest.h>

namespace orvello {
namespace {

TEST(AppContextTest, IdentityAndWindow) {
  Result<AppContext> context = build_context();
  ASSERT_TRUE(context.ok());
  const AppContext& c = context.value();
  EXPECT_EQ(c.product_name, "Orvello");
  EXPECT_EQ(c.version, "0.4.6");
  EXPECT_EQ(c.identifier, "com.orvello.installer");
  EXPECT_EQ(c.package_version.major, 0);
  EXPECT_EQ(c.package_version.minor, 4);
  EXPECT_EQ(c.package_version.patch, 6);
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.page, "index.html");
  EXPECT_EQ(c.window.title, "Orvello");
  EXPECT_EQ(c.window.width, 900.0);
  EXPECT_EQ(c.window.height, 600.0);
  EXPECT_TRUE(c.window.title_text_hidden);
  EXPECT_EQ(c.deep_link_scheme, "pimsey");
  EXPECT_EQ(c.window_icon_rgba.size(), 4096u);
}

TEST(AppContextTest, SemanticVersions) {
  Result<SemanticVersion> v = parse_semantic_version("10.0.12");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value().major, 10);
  EXPECT_EQ(v.value().patch, 12);
  // Each rejected text breaks one rule: it is empty, has too few or too many parts, has
  // non-digits, has an empty part, has a suffix, or starts with a dot.
  for (const char* bad : {"", "0.4", "0.4.6.1", "a.b.c", "0..6", "0.4.6-rc1", ".4.6"}) {
    EXPECT_FALSE(parse_semantic_version(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace orvello
