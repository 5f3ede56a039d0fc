/*
 * Runs a request until it succeeds, fails for good or may not be tried again. Each failed attempt
 * is sorted by error code, status or transport error, and a retry then needs both an attempt left
 * and enough quota. The quota outlives the call, so many failures in a row end up stopping retries
 * for later requests too. The pause between attempts grows and is scaled by a jitter factor that
 * can be replaced.
 */
#include "platform/awssdk/retry.hpp"

#include <algorithm>
#include <random>
#include <set>

#include "platform/base/clock.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::aws {
namespace {

constexpr int kMaxAttempts = 3;
constexpr int kRetryCost = 5;
constexpr int kTimeoutRetryCost = 10;

std::function<double()>& jitterSlot() {
  static std::function<double()> slot;
  return slot;
}

double jitter() {
  // An installed function is clamped, so it cannot produce a negative or overlong pause.
  if (jitterSlot()) return std::clamp(jitterSlot()(), 0.0, 1.0);
  static std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

bool isTransientCode(const std::string& code) {
  return code == "RequestTimeout" || code == "RequestTimeoutException" ||
         code == "PriorRequestNotComplete";
}

bool isTransientStatus(int status) {
  return status == 500 || status == 502 || status == 503 || status == 504;
}

}  // namespace

bool isThrottlingCode(const std::string& code) {
  static const std::set<std::string> codes = {"Throttling",
                                              "ThrottlingException",
                                              "ThrottledException",
                                              "RequestThrottledException",
                                              "TooManyRequestsException",
                                              "ProvisionedThroughputExceededException",
                                              "TransactionInProgressException",
                                              "RequestLimitExceeded",
                                              "BandwidthLimitExceeded",
                                              "LimitExceededException",
                                              "RequestThrottled",
                                              "SlowDown",
                                              "EC2ThrottledException"};
  return codes.count(code) > 0;
}

void setRetryJitter(std::function<double()> j) {
  // The hook empties the slot again, which brings back the random factor.
  registerResetHook("corvane.aws.retry_jitter", [] { jitterSlot() = nullptr; });
  jitterSlot() = std::move(j);
}

bool RetryQuota::take(int cost) {
  // A refused draw leaves the quota as it was; with 4 left, a cost of 5 is turned down.
  if (available_ < cost) return false;
  available_ -= cost;
  return true;
}

// Never rises above the starting 500: 498 plus 5 gives 500.
void RetryQuota::payBack(int cost) { available_ = std::min(500, available_ + cost); }

Attempted sendWithRetries(http::Transport& transport, const std::function<http::Request()>& make,
                          bool idempotent,
                          const std::function<std::string(const http::Response&)>& codeOf,
                          RetryQuota& quota) {
  int lastCost = 0;
  for (int attempt = 1;; ++attempt) {
    bool retry = false;
    int cost = kRetryCost;
    try {
      // Built inside the loop so that each attempt is signed anew. An exception from make other
      // than a TransportError leaves the loop at once.
      http::Request request = make();
      request.idempotent = idempotent;
      http::Response r = transport.send(request);
      if (r.status < 300) {
        // A first-try success returns 1, a later one only the cost of the last retry. Two
        // throttled replies and then a success turn 500 into 490 and then 495.
        quota.payBack(lastCost ? lastCost : 1);
        return {std::move(r), attempt - 1};
      }
      // The throttling test comes first, so a 503 with the code SlowDown is retried even when the
      // request is not idempotent.
      std::string code = codeOf(r);
      // A bare 429 (no error code, as a proxy or load balancer sends it) is
      // throttling too, as the official SDKs take it.
      if (isThrottlingCode(code) || r.status == 429)
        retry = true;
      else if (isTransientStatus(r.status) || isTransientCode(code))
        retry = idempotent;
      // The order matters: take changes the quota, so it runs only when a retry is otherwise
      // allowed.
      if (!retry || attempt >= kMaxAttempts || !quota.take(cost))
        return {std::move(r), attempt - 1};
    } catch (const http::TransportError& e) {
      using K = http::TransportError::Kind;
      bool transient =
          e.kind() == K::Connect || e.kind() == K::Timeout || e.kind() == K::Connection;
      // Other kinds of error, such as a TLS failure, are not transient and are rethrown unchanged.
      retry = transient && (idempotent || !e.mayHaveBeenSent());
      cost = e.kind() == K::Connect ? kRetryCost : kTimeoutRetryCost;
      if (!retry || attempt >= kMaxAttempts || !quota.take(cost)) throw;
    }
    lastCost = cost;
    // With 3 attempts the pause stays within 2 s, far below the SDKs' 20 s
    // cap, so no cap is applied.
    double factor = jitter() * static_cast<double>(1 << (attempt - 1)) * 1000.0;
    // With a jitter of 0.5 the pauses are 500 ms and then 1000 ms.
    sleeper().sleep(std::chrono::milliseconds(static_cast<long long>(factor)));
  }
}

}  // namespace corvane::aws
