// Texts cut to a fixed number of characters for places that show them whole, such as native dialogs,
// where laying out a text costs time on the main thread in proportion to its length.
//
// Threading: pure function; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvello::utils {

// The mark that ends a cut text: U+2026 HORIZONTAL ELLIPSIS.
inline constexpr std::string_view kCutMark = "\u2026";

// `text` as valid UTF-8 (each invalid subpart becomes U+FFFD, as utf8_lossy does) of at most `max_chars`
// characters; when more followed, the first `max_chars` followed by kCutMark. Reads no more of `text`
// than it keeps, so the cost is bounded by `max_chars` whatever the text's length.
std::string cut_to_chars(std::string_view text, std::size_t max_chars);

}  // namespace orvello::utils
