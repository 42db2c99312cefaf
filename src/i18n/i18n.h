// The launcher's native texts in English and Chinese, addressed by index.
//
// Both tables hold the same texts at the same indices; indices that no screen uses are empty. A reader
// takes the language once per operation (table_for(lang::get_current_lang())) and uses that table for
// every text of the operation.
//
// Threading: constant data; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace orvello {

inline constexpr std::size_t kLangStringCount = 54;
using LangStrings = std::array<std::string_view, kLangStringCount>;

}  // namespace orvello

namespace orvello::i18n {

extern const LangStrings EN;
extern const LangStrings ZH;

// ZH when `lang` is exactly "zh", EN otherwise.
const LangStrings& table_for(std::string_view lang);

// The table for the launcher's current language.
const LangStrings& current_table();

// Replaces every "%s" of `text` with `value`, once over the template (a "%s" inside value stays).
std::string fill_placeholder(std::string_view text, std::string_view value);

}  // namespace orvello::i18n
