// The subnets of named spoke gateways, read from the controller.
#include "core/record_access.hpp"
#include "lib/quorrel.hpp"
#include "lib/zelphard_http.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::lib::quorrel {

// Sends one request per name, in the order of `gw_names`. A refused name is logged and left out
// rather than raised, so three names with the second refused give two records; callers must match
// on gw_name, not on position.
Json getSubnetWithSpokeGw(const std::string& CID, const std::string& controller_api_url,
                          const std::vector<std::string>& gw_names, const SpokeSubnetLookupStyle& style) {
  log::Logger& logger = log::getLogger(style.loggerName);
  if (!style.openingLine.empty()) logger.info(style.openingLine);
  Json result = Json::array();
  for (const std::string& name : gw_names) {
    const Json reply = parseReply(controllerTransport().send(formBodyGetRequest(
        controller_api_url, {{"CID", CID}, {"action", "get_gateway_info"}, {"gateway_name", name}})));
    // Only the JSON boolean false counts as a refusal; another value, such as the string "false",
    // goes on to the results.
    if (core::member(reply, "return") == Json(false)) {
      logger.log(style.refusalLevel, "  " + text::str(reply));
      continue;
    }
    const Json& results = core::member(reply, "results");
    Json record = Json::object();
    record["gw_name"] = core::member(results, "gw_name");
    record["cidr"] = core::member(results, "gw_subnet_cidr");
    result.push_back(std::move(record));
  }
  return result;
}

}  // namespace corvane::lib::quorrel
