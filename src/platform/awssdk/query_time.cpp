/*
 * Converts between time stamp text and microseconds since the epoch in UTC. Parsing walks the text
 * with one position that moves past each optional part, and checks the ranges of the values only
 * once all parts are read. Both output forms come from one formatter and differ just in the
 * separator and the zone suffix.
 */
#include "platform/awssdk/query_time.hpp"

#include <cstdio>

namespace corvane::aws {
namespace {

using namespace std::chrono;

// Reads exactly n decimal digits from pos, without sign or blanks. It fails rather than reading
// past the end, and leaves out untouched on failure.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

std::string format(SysMicros t, char sep, const char* zone) {
  // Rounds down, not towards zero, so a time before 1970 keeps a non-negative time of day: one
  // microsecond before the epoch is 23:59:59.999999 of the previous day.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> tod{t - day};
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u%c%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), sep,
                        static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                        static_cast<int>(tod.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  if (tod.subseconds().count() != 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(tod.subseconds().count()));
    out += buf;
  }
  out += zone;
  return out;
}

}  // namespace

std::optional<SysMicros> parseIsoTimestamp(std::string_view s) {
  int y, mo, d, h = 0, mi = 0, sec = 0;
  // The length test comes before the separators are indexed, since the first four digits alone
  // prove only four characters.
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  std::size_t pos = 10;
  long long micros = 0;
  if (pos < s.size() && (s[pos] == 'T' || s[pos] == 't' || s[pos] == ' ')) {
    if (!digits(s, pos + 1, 2, h) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, mi))
      return std::nullopt;
    pos += 6;
    if (pos < s.size() && s[pos] == ':') {
      if (!digits(s, pos + 1, 2, sec)) return std::nullopt;
      pos += 3;
      if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        int count = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
          // Further digits are counted but not added, so a long fraction cannot overflow: .1234567
          // gives 123456.
          if (count < 6) micros = micros * 10 + (s[pos] - '0');
          ++count;
          ++pos;
        }
        if (count == 0) return std::nullopt;
        // Scales a short fraction to microseconds: .5 is read as 5 and becomes 500000.
        for (; count < 6; ++count) micros *= 10;
      }
    }
  }
  int offsetMinutes = 0;
  if (pos < s.size()) {
    if ((s[pos] == 'Z' || s[pos] == 'z') && pos + 1 == s.size()) {
      pos = s.size();
    } else if (s[pos] == '+' || s[pos] == '-') {
      const int sign = s[pos] == '-' ? -1 : 1;
      int oh, om;
      if (!digits(s, pos + 1, 2, oh)) return std::nullopt;
      std::size_t p = pos + 3;
      if (p < s.size() && s[p] == ':') ++p;
      // The offset has to end the text, so trailing characters are refused.
      if (!digits(s, p, 2, om) || p + 2 != s.size() || oh > 23 || om > 59) return std::nullopt;
      offsetMinutes = sign * (oh * 60 + om);
      pos = s.size();
    } else {
      return std::nullopt;
    }
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Rejects impossible dates such as 30 February, and also second 60.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  // Local time minus its offset is UTC: 10:20+02:00 gives 08:20.
  return SysMicros{sys_days{ymd}} + hours{h} + minutes{mi} + seconds{sec} + microseconds{micros} -
         minutes{offsetMinutes};
}

std::string recordTimestamp(SysMicros t) { return format(t, ' ', "+00:00"); }

std::string requestTimestamp(SysMicros t) { return format(t, 'T', "Z"); }

}  // namespace corvane::aws
