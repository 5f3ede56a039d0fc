#include "platform/text/number_text.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/text/text_detail.hpp"

namespace corvane::text {

std::string floatText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return detail::finiteFloatText(value);
}

std::string fixed2(double value) {
  // The C library converts from the exact binary value and breaks an exact
  // tie to the even digit in the default rounding mode.
  if (!std::isfinite(value)) return floatText(value);
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

double roundHalfEven2(double value) {
  if (!std::isfinite(value)) return value;
  return std::strtod(fixed2(value).c_str(), nullptr);
}

}  // namespace corvane::text
