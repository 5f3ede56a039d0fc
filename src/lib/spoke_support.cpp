/*
 * Sends form requests to the controller and turns its replies into log lines or errors for the
 * rest of the library. sendChange and sendOnce both run inside answerOf, which puts the text of
 * requestText in front of a failure's message. A caller can then hand the decoded reply to
 * logReturned or logAccepted, which log the result or raise TessaroException with the controller's
 * reason.
 */
#include "lib/spoke_support.hpp"

#include "core/record_access.hpp"
#include "lib/exception.hpp"
#include "lib/zelphard_change.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::lib::spoke {

log::Logger& spokeLog() { return log::getLogger(kLoggerName); }

// A number counts by its value: 1 and 1.0 equal true, 2 equals neither flag. Text such as "true"
// matches neither flag as well.
bool returnEquals(const Json& reply, bool flag) {
  const Json& value = core::member(reply, "return");
  if (value.is_boolean()) return value.get<bool>() == flag;
  if (value.is_number()) return value.get<double>() == (flag ? 1.0 : 0.0);
  return false;
}

namespace {

// The presence test comes first because returnEquals raises on a reply without `return`; such a
// reply is no refusal here.
bool refusal(const Json& answer) {
  return answer.is_object() && core::findMember(answer, "return") != nullptr && returnEquals(answer, false);
}

[[noreturn]] void raiseRefused(const Json& answer, const std::string& request) {
  throw TessaroException("the controller refused " + request + ": " + refusalText(answer));
}

// Sends the request; a failure to get a JSON answer names the request.
template <typename Send>
auto answerOf(const Form& form, Send send) -> decltype(send()) {
  try {
    return send();
  } catch (const http::TransportError& e) {
    // Rebuilt with the same kind and mayHaveBeenSent, so a caller can still tell whether a change
    // may have reached the controller.
    throw http::TransportError(e.kind(), e.mayHaveBeenSent(),
                               requestText(form) + " got no answer from the controller: " + e.what());
  } catch (const ValueError& e) {
    throw ValueError(requestText(form) + ": " + e.what());
  }
}

}  // namespace

std::optional<Json> sendChange(const std::string& url, const Form& form, std::chrono::milliseconds total) {
  return answerOf(form, [&] { return sendControllerChange(formPostRequest(url, form, {}, total)); });
}

Json sendOnce(const std::string& url, const Form& form) {
  return answerOf(form, [&] { return parseReply(controllerTransport().send(formPostRequest(url, form))); });
}

std::string refusalText(const Json& answer) {
  const Json* reason = answer.is_object() ? core::findMember(answer, "reason") : nullptr;
  return reason ? text::str(*reason) : text::repr(answer);
}

std::string requestText(const Form& form) {
  std::optional<std::string> action, gateway;
  for (const auto& [name, value] : form) {
    if (!value) continue;
    if (name == "action" && !action) action = value;
    // The first match in the form's own order wins, not the order of names in this test:
    // spoke_gw=a ahead of gw_name=b gives a.
    if ((name == "gw_name" || name == "gateway_name" || name == "primary_gw_name" || name == "spoke_gw") && !gateway)
      gateway = value;
  }
  const std::string text = action ? *action : std::string("a controller request");
  return gateway ? text + " for spoke gateway " + *gateway : text;
}

void logAccepted(const Json& answer, const std::string& request) {
  // Tested ahead of logReturned, which logs a false `return` like a normal result when the answer
  // also has `results`.
  if (refusal(answer)) raiseRefused(answer, request);
  logReturned(answer, request);
}

void logReturned(const Json& answer, const std::string& request) {
  if (!hasResults(answer)) {
    if (refusal(answer)) raiseRefused(answer, request);
    throw TessaroException(noResultsText(answer, request));
  }
  const Json& ret = core::member(answer, "return");
  const Json& results = core::member(answer, "results");
  spokeLog().info("  Returned: " + text::str(ret) + "  Result: " + text::str(results));
}

std::string textOf(const Json& value, const std::string& what) {
  if (!value.is_string()) throw TypeError(what + " is " + core::kindOf(value) + ", not text");
  return value.get<std::string>();
}

}  // namespace corvane::lib::spoke
