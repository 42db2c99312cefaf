/*
 * Checks that both tables fill the same indices, that only an exact "zh" selects Chinese, and how
 * placeholders are filled.
 */
#include "i18n/i18n.h"

#include <gtest/gtest.h>

#include "lang/lang.h"

namespace orvello {
namespace {

TEST(I18nTest, BothTablesHaveTheSameIndicesFilled) {
  for (std::size_t i = 0; i < kLangStringCount; ++i) {
    EXPECT_EQ(i18n::EN[i].empty(), i18n::ZH[i].empty()) << "index " << i;
  }
  EXPECT_EQ(i18n::EN[40], "Checking environment");
  EXPECT_EQ(i18n::ZH[44], "启动服务");
  // The Chinese table uses the same text at indices 2 and 44.
  EXPECT_EQ(i18n::ZH[2], i18n::ZH[44]);
}

TEST(I18nTest, OnlyExactlyZhSelectsChinese) {
  EXPECT_EQ(&i18n::table_for("zh"), &i18n::ZH);
  for (const char* other : {"en", "ZH", "zh-CN", "cn", "", "zh "}) EXPECT_EQ(&i18n::table_for(other), &i18n::EN) << other;
  lang::set_current_lang("zh");
  EXPECT_EQ(&i18n::current_table(), &i18n::ZH);
  // set_current_lang stores "zh-CN" as "en", so current_table falls back to English.
  lang::set_current_lang("zh-CN");
  EXPECT_EQ(lang::get_current_lang(), "en");
  EXPECT_EQ(&i18n::current_table(), &i18n::EN);
}

TEST(I18nTest, FillPlaceholderReplacesEveryOccurrenceOnce) {
  EXPECT_EQ(i18n::fill_placeholder(i18n::EN[34], "0.4.6"), "You're already on the latest version (0.4.6).");
  EXPECT_EQ(i18n::fill_placeholder("%s and %s", "x"), "x and x");
  // The inserted value is not rescanned, so its "%s" survives.
  EXPECT_EQ(i18n::fill_placeholder("v=%s", "%s%s"), "v=%s%s");
  EXPECT_EQ(i18n::fill_placeholder("none", "x"), "none");
  // A lone "%" is not a placeholder and is copied unchanged.
  EXPECT_EQ(i18n::fill_placeholder("%", "x"), "%");
}

}  // namespace
}  // namespace orvello
