/*
 * Checks a UTF-8 stream piece by piece with the same lead-byte rules as the whole-text check. feed
 * first completes any sequence held over from the previous piece, then passes the rest to scan.
 * scan skips ASCII in 16-byte blocks and checks each other sequence. A sequence cut off by the end
 * of a piece waits in pending_ for the next feed, and an invalid byte sets bad_, which then stays
 * set.
 */
#include "utils/utf8_validator.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "utils/utf8_lead.h"

namespace orvello::utils {
namespace {

// Holds the top bit of each of eight bytes. Two blocks ORed and masked with it give zero only when
// all 16 bytes are ASCII.
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

enum class Seq { Valid, Invalid, Unfinished };

// The non-ASCII sequence at s[i]: its verdict and, when valid, its length.
Seq sequence_at(const unsigned char* s, std::size_t size, std::size_t i, std::size_t& length) {
  const Utf8Lead lead = utf8_lead(s[i]);
  if (lead.length == 0) return Seq::Invalid;
  for (std::size_t k = 1; k < static_cast<std::size_t>(lead.length); ++k) {
    if (i + k >= size) return Seq::Unfinished;
    const unsigned char c = s[i + k];
    const unsigned char lo = k == 1 ? lead.lo : 0x80;
    const unsigned char hi = k == 1 ? lead.hi : 0xBF;
    if (c < lo || c > hi) return Seq::Invalid;
  }
  length = static_cast<std::size_t>(lead.length);
  return Seq::Valid;
}

}  // namespace

bool Utf8Validator::feed(std::string_view bytes) {
  if (bad_) return false;
  std::size_t from = 0;
  if (pending_len_ > 0) {
    // Finish the sequence begun in an earlier piece from the first bytes of this one.
    unsigned char joined[4];
    std::memcpy(joined, pending_, pending_len_);
    const std::size_t take = std::min(bytes.size(), sizeof joined - pending_len_);
    std::memcpy(joined + pending_len_, bytes.data(), take);
    std::size_t length = 0;
    switch (sequence_at(joined, pending_len_ + take, 0, length)) {
      case Seq::Invalid:
        bad_ = true;
        return false;
      // Unfinished happens here only when this piece ran out before the sequence was complete, so
      // the whole piece is held over. An empty piece leaves pending_ as it was.
      case Seq::Unfinished:
        std::memcpy(pending_, joined, pending_len_ + take);
        pending_len_ += take;
        return true;
      case Seq::Valid:
        // Skips the bytes of this piece that completed the sequence. For pending F0 9F and a piece
        // 98 80 41, length is 4 and from is 2, so scanning starts at 41.
        from = length - pending_len_;
        pending_len_ = 0;
        break;
    }
  }
  return scan(bytes, from);
}

bool Utf8Validator::scan(std::string_view bytes, std::size_t i) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  while (i < n) {
    // Runs of ASCII, the common case of a log, go 16 bytes at a time.
    while (i + 16 <= n) {
      std::uint64_t a, b;
      std::memcpy(&a, s + i, 8);
      std::memcpy(&b, s + i + 8, 8);
      if (((a | b) & kHighBits) != 0) break;
      i += 16;
    }
    while (i < n && s[i] < 0x80) ++i;
    if (i == n) break;
    std::size_t length = 0;
    switch (sequence_at(s, n, i, length)) {
      case Seq::Invalid:
        bad_ = true;
        return false;
      case Seq::Unfinished:
        // Fewer bytes remain than the lead promised, at most three, so they fit in pending_.
        pending_len_ = n - i;
        std::memcpy(pending_, s + i, pending_len_);
        return true;
      case Seq::Valid:
        i += length;
        break;
    }
  }
  return true;
}

}  // namespace orvello::utils
