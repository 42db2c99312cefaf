// SipHash (Aumasson and Bernstein), 64-bit output, with the number of compression and finalisation
// rounds as parameters: siphash(2, 4, ...) is SipHash-2-4, siphash(1, 3, ...) SipHash-1-3.
//
// Threading: pure function; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvello::utils {

std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view message);

inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view message) {
  return siphash(1, 3, k0, k1, message);
}

}  // namespace orvello::utils
