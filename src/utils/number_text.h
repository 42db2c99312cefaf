// Numbers as text for other programs and for the wire: always "." as the decimal point and no grouping,
// whatever the process's locale. GTK adopts the user's locale, in which printf's "%.3f" of three seconds
// is "3,000", a text that curl and every parser of ours refuse.
//
// Threading: any thread.
#pragma once

#include <string>

namespace orvello::utils {

// `value` in fixed notation with exactly `decimals` digits after the point (0 to 17): (2.5, 3) gives
// "2.500". Not-a-number and the infinities give "nan", "inf" and "-inf".
std::string fixed_decimal(double value, int decimals);

}  // namespace orvello::utils
