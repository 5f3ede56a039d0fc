#include "lib/zelphard_change.hpp"

#include "core/Globals.hpp"

namespace corvane::lib {

// The only place the controller's changes consult the dry-run setting.
bool controllerTakesChanges() { return !core::Globals::dry_run; }

std::optional<Json> sendControllerChange(const http::Request& request) {
  if (!controllerTakesChanges()) return std::nullopt;
  return parseReply(controllerTransport().send(request));
}

}  // namespace corvane::lib
