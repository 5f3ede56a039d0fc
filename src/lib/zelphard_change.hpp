#pragma once
// The sender of the controller requests that change something (deploy,
// delete, resize, SNAT, HA) in a configuration-driven run. In a dry run it
// sends nothing; look-ups at the controller go their own way and are sent
// as ever.
#include <optional>

#include "lib/zelphard_http.hpp"

namespace corvane::lib {

// Whether this run sends changing controller requests (false in a dry run).
// Callers that skip more than the request itself ask this once.
bool controllerTakesChanges();

// Sends `request` once and decodes its reply (parseReply's errors). In a dry
// run nothing is sent and the answer is no value.
std::optional<Json> sendControllerChange(const http::Request& request);

}  // namespace corvane::lib
