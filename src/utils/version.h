// The launcher's own version comparison: any number of dot-separated pieces, leading lower-case "v"s
// removed, each piece read as an unsigned 64-bit number. (The gem's versions follow a different rule, in
// gem_updater.)
//
// Threading: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvello::utils {

// True when `candidate` is newer than `current`. Pieces are compared in order as numbers; a side that has
// run out of pieces contributes 0, so "1.2" and "1.2.0" are equal.
bool is_newer_version(std::string_view current, std::string_view candidate);

// An optional single "+" and one or more ASCII digits whose value fits in 64 bits; every other piece
// (empty, signs, blanks, letters, an overflowing number) reads 0.
std::uint64_t parse_version_piece(std::string_view piece);

}  // namespace orvello::utils
