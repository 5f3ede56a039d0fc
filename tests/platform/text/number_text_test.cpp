// Numbers in messages and the two-decimal rounding of traffic figures.
#include <gtest/gtest.h>

#include <limits>

#include "platform/text/number_text.hpp"

namespace corvane::text {
namespace {

// The text has just the digits needed to read back the same double: 11431.18 needs seven, 0.1 +
// 0.2 needs seventeen. A whole value gets ".0" unless it is in exponent form.
TEST(FloatText, ShortestFormWithFraction) {
  const struct { double value; const char* text; } cases[] = {
      {0.0, "0.0"},          {80000.0, "80000.0"}, {11431.18, "11431.18"}, {0.09, "0.09"},
      {1234.56, "1234.56"},  {-2.5, "-2.5"},       {1e16, "1e+16"},         {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(floatText(c.value), c.text) << c.text;
  EXPECT_EQ(floatText(std::numeric_limits<double>::infinity()), "inf");
}

// 0.375 and 0.125 are exact in binary, so they are true ties: 37.5 hundredths go to 38, 12.5 to
// 12. 2.675 is stored slightly below its decimal value, so no tie arises.
TEST(RoundHalfEven2, RoundsTheExactBinaryValue) {
  const struct { double in; double out; const char* why; } cases[] = {
      {2.675, 2.67, "the double lies below the half"},
      {0.375, 0.38, "exact half goes to the even digit 8"},
      {0.125, 0.12, "exact half goes to the even digit 2"},
      {11.016, 11.02, "plain round up"},
      {9.708, 9.71, "plain round up"},
      {8.0 * 123456789 / 86400, 11431.18, "8 * 123456789 / 86400"},
      {8.0 * 1000 / 86400, 0.09, "8 * 1000 / 86400"},
      {-1.005, -1.0, "negative, the double lies above -1.005"},
      {80000.0, 80000.0, "already whole"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundHalfEven2(c.in), c.out) << c.why;
}

// Ties round as in roundHalfEven2, but zeros are padded and 1e9 is written out in full.
TEST(Fixed2, TwoDecimalsAlways) {
  EXPECT_EQ(fixed2(500), "500.00");
  EXPECT_EQ(fixed2(0.375), "0.38");
  EXPECT_EQ(fixed2(2.675), "2.67");
  EXPECT_EQ(fixed2(1e9), "1000000000.00");
}

}  // namespace
}  // namespace corvane::text
