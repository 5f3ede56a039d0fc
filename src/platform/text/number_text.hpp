#pragma once
// Numbers as messages show them, and the rounding of traffic figures.
#include <string>

namespace corvane::text {

// The shortest decimal text that reads back as the same double, always with
// a fraction in positional form: 0.0, 80000.0, 11431.18 (very large or small
// values in exponent form, 1e+16). Non-finite values as inf, -inf, nan.
std::string floatText(double value);

// The double nearest to the exact value of `value` rounded to a multiple of
// 0.01, an exact half going to the even digit: 2.675 gives 2.67 (that double
// lies just below 2.675), 0.375 gives 0.38, 0.125 gives 0.12. Non-finite
// values are returned unchanged.
double roundHalfEven2(double value);

// Fixed-point text with exactly two decimals (500 gives "500.00"), rounded
// from the exact value as roundHalfEven2 does.
std::string fixed2(double value);

}  // namespace corvane::text
