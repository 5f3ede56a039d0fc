/*
 * Polls one operation until an acceptor of the waiter model reports success or failure, or the
 * attempts run out. runWaiter() turns each reply or service error into one JSON record, and
 * matches() tests it against the acceptors in model order. The acceptor that matched sets the
 * state and supplies the text of explanation() for the error. The only state shared between waits
 * is the delay override, which lives for the whole process.
 */
#include "platform/awssdk/ec2_waiters.hpp"

#include <utility>

#include "platform/awssdk/aws_error.hpp"
#include "platform/awssdk/query_client.hpp"
#include "platform/base/clock.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::aws {
namespace {

using Json = nlohmann::ordered_json;

std::optional<std::chrono::milliseconds>& delayOverride() {
  static std::optional<std::chrono::milliseconds> value;
  return value;
}

// The values at "<List>[].<Member>" of a reply: nullopt when the list is
// absent (or not a list); items without the member are skipped.
std::optional<std::vector<Json>> pathValues(const Json& response, const std::string& path) {
  // "NatGateways[].State" splits at position 11 into the list "NatGateways" and, from position 14,
  // the member "State". The argument must contain "[].".
  const auto sep = path.find("[].");
  const std::string list = path.substr(0, sep), member = path.substr(sep + 3);
  auto it = response.find(list);
  if (it == response.end() || !it->is_array()) return std::nullopt;
  std::vector<Json> values;
  for (const Json& item : *it) {
    // A skipped item has no say in pathAll: with one item "deleted" and another without State,
    // "all deleted" still matches.
    if (item.is_object() && item.contains(member) && !item[member].is_null()) values.push_back(item[member]);
  }
  return values;
}

bool matches(const WaiterAcceptor& a, const Json& response, bool isError) {
  if (a.matcher == "error") {
    return isError && response["Error"].value("Code", "") == a.expected;
  }
  // An error record holds no result list, so path acceptors do not apply to it.
  if (isError) return false;
  const auto values = pathValues(response, a.argument);
  // Needed for pathAll, whose loop would otherwise accept an empty list as a match.
  if (!values || values->empty()) return false;
  if (a.matcher == "pathAll") {
    for (const Json& v : *values) {
      if (v != a.expected) return false;
    }
    return true;
  }
  // What is neither "error" nor "pathAll" is treated as pathAny.
  for (const Json& v : *values) {
    if (v == a.expected) return true;
  }
  return false;
}

std::string explanation(const WaiterAcceptor& a) {
  if (a.matcher == "pathAll")
    return "For expression \"" + a.argument + "\" all members matched excepted path: \"" + a.expected + "\"";
  if (a.matcher == "pathAny")
    return "For expression \"" + a.argument + "\" we matched expected path: \"" + a.expected + "\" at least once";
  return "Matched expected service error code: " + a.expected;
}

}  // namespace

WaiterError::WaiterError(std::string name, std::string reason, Json lastResponse)
    : Error("Waiter " + name + " failed: " + reason),
      name_(std::move(name)),
      reason_(std::move(reason)),
      lastResponse_(std::move(lastResponse)) {}

void setWaiterDelayOverride(std::optional<std::chrono::milliseconds> delay) {
  registerResetHook("corvane.aws.waiter_delay", [] { delayOverride().reset(); });
  delayOverride() = delay;
}

void runWaiter(QueryClient& client, const WaiterModel& waiter, const Json& params, const WaiterConfig& config) {
  // The caller's delay wins, then the process-wide override, then the model's seconds turned into
  // milliseconds.
  const std::chrono::milliseconds delay =
      config.delay ? *config.delay
                   : delayOverride().value_or(std::chrono::milliseconds(std::chrono::seconds(waiter.delaySeconds)));
  const int maxAttempts = config.maxAttempts.value_or(waiter.maxAttempts);
  // Outlives the attempt, unlike matched below, so the final error can name an acceptor that
  // matched earlier.
  const WaiterAcceptor* lastMatched = nullptr;
  std::string state = "waiting";
  for (int attempt = 1;; ++attempt) {
    Json response;
    bool isError = false;
    try {
      response = client.call(waiter.operation, params);
    } catch (const AwsError& e) {
      // The same shape that matches() reads and WaiterError::lastResponse() promises. Only
      // AwsError is caught; other exceptions end the wait.
      response = Json{{"Error", Json{{"Code", e.code()}, {"Message", e.message()}}}};
      isError = true;
    }
    const WaiterAcceptor* matched = nullptr;
    for (const WaiterAcceptor& a : waiter.acceptors) {
      if (matches(a, response, isError)) {
        matched = &a;
        break;
      }
    }
    if (matched != nullptr) {
      lastMatched = matched;
      // A state other than "success" or "failure" just keeps the loop going, even when the reply
      // was an error.
      state = matched->state;
    } else if (isError) {
      const Json& err = response["Error"];
      throw WaiterError(waiter.name,
                        "An error occurred (" + err["Code"].get<std::string>() + "): " +
                            err["Message"].get<std::string>(),
                        std::move(response));
    }
    if (state == "success") return;
    if (state == "failure") {
      // matched is not null here: "failure" leaves the loop in the very attempt that set it.
      throw WaiterError(waiter.name, "Waiter encountered a terminal failure state: " + explanation(*matched),
                        std::move(response));
    }
    // Tested before the sleep, so the last attempt is not followed by a useless wait: 40 attempts
    // at 15 s sleep 39 times, 585 s in all. A maximum of 0 or less still sends one request.
    if (attempt >= maxAttempts) {
      throw WaiterError(waiter.name,
                        lastMatched ? "Max attempts exceeded. Previously accepted state: " + explanation(*lastMatched)
                                    : std::string("Max attempts exceeded"),
                        std::move(response));
    }
    sleeper().sleep(delay);
  }
}

}  // namespace corvane::aws
