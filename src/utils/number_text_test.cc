/*
 * Runs fixed_decimal with a comma-decimal locale in force and expects "." and no grouping in every
 * case, including 1e21 written out in full.
 */
#include "utils/number_text.h"

#include <gtest/gtest.h>

#include "fixtures/comma_locale.h"
#include "fixtures/test_env.h"

namespace orvello::utils {
namespace {

TEST(NumberTextTest, FixedDecimalsIgnoreACommaDecimalLocale) {
  testing::ScopedTestEnv env;
  testing::ScopedCommaLocale comma(env);
  // An error from the fixture stops the test, since without the comma locale in force the cases
  // would show nothing.
  ASSERT_EQ(comma.error(), "");
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {3.0, 3, "3.000"},
      {2.5, 1, "2.5"},
      {1234567.0, 0, "1234567"},
      {-0.25, 2, "-0.25"},
      {1734345600123.456, 3, "1734345600123.456"},
      {1e21, 1, "1000000000000000000000.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed_decimal(c.value, c.decimals), c.text) << c.text;
}

}  // namespace
}  // namespace orvello::utils
