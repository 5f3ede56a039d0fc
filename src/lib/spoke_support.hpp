#pragma once
// Pieces the spoke gateway library's files share. Below spoke.hpp: the
// library's files include this header, and it includes none of theirs.
#include <chrono>
#include <optional>
#include <string>

#include "lib/zelphard_http.hpp"
#include "platform/log/logging.hpp"

namespace corvane::lib::spoke {

// The logger every part of the spoke gateway library writes on.
inline constexpr const char* kLoggerName = "corvane.lib.spoke";

// The logger named kLoggerName.
log::Logger& spokeLog();

// Whether the reply's `return` compares equal to `flag` (true equals 1,
// false equals 0). KeyError when the reply has no `return`.
bool returnEquals(const Json& reply, bool flag);

// One form POST that changes something at the controller, sent once, with
// the time limit of gateway creations and removals unless `total` says
// otherwise; the reply decoded as JSON. No value, nothing sent, in a dry run
// (sendControllerChange).
std::optional<Json> sendChange(const std::string& url, const Form& form,
                               std::chrono::milliseconds total = kControllerGatewayTimeout);

// One form POST, sent once, with the ordinary time limit (look-ups).
Json sendOnce(const std::string& url, const Form& form);

// "  Returned: <return>  Result: <results>" on the spoke logger; KeyError
// when either is absent.
void logReturned(const Json& answer);

// The text of a value that must be text; TypeError naming `what` otherwise.
std::string textOf(const Json& value, const std::string& what);

}  // namespace corvane::lib::spoke
