/*
 * Builds the controller's form requests, sends them through the shared transport and turns the
 * replies into values the flow can use. A form from callForm goes either to a look-up, which hands
 * back the reply's results, or to sendAction, which reduces the reply to accepted or not. The
 * look-ups print nothing, while an action prints one stamped line before the request and one after
 * the answer.
 */
#include "app/single_vpc_request.hpp"

#include <iostream>

#include "core/record_access.hpp"
#include "lib/spoke_support.hpp"
#include "platform/base/clock.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::app::v1 {
namespace {

// Takes the time from the caller, so a line can carry the moment of an event that came before the
// printing. The flush makes it visible before a long request starts.
void printStamped(std::chrono::system_clock::time_point when, const std::string& text) {
  std::cout << text::progressTimestamp(when) << ' ' << text << '\n' << std::flush;
}

}  // namespace

void printProgress(std::initializer_list<std::optional<std::string>> items) {
  std::string line;
  for (const auto& item : items) {
    if (!line.empty()) line += ' ';
    line += item ? *item : "None";
  }
  printStamped(clock().now(), line);
}

lib::Form callForm(const std::string& CID, const std::string& username,
                   const std::string& password, const std::string& action,
                   std::initializer_list<lib::FormField> fields) {
  lib::Form form = {{"CID", CID}, {"username", username}, {"password", password},
                    {"action", action}};
  form.insert(form.end(), fields.begin(), fields.end());
  return form;
}

// The HTTP status does not decide the outcome; it only goes into the error text when the results
// are missing.
lib::Json lookUp(const std::string& url, const lib::Form& form, const std::string& what) {
  const http::Response response = lib::controllerTransport().send(lib::formPostRequest(url, form));
  lib::Json reply = lib::parseReply(response);
  if (!lib::hasResults(reply)) throw Error(lib::noResultsText(reply, what, response.status));
  return std::move(reply["results"]);
}

std::optional<lib::Json> lookUpIfAny(const std::string& url, const lib::Form& form) {
  lib::Json reply =
      lib::parseReply(lib::controllerTransport().send(lib::formPostRequest(url, form)));
  if (!lib::hasResults(reply)) return std::nullopt;
  return std::move(reply["results"]);
}

// Only a request without an answer throws a TransportError; a refusal by the controller comes back
// as false, so the caller must check the result.
bool sendAction(const std::string& url, const lib::Form& form,
                std::initializer_list<std::optional<std::string>> progress,
                std::chrono::milliseconds total) {
  printProgress(progress);
  http::Response response;
  try {
    response = lib::controllerTransport().send(lib::formPostRequest(url, form, {}, total));
  } catch (const http::TransportError& e) {
    // Which action on which gateway went unanswered, as the modes say it:
    // the operator must look at the controller for what it did.
    throw http::TransportError(e.kind(), e.mayHaveBeenSent(),
                               lib::spoke::requestText(form) + " got no answer from the controller: " + e.what());
  }
  // Taken before parsing, so the reply line shows when the answer came.
  const auto answeredAt = clock().now();
  const lib::Json reply = lib::parseReply(response);
  printStamped(answeredAt, text::repr(reply));
  if (!reply.is_object()) return false;
  auto it = reply.find("return");
  // Only the boolean true counts as accepted; a missing "return", the text "true" or the number 1
  // gives false.
  return it != reply.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace corvane::app::v1
