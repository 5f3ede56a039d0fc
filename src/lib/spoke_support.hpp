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
// (sendControllerChange). A request that got no answer, or an answer that
// is not JSON, raises its error (TransportError, ValueError) with the text
// led by the form's action and gateway (requestText); never a secret.
std::optional<Json> sendChange(const std::string& url, const Form& form,
                               std::chrono::milliseconds total = kControllerGatewayTimeout);

// One form POST, sent once, with the ordinary time limit (look-ups); errors
// as sendChange's.
Json sendOnce(const std::string& url, const Form& form);

// The reason of a refusal reply, for an error text: its `reason` as text,
// else the whole reply's printed form.
std::string refusalText(const Json& answer);

// "<action> for spoke gateway <name>" of a form: its action and the first of
// its gw_name, gateway_name, primary_gw_name and spoke_gw; "<action>" when
// it names no gateway.
std::string requestText(const Form& form);

// "  Returned: <return>  Result: <results>" on the spoke logger. An answer
// without `results` raises TessaroException naming `request` (requestText)
// and the controller's reason: "the controller refused <request>: <reason>"
// when its `return` is false, else "The controller's reply to <request> has
// no results (...)" (noResultsText).
void logReturned(const Json& answer, const std::string& request);

// logReturned for a step that must not go on after a refusal: an answer
// whose `return` is false raises TessaroException "the controller refused
// <request>: <reason>" even when it carries `results`.
void logAccepted(const Json& answer, const std::string& request);

// The text of a value that must be text; TypeError naming `what` otherwise.
std::string textOf(const Json& value, const std::string& what);

}  // namespace corvane::lib::spoke
