/*
 * Formats a time point as local time, with milliseconds after a comma or microseconds after a
 * point. Both functions split the time through localParts and share dateTime for the part down to
 * seconds.
 */
#include <ctime>
#include <cstdio>

#include "platform/text/json_text.hpp"

namespace corvane::text {
namespace {

// Local calendar time of `t` and the part of a second below it, in units.
template <class Unit>
std::tm localParts(std::chrono::system_clock::time_point t, long long& fraction) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps the fraction from being negative before 1970: -0.25 s
  // becomes second -1 plus 750 ms.
  const auto secs = floor<seconds>(t);
  fraction = duration_cast<Unit>(t - secs).count();
  const std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

std::string dateTime(const std::tm& tm) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace

std::string logTimestamp(std::chrono::system_clock::time_point t) {
  long long ms = 0;
  const std::tm tm = localParts<std::chrono::milliseconds>(t, ms);
  char buf[32];
  std::snprintf(buf, sizeof buf, ",%03lld", ms);
  return dateTime(tm) + buf;
}

std::string progressTimestamp(std::chrono::system_clock::time_point t) {
  long long us = 0;
  const std::tm tm = localParts<std::chrono::microseconds>(t, us);
  // A whole second is written without a fraction.
  if (us == 0) return dateTime(tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, ".%06lld", us);
  return dateTime(tm) + buf;
}

}  // namespace corvane::text
