/*
 * Checks usage_text against a table of argument lists. Each case is judged by whether a text comes
 * back and by how that text begins, not by the whole help.
 */
#include "lib/usage.h"

#include <gtest/gtest.h>

namespace orvello {
namespace {

TEST(UsageTest, OnlyAnExactHelpOrVersionAfterTheProgramPathAnswers) {
  const std::string version = "orvello-launcher 0.4.6\n";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> starts_with;  // nothing: the launcher starts
  };
  // The third and fourth cases show that the earlier of --help and --version decides. {"--help"}
  // alone gives nothing, because index 0 is the program path.
  const Case cases[] = {
      {{"orvello-launcher", "--version"}, version},
      {{"orvello-launcher", "--help"}, "Usage: orvello-launcher "},
      {{"orvello-launcher", "--start-install", "--version", "--help"}, version},
      {{"orvello-launcher", "pimsey://new", "--help", "--version"}, "Usage: orvello-launcher "},
      {{"orvello-launcher"}, std::nullopt},
      {{"--help"}, std::nullopt},
      {{"orvello-launcher", "--HELP", "--help=yes", "-h", "--versions", "pimsey://new?q=--help"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const std::optional<std::string> text = usage_text(c.args);
    // Checked before the prefix, so starts_with is dereferenced only when both sides hold a text.
    ASSERT_EQ(text.has_value(), c.starts_with.has_value());
    if (text) {
      EXPECT_EQ(text->substr(0, c.starts_with->size()), *c.starts_with);
    }
  }
  // Compared whole, unlike the table's prefixes, with another program path to show that args[0]
  // plays no part.
  EXPECT_EQ(usage_text({"x", "--version"}), version);
}

}  // namespace
}  // namespace orvello
