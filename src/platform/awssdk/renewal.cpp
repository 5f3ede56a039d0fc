/*
 * Decides when credentials are due: never without an expiration, otherwise from exactly five
 * minutes before it.
 */
#include "platform/awssdk/renewal.hpp"

#include "platform/base/clock.hpp"

namespace corvane::aws {

bool needsRenewal(const Credentials& c) {
  return c.expiration && clock().now() + kRenewBeforeExpiry >= *c.expiration;
}

}  // namespace corvane::aws
