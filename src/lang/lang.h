// The launcher's current language: "en" or "zh".
//
// Threading: CURRENT_LANG is guarded by its own mutex, held only to copy the value in or out.
#pragma once

#include <string>

namespace orvello::lang {

// "zh" only when set to exactly "zh"; "en" otherwise.
std::string get_current_lang();
// Stores "zh" when `lang` is exactly "zh", else "en".
void set_current_lang(const std::string& lang);

}  // namespace orvello::lang
