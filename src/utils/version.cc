/*
 * Compares dotted version strings as numbers. pieces_of strips leading 'v's, splits at each dot
 * and reads every piece through parse_version_piece. is_newer_version then compares the two lists
 * piece by piece, padding the shorter one with zeros.
 */
#include "utils/version.h"

#include <limits>
#include <vector>

namespace orvello::utils {
namespace {

std::vector<std::uint64_t> pieces_of(std::string_view version) {
  while (version.starts_with('v')) version.remove_prefix(1);
  std::vector<std::uint64_t> pieces;
  for (;;) {
    const std::size_t dot = version.find('.');
    // An empty string or empty piece still yields a 0 piece, so "0..7" gives 0, 0, 7.
    pieces.push_back(parse_version_piece(version.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return pieces;
}

}  // namespace

std::uint64_t parse_version_piece(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects a digit that would go past 2^64 - 1. With value 1844674407370955161, digit 5 fits
    // and digit 6 returns 0.
    if (value > (kMax - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

bool is_newer_version(std::string_view current, std::string_view candidate) {
  const std::vector<std::uint64_t> a = pieces_of(current);
  const std::vector<std::uint64_t> b = pieces_of(candidate);
  const std::size_t n = a.size() > b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return y > x;
  }
  return false;
}

}  // namespace orvello::utils
