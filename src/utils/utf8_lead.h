// The lead bytes of UTF-8 (RFC 3629, without overlong forms or surrogates): how long the sequence that a
// byte starts is, and the allowed range of the byte after it. Shared by the whole-text checks and the
// streaming validator so both agree on every byte.
#pragma once

namespace orvello::utils {

struct Utf8Lead {
  int length;  // 0 for a byte that cannot start a sequence
  unsigned char lo, hi;
};

inline Utf8Lead utf8_lead(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace orvello::utils
