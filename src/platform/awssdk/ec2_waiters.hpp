#pragma once
// Waiters: poll an operation until its reply reaches a state, following the
// waiter definitions of the AWS API models (query_shapes). Each attempt sends
// the operation once with the same parameters and tests the acceptors in
// order; the first that matches sets the state:
//   pathAll  - every value at "<List>[].<Member>" equals the expected one
//              (an absent or empty list never matches);
//   pathAny  - at least one value there equals it;
//   error    - the service answered with an error of the expected code.
// "success" returns, "failure" throws; an error reply that no acceptor
// expects throws at once; otherwise the waiter sleeps (through the
// injectable sleeper of platform/base/clock.hpp) and tries again, up to the
// maximum number of attempts.
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/awssdk/query_shapes.hpp"
#include "platform/base/error.hpp"

namespace corvane::aws {

class QueryClient;

// Timing of one wait; unset fields take the waiter's own (15 s and 40
// attempts for the NAT gateway waiters).
struct WaiterConfig {
  std::optional<std::chrono::milliseconds> delay;
  std::optional<int> maxAttempts;
};

// The waiter gave up: "Waiter <name> failed: <reason>", the reason being
//   "Waiter encountered a terminal failure state: <what matched>",
//   "An error occurred (<Code>): <Message>" for an unexpected error reply,
//   "Max attempts exceeded" (". Previously accepted state: <what matched>"
//   when an acceptor matched on an earlier attempt).
class WaiterError : public Error {
 public:
  WaiterError(std::string name, std::string reason, nlohmann::ordered_json lastResponse);
  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  // The last reply record, or {"Error": {"Code", "Message"}} for an error.
  const nlohmann::ordered_json& lastResponse() const { return lastResponse_; }

 private:
  std::string name_, reason_;
  nlohmann::ordered_json lastResponse_;
};

// Runs `waiter` through `client`. Transport failures and unreadable replies
// pass through unchanged. Throws WaiterError.
void runWaiter(QueryClient& client, const WaiterModel& waiter, const nlohmann::ordered_json& params,
               const WaiterConfig& config);

// Test setting: a delay that replaces every waiter's own delay (a WaiterConfig
// delay still takes precedence); nullopt restores the waiters' delays.
// Cleared by resetProcessState().
void setWaiterDelayOverride(std::optional<std::chrono::milliseconds> delay);

}  // namespace corvane::aws
