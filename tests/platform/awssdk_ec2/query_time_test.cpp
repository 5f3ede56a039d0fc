/*
 * Checks how time stamps are read from text and written back as UTC. The parser takes several ISO
 * 8601 spellings and gives no value for the rest. Most checks chain it with one of the two
 * writers, for records or for requests, so a mistake in either shows as wrong text.
 */
#include <gtest/gtest.h>

#include "platform/awssdk/query_time.hpp"

namespace corvane::aws {
namespace {

TEST(QueryTime, RepliesToRecordForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024-03-01T10:20:30.000Z", "2024-03-01 10:20:30+00:00"},
      {"2024-03-01T10:20:30Z", "2024-03-01 10:20:30+00:00"},
      {"2024-03-01T10:20:30.25Z", "2024-03-01 10:20:30.250000+00:00"},
      {"2024-03-01T10:20:30.1234567Z", "2024-03-01 10:20:30.123456+00:00"},
      {"2024-03-01T01:00:00+02:00", "2024-02-29 23:00:00+00:00"},
      {"2024-03-01T10:20:30-0130", "2024-03-01 11:50:30+00:00"},
      {"2024-03-01 10:20:30+00:00", "2024-03-01 10:20:30+00:00"},
      {"2024-03-01", "2024-03-01 00:00:00+00:00"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31 23:59:59.500000+00:00"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    const auto t = parseIsoTimestamp(in);
    ASSERT_TRUE(t.has_value());
    // Offsets are taken off to reach UTC, so 10:20:30-0130 becomes 11:50:30. Digits past the
    // microsecond are cut, not rounded.
    EXPECT_EQ(recordTimestamp(*t), out);
  }
}

TEST(QueryTime, RequestForm) {
  EXPECT_EQ(requestTimestamp(*parseIsoTimestamp("2024-03-01 10:20:30+00:00")), "2024-03-01T10:20:30Z");
  EXPECT_EQ(requestTimestamp(*parseIsoTimestamp("2024-03-01T10:20:30.5+01:00")), "2024-03-01T09:20:30.500000Z");
}

TEST(QueryTime, RefusesWhatIsNoTime) {
  for (const char* bad : {"", "yesterday", "2024-02-30T00:00:00Z", "2024-03-01T25:00:00Z", "2024-03-01T10:20:30Q",
                          "2024-03-01T10:20:30.Z", "2024-3-1", "2024-03-01T10:20:30+2"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseIsoTimestamp(bad).has_value());
  }
}

}  // namespace
}  // namespace corvane::aws
