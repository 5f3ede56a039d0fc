/*
 * Sends one controller request repeatedly until a reply carries HTTP status 200, and checks the
 * `return` field of decoded replies. The sender validates its arguments, builds the request once,
 * then hands that same request to controllerTransport() on each attempt, recording what came back.
 * It judges the HTTP status only; a refusal inside the body is left to the two checks at the end,
 * which take JSON that is already decoded and share one test for false.
 */
#include "lib/zelphard.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <variant>
#include <vector>

#include "core/record_access.hpp"
#include "platform/base/clock.hpp"
#include "platform/log/logging.hpp"

namespace corvane::lib {
namespace {

// Flushed at once so that progress lines show up before the sleep between attempts, even when the
// output is piped.
void printLine(const std::string& line) { std::cout << line << '\n' << std::flush; }

std::string upper(std::string s) {
  // The lambda takes unsigned char because std::toupper is undefined for negative values, which a
  // plain char can hold.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// The controller could not be reached at all, as opposed to a request that
// broke off after it reached the controller.
bool isConnectionFailure(const http::TransportError& e) {
  using K = http::TransportError::Kind;
  return e.kind() == K::Connect || (e.kind() == K::Timeout && !e.mayHaveBeenSent());
}

// From the retry loop, Timeout arrives here only when the request may have been sent, and Connect
// never does: isConnectionFailure picks those cases out first.
std::string transportKindName(http::TransportError::Kind kind) {
  using K = http::TransportError::Kind;
  switch (kind) {
    case K::Connect: return "ConnectError";
    case K::Timeout: return "TimeoutError";
    case K::Tls: return "TlsError";
    case K::Connection: return "ConnectionError";
    case K::Other: break;
  }
  return "TransportError";
}

// What the attempts left behind: a reply, or the text of what went wrong.
using AttemptOutcome = std::variant<http::Response, std::string>;

// Replies show only their status and failures are quoted as strings, for example [<Response
// [500]>, 'some text']. Bodies stay out of the text.
std::string printedOutcomes(const std::vector<AttemptOutcome>& outcomes) {
  std::string out = "[";
  for (size_t i = 0; i < outcomes.size(); ++i) {
    if (i) out += ", ";
    if (const auto* r = std::get_if<http::Response>(&outcomes[i]))
      out += "<Response [" + std::to_string(r->status) + "]>";
    else
      out += text::repr(Json(std::get<std::string>(outcomes[i])));
  }
  return out + "]";
}

// Only boolean false and numeric zero count as false. A string such as "false", or null, gives no
// match and so passes both checks as a success.
bool returnEqualsFalse(const Json& response) {
  const Json& value = core::member(response, "return");
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0.0;
  return false;
}

}  // namespace

http::Response _send_tessaro_api(const SendTessaroApiArgs& args) {
  const std::string K = args.keyword_for_log;
  const std::string P = args.indent + K;
  const std::string type = upper(args.request_method);

  // Both argument checks come before the request is built, so a bad call fails without any network
  // traffic or waiting.
  if (type != "GET" && type != "POST") {
    const std::string failure = "ERROR: Bad HTTPS request type: " + args.request_method;
    printLine(K + failure);
    throw TessaroException(failure);
  }
  if (args.retry_count < 1)
    throw TessaroException("ERROR: Failed to invoke Tessaro API. The retry count must be at "
                           "least 1, not " + std::to_string(args.retry_count));

  const http::Request request =
      type == "GET" ? queryGetRequest(args.api_endpoint_url, args.payload)
                    : formPostRequest(args.api_endpoint_url, args.payload,
                                      args.headers.value_or(http::Headers{}));

  std::vector<AttemptOutcome> outcomes;
  int statusCode = -1;  // of the latest reply; kept when a later attempt gets none
  http::Response latest;
  // Shared by both catch blocks below. It records the failure as this attempt's outcome and does
  // not rethrow, so the loop goes on to the next attempt.
  auto reportError = [&](const std::string& kind, const std::string& message) {
    const std::string description = kind + ": " + message + "\n  while sending " + type + " " +
                                    http::redactUrl(args.api_endpoint_url);
    printLine(P + "Oops! Tessaro Migration Function caught an exception! The traceback "
                  "message is: ");
    printLine(description);
    printLine(K + "Oops! Tessaro Mogration Function caught an exception! The traceback "
                  "message is: \n" + description);
    outcomes.emplace_back(description);
  };
  for (int i = 0; i < args.retry_count; ++i) {
    try {
      latest = controllerTransport().send(request);
      statusCode = latest.status;
      outcomes.emplace_back(latest);
    } catch (const http::TransportError& e) {
      // An unreachable controller gets a short warning, any other transport error the full report;
      // both are retried alike.
      if (isConnectionFailure(e)) {
        printLine(P + "WARNING: Oops, it looks like the server is not responding...");
        outcomes.emplace_back(std::string(e.what()));
      } else {
        reportError(transportKindName(e.kind()), e.what());
      }
    } catch (const std::exception& e) {
      reportError("Error", e.what());
    }

    // A 200 here belongs to this attempt, since the first one leaves the loop. An older 404 can
    // linger, though, and its hint is then printed again after an attempt that got no reply.
    if (statusCode == 200) return latest;
    if (statusCode == 404)
      printLine(P + "ERROR: Oops, 404 Not Found. Please check your URL or route path...");
    // No pause follows the last attempt. With the default of 5 attempts the waits are 1, 2, 4 and
    // 8 seconds, 15 in total.
    if (i + 1 < args.retry_count) {
      // The exponent stops at 30, which keeps the shift within long long for any retry count.
      const long long wait = 1LL << std::min(i, 30);
      printLine(P + "START: Wait until retry");
      printLine(P + "    i == " + std::to_string(i));
      printLine(P + "    Wait for: " + std::to_string(wait) + " second(s) until next retry");
      sleeper().sleep(std::chrono::seconds(wait));
      printLine(P + "ENDED: Wait until retry  \n\n");
    }
  }
  throw TessaroException(
      "ERROR: Failed to invoke Tessaro API. Max retry exceeded. The following includes all "
      "retry responses: " + printedOutcomes(outcomes));
}

bool handleControllerApiFailure(const Json& response) {
  if (returnEqualsFalse(response)) {
    log::getLogger("corvane.lib.zelphard").error("  " + text::repr(response));
    return false;
  }
  return true;
}

void handleControllerApiFailureAndExit(const Json& response) {
  if (returnEqualsFalse(response)) throw TessaroException("  " + text::repr(response));
}

}  // namespace corvane::lib
