#pragma once
// Time stamps of the query and ec2 protocols.
//
// Replies carry ISO 8601 text ("2024-03-01T10:20:30.000Z"). Records keep a
// time stamp as the text that the stored files hold for it: the UTC date and
// time "YYYY-MM-DD HH:MM:SS+00:00", with ".ffffff" (six digits) after the
// seconds only when there is a fraction, e.g. "2024-03-01 10:20:30+00:00".
// Requests carry "YYYY-MM-DDTHH:MM:SSZ" (".ffffffZ" with a fraction).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::aws {

using SysMicros = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// Reads "YYYY-MM-DD", optionally followed by "T" or " " and "HH:MM[:SS[.f...]]",
// and by "Z" or an offset "+HH:MM" / "-HH:MM" / "+HHMM" (none means UTC).
// Digits past the sixth of a fraction are dropped. nullopt when the text is
// not of that form or names no valid date and time.
std::optional<SysMicros> parseIsoTimestamp(std::string_view text);

// "YYYY-MM-DD HH:MM:SS[.ffffff]+00:00": the record form.
std::string recordTimestamp(SysMicros t);

// "YYYY-MM-DDTHH:MM:SS[.ffffff]Z": the request form.
std::string requestTimestamp(SysMicros t);

}  // namespace corvane::aws
