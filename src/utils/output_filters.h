// Filters for lines of script output before they are shown and logged.
//
// strip_ansi_escapes removes terminal escape sequences (colours, cursor movement, window titles) from one
// line of UTF-8 text; is_curl_progress_artifact recognises the debris of curl's progress bar ("####  ",
// "-=O=-") that carries no information once the bar is split into lines.
//
// Threading: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvello::utils {

// `text` with every escape sequence removed. ESC "[" ... up to a final byte 0x40-0x7E; ESC "]" ... up to
// BEL, or ESC "\" when the rest holds no BEL; ESC "(" / ESC ")" with the one byte after; ESC with any other
// byte. An unterminated sequence, or one whose counted byte is the start of a multi-byte character,
// removes the rest of the text. Text without ESC comes back unchanged.
std::string strip_ansi_escapes(std::string_view text);

// True when `text`, trimmed, is not empty, holds no "%", and consists only of ' ', '#', '-', '=' and 'O'.
bool is_curl_progress_artifact(std::string_view text);

}  // namespace orvello::utils
