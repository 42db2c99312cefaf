/*
 * Checks, repairs, decodes, trims and cuts UTF-8 text in string views. sequence_at measures one
 * sequence against the utf8_lead rules and serves is_valid_utf8, utf8_lossy and utf8_lossy_step,
 * so all three judge each byte alike. next_char and char_before decode forward and backward
 * without checking, so they need valid input. trim_white_space uses them to skip white space at
 * each end.
 */
#include "utils/unicode.h"

#include <cstdint>

#include "utils/utf8_lead.h"

namespace orvello::utils {
namespace {

// Number of bytes of the valid sequence at s[i], or the length of the maximal invalid subpart as a
// negative number.
int sequence_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  const Utf8Lead lead = utf8_lead(b);
  if (lead.length == 0) return -1;
  for (int k = 1; k < lead.length; ++k) {
    // A missing byte and a wrong byte both end the subpart after k bytes. For E6 41, the wrong
    // byte at k = 1 gives -1, so only E6 is replaced and 41 is read again as ASCII.
    if (i + k >= s.size()) return -k;
    const auto c = static_cast<unsigned char>(s[i + k]);
    const unsigned char lo = k == 1 ? lead.lo : 0x80;
    const unsigned char hi = k == 1 ? lead.hi : 0xBF;
    if (c < lo || c > hi) return -k;
  }
  return lead.length;
}

char32_t char_before(std::string_view text, std::size_t end, std::size_t& start) {
  // Steps back over at most three continuation bytes, the most a valid sequence has after its
  // lead, and never past index 0.
  std::size_t p = end - 1;
  while (p > 0 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80 && end - p < 4) --p;
  start = p;
  std::size_t q = p;
  return next_char(text, q);
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const int n = sequence_at(bytes, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  std::size_t run = 0;  // start of the valid run not yet copied
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const int n = sequence_at(bytes, i);
    if (n > 0) {
      i += static_cast<std::size_t>(n);
      continue;
    }
    // Valid bytes are copied in runs, only when an invalid subpart ends one. For a, E6, 41 the
    // output is a, U+FFFD, then 41 from the final append. Valid input never gets here, so the
    // final append copies it whole.
    out.append(bytes.substr(run, i - run));
    out.append("\xEF\xBF\xBD");
    i += static_cast<std::size_t>(-n);
    run = i;
  }
  out.append(bytes.substr(run));
  return out;
}

Utf8LossyStep utf8_lossy_step(std::string_view bytes, std::size_t pos) {
  const int n = sequence_at(bytes, pos);
  if (n > 0) return {static_cast<std::size_t>(n), static_cast<std::size_t>(n), false};
  const auto taken = static_cast<std::size_t>(-n);
  // The subpart reaches the end and its lead promised more bytes: it was cut short, not found wrong.
  const bool open = pos + taken == bytes.size() && utf8_lead(static_cast<unsigned char>(bytes[pos])).length > -n;
  return {taken, 3, open};
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] exists because text is longer than max_bytes. Backing off over continuation bytes
  // ends the prefix before a lead byte: for C3 A9 with max_bytes 1, end drops to 0 and the result
  // is empty.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

char32_t next_char(std::string_view text, std::size_t& pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) {
    ++pos;
    return b;
  }
  int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. For
  // C3 A9 this gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  char32_t c = b & (0x7F >> length);
  ++pos;
  for (int k = 1; k < length && pos < text.size(); ++k, ++pos) {
    c = (c << 6) | (static_cast<unsigned char>(text[pos]) & 0x3F);
  }
  return c;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_white_space(next_char(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = 0;
    if (!is_unicode_white_space(char_before(text, end, start))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace orvello::utils
