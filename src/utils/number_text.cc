#include "utils/number_text.h"

#include <algorithm>
#include <charconv>

namespace orvello::utils {

std::string fixed_decimal(double value, int decimals) {
  // The longest double in fixed notation has 309 digits before the point, and a sign.
  char text[400];
  const std::to_chars_result done =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, std::clamp(decimals, 0, 17));
  return std::string(text, done.ptr);
}

}  // namespace orvello::utils
