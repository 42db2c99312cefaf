// The rule for an address that may be handed to the desktop's opener: "http://" or "https://" (the
// scheme in any letter case) followed by at least one character, valid UTF-8 throughout, with no blank
// and no control character anywhere. The opener passes the address on as one argument, and a program
// further along (a browser's launcher script, a desktop entry's Exec line) may split it at a blank or a
// line break or cut it at a control character, so such an address could reach it as something else.
//
// Blanks are the Unicode White_Space characters; control characters are U+0000..U+001F, U+007F and
// U+0080..U+009F.
//
// Threading: pure functions; any thread.
#pragma once

#include <string_view>

namespace orvello::utils {

// Whether `text` is valid UTF-8 holding no blank and no control character.
bool is_unbroken_text(std::string_view text);

// Whether `url` is an http or https address under the rule above.
bool is_web_address(std::string_view url);

}  // namespace orvello::utils
