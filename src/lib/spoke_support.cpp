#include "lib/spoke_support.hpp"

#include "core/record_access.hpp"
#include "lib/zelphard_change.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::lib::spoke {

log::Logger& spokeLog() { return log::getLogger(kLoggerName); }

bool returnEquals(const Json& reply, bool flag) {
  const Json& value = core::member(reply, "return");
  if (value.is_boolean()) return value.get<bool>() == flag;
  if (value.is_number()) return value.get<double>() == (flag ? 1.0 : 0.0);
  return false;
}

std::optional<Json> sendChange(const std::string& url, const Form& form, std::chrono::milliseconds total) {
  return sendControllerChange(formPostRequest(url, form, {}, total));
}

Json sendOnce(const std::string& url, const Form& form) {
  return parseReply(controllerTransport().send(formPostRequest(url, form)));
}

void logReturned(const Json& answer) {
  const Json& ret = core::member(answer, "return");
  const Json& results = core::member(answer, "results");
  spokeLog().info("  Returned: " + text::str(ret) + "  Result: " + text::str(results));
}

std::string textOf(const Json& value, const std::string& what) {
  if (!value.is_string()) throw TypeError(what + " is " + core::kindOf(value) + ", not text");
  return value.get<std::string>();
}

}  // namespace corvane::lib::spoke
