#pragma once
// Retries the way the official SDKs' "standard" mode does: at most 3
// attempts; a pause before each retry of random(0..1) * 2^(retry-1) seconds
// (at most 1 s, then 2 s; the SDKs' 20 s cap is never reached); a retry quota of 500 that each retry draws from (5, or 10
// after a timeout or lost connection) and each success pays back. Pauses go
// through corvane::sleeper().
//
// What is retried:
//  - throttling replies (Throttling, RequestLimitExceeded, SlowDown, ...,
//    and any HTTP 429 Too Many Requests, with or without a code): always,
//    since the service did not act on the request;
//  - 500/502/503/504 replies and the transient codes RequestTimeout,
//    RequestTimeoutException, PriorRequestNotComplete: only an idempotent
//    request, since the service may have acted on it;
//  - no reply (TransportError Connect/Timeout/Connection): always when the
//    request cannot have been sent, else only an idempotent request.
// A TLS failure is never retried.
#include <functional>
#include <memory>
#include <string>

#include "platform/http/transport.hpp"

namespace corvane::aws {

bool isThrottlingCode(const std::string& code);

// The random factor of the pauses (a number in [0, 1]); tests install a fixed
// one. nullptr restores the random one.
void setRetryJitter(std::function<double()> jitter);

class RetryQuota {
 public:
  bool take(int cost);
  void payBack(int cost);
  int available() const { return available_; }

 private:
  int available_ = 500;
};

struct Attempted {
  http::Response response;
  int retries = 0;
};

// Sends the request that `make` builds (anew for each attempt, so that it is
// signed with that attempt's time and credentials) until it succeeds (2xx),
// fails for good or runs out of attempts. Returns the last response,
// which may be an error reply; throws the last TransportError when no reply
// came. `codeOf` reads the error code of an error reply. Each attempt's
// request carries `idempotent`, so that the transport does not resend a
// changing request on its own either.
Attempted sendWithRetries(http::Transport& transport, const std::function<http::Request()>& make,
                          bool idempotent,
                          const std::function<std::string(const http::Response&)>& codeOf,
                          RetryQuota& quota);

}  // namespace corvane::aws
