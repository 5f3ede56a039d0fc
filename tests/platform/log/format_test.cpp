// Formats and the time stamps they show.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/base/error.hpp"
#include "platform/log/handlers.hpp"
#include "platform/text/json_text.hpp"

using namespace corvane;
using namespace corvane::log;

namespace {

// A local time with `micros` microseconds past the second.
std::chrono::system_clock::time_point localTime(int y, int mo, int d, int h, int mi, int s,
                                                long micros) {
  // std::tm counts years from 1900 and months from 0, so March 2026 is stored as 126 and 2. With
  // tm_isdst at -1, mktime works out daylight saving itself. It yields whole seconds, so the
  // microseconds are added afterwards.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(micros);
}

TEST(TimeTextTest, LogAndProgressTimestamps) {
  struct Case {
    const char* name;
    long micros;
    const char* log;
    const char* progress;
  };
  // The log format always shows three digits, so 7 microseconds become ",000". The progress format
  // shows six digits, or no fraction at all when it is zero.
  const Case cases[] = {
      {"whole second", 0, "2026-03-04 05:06:07,000", "2026-03-04 05:06:07"},
      {"milliseconds are cut, not rounded", 123999, "2026-03-04 05:06:07,123", "2026-03-04 05:06:07.123999"},
      {"leading zeros kept", 7, "2026-03-04 05:06:07,000", "2026-03-04 05:06:07.000007"},
  };
  for (const auto& c : cases) {
    const auto t = localTime(2026, 3, 4, 5, 6, 7, c.micros);
    EXPECT_EQ(text::logTimestamp(t), c.log) << c.name;
    EXPECT_EQ(text::progressTimestamp(t), c.progress) << c.name;
  }
}

TEST(FormatterTest, PlaceholdersAndLiteralPercent) {
  // The message itself looks like a format. It must come out unchanged, so inserted text is not
  // scanned for placeholders again.
  LogRecord r{"corvane.lib.haverlock", 15, "DETAIL", "100% done %(name)s",
              localTime(2026, 12, 17, 3, 4, 5, 123456)};
  EXPECT_EQ(Formatter("%(asctime)s - %(name)s - %(levelname)s - %(message)s").format(r),
            "2026-12-17 03:04:05,123 - corvane.lib.haverlock - DETAIL - 100% done %(name)s");
  EXPECT_EQ(Formatter("%(asctime)s %(message)s").format(r), "2026-12-17 03:04:05,123 100% done %(name)s");
  // "%%" gives one literal percent sign, and the "%(message)s" after it is still filled in.
  EXPECT_EQ(Formatter("[%(levelno)d] %%%(message)s").format(r), "[15] %100% done %(name)s");
  EXPECT_EQ(Formatter().format(r), "100% done %(name)s");
}

TEST(FormatterTest, RefusesWhatItCannotFill) {
  // In order: an unknown field, a text field with a number conversion, a missing closing bracket,
  // a lone percent at the end and a conversion without a field name.
  for (const char* fmt : {"%(user)s", "%(message)d", "%(message", "50%", "%s"}) {
    // The braces matter: Formatter(fmt) as a statement would declare a new variable called fmt and
    // test nothing. The throw comes from the constructor, before any record is formatted.
    EXPECT_THROW(Formatter{fmt}, ValueError) << fmt;
  }
}

}  // namespace
