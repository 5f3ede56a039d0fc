// Spoke gateway look-ups and the deployment of one HS primary or HA gateway.
#include "lib/spoke.hpp"

#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "lib/spoke_support.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::lib::spoke {

// Turns the controller's gateway listing into small Json descriptions of the gateway in a given
// subnet, and asks for new primary or HA gateways. Both deployments send a form through
// sendChange; when an answer comes back they check and log it, then query the listing again, so
// the description is built from the listing and not from the answer. The two functions at the end
// walk that same listing, a primary and then its hagw_details_list, to fill an undo plan or a map
// of names to public addresses.
std::string controllerUrlV2() { return "https://" + core::Globals::controller_ip + "/v2/api"; }
std::string controllerUrlV1() { return "https://" + core::Globals::controller_ip + "/v1/api"; }

// The URL comes first and CID second, the reverse of the other functions here; both are strings,
// so swapped arguments still compile.
http::Response list_gateway_info(const std::string& api_endpoint_url, const std::string& CID,
                                 const std::string& vpc_access_account_name,
                                 const std::string& acx_gw_only, const OptText& gw_name,
                                 const std::string& keyword_for_log) {
  SendTessaroApiArgs args;
  args.api_endpoint_url = api_endpoint_url;
  args.request_method = "GET";
  args.payload = {{"action", "list_vpcs_summary"},
                  {"CID", CID},
                  {"account_name", vpc_access_account_name},
                  {"acx_gw_only", acx_gw_only},
                  {"gateway_name", gw_name}};
  args.keyword_for_log = keyword_for_log;
  args.indent = "    ";
  return _send_tessaro_api(args);
}

Json notFoundSpokeInfo() { return Json{{"gw_name", nullptr}}; }

namespace {

// Primary records and hagw_details_list entries are read through the same keys, so one function
// serves both. Some keys change name on the way: public_subnet becomes gw_subnet_cidr, for
// instance.
Json describe(const Json& record) {
  return Json{{"gw_private_ip", core::member(record, "private_ip")},
              {"gw_name", core::member(record, "gw_name")},
              {"gw_public_ip", core::member(record, "public_ip")},
              {"gw_subnet_id", core::member(record, "gw_subnet_id")},
              {"gw_subnet_cidr", core::member(record, "public_subnet")}};
}

bool inSubnet(const Json& record, const std::string& subnet_cidr) {
  return core::member(record, "public_subnet") == Json(subnet_cidr);
}

// The listing of one gateway name, its body decoded.
Json lookUp(const std::string& CID, const std::string& url, const std::string& name) {
  return parseReply(list_gateway_info(url, CID, "", "no", name));
}

// Whether the listing was answered and names a gateway.
bool listsAny(const Json& listing) {
  // The pointer is tested before it is followed, and an empty results array counts as naming no
  // gateway.
  const Json* results = core::findMember(listing, "results");
  return returnEquals(listing, true) && results && results->is_array() && !results->empty();
}

// Reads only the first entry of results, so the listing should already be narrowed to one gateway
// name.
Json describeFirst(const Json& listing, const std::string& subnet_cidr) {
  return getSpokeInfo(core::itemOf(core::member(listing, "results"), 0), subnet_cidr);
}

}  // namespace

Json getSpokeInfo(const Json& info, const std::string& subnet_cidr) {
  if (inSubnet(info, subnet_cidr)) return describe(info);
  if (const Json* ha = core::findMember(info, "hagw_details_list")) {
    // An absent list just means no HA gateways, but one of the wrong type raises, so a malformed
    // reply is not reported as "not found".
    if (!ha->is_array()) throw TypeError("hagw_details_list is " + core::kindOf(*ha) + ", not a list");
    for (const Json& entry : *ha)
      if (inSubnet(entry, subnet_cidr)) return describe(entry);
  }
  return notFoundSpokeInfo();
}

Json getSubnetWithSpokeGw(const std::string& CID, const std::string& controller_api_url,
                          const std::vector<std::string>& gw_names) {
  quorrel::SpokeSubnetLookupStyle style{kLoggerName, log::ERROR, ""};
  return quorrel::getSubnetWithSpokeGw(CID, controller_api_url, gw_names, style);
}

Json deployPrimaryHsSpoke(const std::string& CID, const std::string& controller_api_url,
                          const OptText& account_name, const std::string& spoke_gw_name,
                          const std::string& gw_size, const OptText& vpc, const OptText& region,
                          const std::string& subnet_cidr, const OptText& eip, const OptText& tag) {
  spokeLog().info("- Deploy primary spoke " + spoke_gw_name + " with " + gw_size + " in subnet " +
                  subnet_cidr);
  // Kept in a variable because it is used twice: as the request sent and as the request text in
  // the log.
  const Form form = {{"CID", CID},           {"action", "create_multicloud_primary_gateway"},
                     {"cloud_type", "1"},    {"account_name", account_name},
                     {"vpc_id", vpc},        {"vpc_region", region},
                     {"gw_name", spoke_gw_name}, {"gw_size", gw_size},
                     {"gw_subnet", subnet_cidr}, {"eip", eip},
                     {"tag", tag}};
  const auto answer = sendChange(controller_api_url, form);
  if (!answer) {
    // A dry run describes the gateway when it is there already, else names it.
    const Json listing = lookUp(CID, controller_api_url, spoke_gw_name);
    // A gateway that is listed but sits in another subnet gives the not-found record here, not the
    // name record below.
    if (listsAny(listing)) return describeFirst(listing, subnet_cidr);
    return Json{{"gw_name", spoke_gw_name}};
  }
  handleControllerApiFailure(*answer);
  logReturned(*answer, requestText(form));
  const Json listing = lookUp(CID, controller_api_url, spoke_gw_name);
  // Refused with results, yet listed: the gateway is there (made before).
  if (returnEquals(*answer, true) || listsAny(listing)) return describeFirst(listing, subnet_cidr);
  // Reached only when the request was not accepted and the listing names no such gateway.
  return notFoundSpokeInfo();
}

Json deployHaHsSpoke(const std::string& CID, const std::string& controller_api_url,
                     const std::string& spoke_gw_name, const std::string& gw_size,
                     const std::string& subnet_cidr, const OptText& eip, const OptText& ha_gw_name,
                     const OptText& tag) {
  spokeLog().info("- Deploy HS Spoke with " + gw_size + " in subnet " + subnet_cidr);
  const Form form = {{"CID", CID},
                     {"action", "create_multicloud_ha_gateway"},
                     {"cloud_type", "1"},
                     {"primary_gw_name", spoke_gw_name},
                     {"gw_size", gw_size},
                     {"gw_subnet", subnet_cidr},
                     {"autogen_hagw_name", "yes"},
                     {"eip", eip},
                     {"tag", tag},
                     {"ha_gw_name", ha_gw_name}};
  const auto answer = sendChange(controller_api_url, form);
  // Unlike the primary's dry run, this makes no look-up; without a requested name the result
  // equals the not-found record.
  if (!answer) return Json{{"gw_name", ha_gw_name ? Json(*ha_gw_name) : Json(nullptr)}};
  handleControllerApiFailure(*answer);
  logReturned(*answer, requestText(form));
  if (returnEquals(*answer, true)) {
    // The name is read from the answer, since ha_gw_name may have been left without a value in the
    // request.
    const std::string name = textOf(core::member(*answer, "ha_gw_name"), "ha_gw_name");
    return describeFirst(lookUp(CID, controller_api_url, name), subnet_cidr);
  }
  // With no new name to look up, the primary is listed instead: its hagw_details_list may already
  // hold a gateway in this subnet, which is then described.
  const Json listing = lookUp(CID, controller_api_url, spoke_gw_name);
  if (returnEquals(listing, true)) return describeFirst(listing, subnet_cidr);
  return notFoundSpokeInfo();
}

}  // namespace corvane::lib::spoke

namespace corvane::lib::spoke {

void addFamilyToUndoPlan(const std::string& spoke_gw_name, const std::string& vpc_id, core::UndoPlan& plan) {
  const Json listing = lookUp(core::Globals::CID, controllerUrlV2(), spoke_gw_name);
  if (!listsAny(listing)) return;
  const auto add = [&](const Json& record) {
    const Json* vpc = core::findMember(record, "vpc_id");
    // Only a non-empty text vpc_id that differs leaves a record out. With vpc_id "vpc-1", a record
    // in "vpc-2" is dropped, while one with an empty or missing vpc_id is kept.
    if (vpc && vpc->is_string() && !vpc->get<std::string>().empty() && vpc->get<std::string>() != vpc_id) return;
    const Json* name = core::findMember(record, "gw_name");
    if (name && name->is_string()) plan.addGateway(name->get<std::string>(), core::optionalText(record, "public_ip"));
  };
  for (const Json& primary : core::member(listing, "results")) {
    add(primary);
    // HA entries are judged by their own vpc_id, so they can be added even when their primary was
    // left out.
    if (const Json* ha = core::findMember(primary, "hagw_details_list"); ha && ha->is_array())
      for (const Json& record : *ha) add(record);
  }
}

std::map<std::string, std::optional<std::string>> listedGateways(const std::string& vpc_id) {
  const Json listing = parseReply(list_gateway_info(controllerUrlV2(), core::Globals::CID, "", "no", std::nullopt));
  const Json* results = core::findMember(listing, "results");
  // An empty results array passes this test and gives an empty map; only a refused or malformed
  // listing raises.
  if (!returnEquals(listing, true) || results == nullptr || !results->is_array())
    throw Error("the controller did not list its gateways (list_vpcs_summary): " + refusalText(listing));
  std::map<std::string, std::optional<std::string>> out;
  const auto add = [&](const Json& record) {
    const Json* vpc = core::findMember(record, "vpc_id");
    // Same filter as in addFamilyToUndoPlan; change both together, or the plan and this map will
    // disagree on which gateways belong to the VPC.
    if (vpc && vpc->is_string() && !vpc->get<std::string>().empty() && vpc->get<std::string>() != vpc_id) return;
    const Json* name = core::findMember(record, "gw_name");
    // A name listed twice keeps the address of the later record; a gateway without a public_ip
    // still gets an entry.
    if (name && name->is_string()) out[name->get<std::string>()] = core::optionalText(record, "public_ip");
  };
  for (const Json& primary : *results) {
    add(primary);
    if (const Json* ha = core::findMember(primary, "hagw_details_list"); ha && ha->is_array())
      for (const Json& record : *ha) add(record);
  }
  return out;
}

}  // namespace corvane::lib::spoke
