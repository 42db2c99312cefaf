/*
 * Table tests for is_newer_version and parse_version_piece, covering leading v's, padding with
 * zeros, pieces that read 0 and the 64-bit limit.
 */
#include "utils/version.h"

#include <gtest/gtest.h>

#include <string>

namespace orvello::utils {
namespace {

TEST(VersionTest, IsNewerVersion) {
  // Pieces that read 0 can make a candidate older. "0.4.6-beta" compares as 0.4.0. "V1.0" keeps
  // its upper-case V and compares as 0.0. "0.99999999999999999999" overflows to 0.0.
  const struct {
    std::string current, candidate;
    bool newer;
  } cases[] = {
      {"0.4.6", "0.4.7", true},
      {"0.4.6", "0.4.6", false},
      {"0.4.6", "0.4.5", false},
      {"0.4.6", "0.4.10", true},
      {"1.9", "v1.10", true},
      {"vv1.0", "1.0", false},
      {"0.4.6", "V1.0", false},
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},
      {"0.4.6", "0.4.6.1", true},
      {"0.4.6", "0.4.6-beta", false},
      {"0.4.6", "+1.0", true},
      {"0.4.6", "0.4.6\n", false},
      {"0.4.6", "", false},
      {"0.4.6", "0.99999999999999999999", false},
      {"0.4.6", "0.18446744073709551615", true},
      {"0.4.6", "0..7", false},
      {"0.4.6", "0.4.6.", false},
      {"0.4.6", "vvv0.5", true},
      {"2", "10", true},
      {"10", "9.9.9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer_version(c.current, c.candidate), c.newer) << c.current << " vs " << c.candidate;
  }
}

// A piece is only digits after at most one plus. Anything else reads 0, blanks and a trailing line
// feed included. 18446744073709551615 is the largest value accepted.
TEST(VersionTest, ParseVersionPiece) {
  const struct {
    std::string piece;
    std::uint64_t value;
  } cases[] = {
      {"0", 0},
      {"7", 7},
      {"007", 7},
      {"+12", 12},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0},
      {"99999999999999999999", 0},
      {"", 0},
      {"+", 0},
      {"++1", 0},
      {"-1", 0},
      {" 1", 0},
      {"1 ", 0},
      {"6-beta", 0},
      {"rc1", 0},
      {"1\n", 0},
      {"\xd9\xa3", 0},  // an Arabic-Indic digit is not an ASCII digit
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version_piece(c.piece), c.value) << "[" << c.piece << "]";
}

}  // namespace
}  // namespace orvello::utils
