#pragma once
#include <chrono>

#include "platform/awssdk/credentials.hpp"

namespace corvane::aws {

// Temporary credentials are renewed this long before they expire, so that a
// request signed with them never reaches the service after they stopped
// working.
inline constexpr std::chrono::minutes kRenewBeforeExpiry{5};

// Whether `c` expires within kRenewBeforeExpiry of corvane::clock().now().
bool needsRenewal(const Credentials& c);

}  // namespace corvane::aws
