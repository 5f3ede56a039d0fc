// Deletion of HS spoke gateways, the family of a primary, and the deployment
// of a set of HS spoke gateways over a VPC's NAT gateway subnets.
#include <algorithm>

#include "core/record_access.hpp"
#include "core/run_state.hpp"
#include "lib/exception.hpp"
#include "lib/spoke.hpp"
#include "lib/spoke_support.hpp"
#include "lib/zelphard_change.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::lib::spoke {
namespace {

// Compares only the first prefix.size() characters: "sp1-hagw" begins with "sp1", while the
// shorter "sp" does not. An empty prefix matches every name.
bool beginsWith(const std::string& name, const std::string& prefix) {
  return name.compare(0, prefix.size(), prefix) == 0;
}

// Gives the controller's records of primary and HA gateways as a list. Anything but a list raises
// TypeError, so callers can iterate without checking, and an unreadable listing is not mistaken
// for an empty one.
Json listPrimaryAndHa(const std::string& CID, const std::string& url) {
  const Json answer = sendOnce(url, {{"CID", CID}, {"action", "list_primary_and_ha_spoke_gateways"}});
  handleControllerApiFailureAndExit(answer);
  const Json& results = core::member(answer, "results");
  if (!results.is_array()) throw TypeError("results is " + core::kindOf(results) + ", not a list");
  return results;
}

// A vpc_id that is missing, not text or empty gives no value, so callers can tell an unknown VPC
// from a different one.
OptText listedVpc(const Json& record) {
  const Json* vpc = core::findMember(record, "vpc_id");
  if (vpc && vpc->is_string() && !vpc->get<std::string>().empty()) return vpc->get<std::string>();
  return std::nullopt;
}

// Starts from an explicit array so that no names print as an empty list and not as null.
Json namesOf(const std::vector<std::string>& names) {
  Json list = Json::array();
  for (const auto& n : names) list.push_back(n);
  return list;
}

}  // namespace

// Picks the primary and its HA gateways out of a listing by name prefix and VPC together. With
// primary "sp" in vpc-1, "sp-hagw" in vpc-1 belongs, "sp-b" in vpc-2 is dropped silently, and
// "sp-c" without a VPC is dropped with a warning. The result feeds deletions, so a gateway that
// cannot be placed stays out.
std::vector<std::string> familyOf(const Json& listed, const std::string& spoke_gw_name,
                                  const OptText& vpc_id) {
  // The VPC the family lives in: the listed primary's, else the caller's.
  OptText home = vpc_id;
  // A separate first pass, because an HA gateway may be listed before its primary and needs the
  // primary's VPC to be judged. The caller's vpc_id stays in force only when the primary is not
  // listed or is listed without a VPC.
  for (const Json& record : listed)
    if (textOf(core::member(record, "name"), "name") == spoke_gw_name && listedVpc(record))
      home = listedVpc(record);
  std::vector<std::string> family;
  for (const Json& record : listed) {
    const std::string name = textOf(core::member(record, "name"), "name");
    // The exact name belongs to the family whatever its VPC; the VPC test is for names that merely
    // share the prefix.
    if (name == spoke_gw_name) {
      family.push_back(name);
      continue;
    }
    if (!beginsWith(name, spoke_gw_name)) continue;
    const OptText vpc = listedVpc(record);
    // Both VPCs must be known for a verdict. When either is unknown, control falls through to the
    // warning below.
    if (vpc && home) {
      if (*vpc == *home) family.push_back(name);
      continue;
    }
    spokeLog().warning("  **Alert** spoke gateway " + name + " is left alone: its name begins with " +
                       spoke_gw_name + " but its VPC cannot be matched with that gateway's");
  }
  return family;
}

// Deletes one gateway, primary or HA, by its name. A refusal raises, so a caller working through
// several gateways stops at the first one refused.
void deleteHsSpoke(const std::string& CID, const std::string& controller_api_url,
                   const std::string& spoke_gw_name) {
  const auto answer = sendChange(controller_api_url, {{"CID", CID},
                                                      {"action", "delete_multicloud_gateway"},
                                                      {"gw_name", spoke_gw_name}});
  // Without an answer there is nothing to judge, and the call counts as done.
  if (!answer) return;
  if (!handleControllerApiFailure(*answer))
    throw TessaroException("the controller refused to delete spoke gateway " + spoke_gw_name + ": " +
                           refusalText(*answer));
  spokeLog().info("  " + text::str(*answer));
}

namespace {

// get_gateway_info `results` of a gateway known to be there, in the run's
// VPC (the results' vpc_id, else `listed`), else raising.
Json infoInRunVpc(const std::string& CID, const std::string& controller_api_url, const std::string& gw_name,
                  const OptText& listed) {
  // Asks for the gateway's details even though the listing has an entry for it, since callers need
  // fields such as enable_nat and the VPC the controller reports here.
  const Json reply = parseReply(controllerTransport().send(
      queryGetRequest(controller_api_url, {{"CID", CID}, {"action", "get_gateway_info"}, {"gateway_name", gw_name}})));
  handleControllerApiFailureAndExit(reply);
  const Json& info = core::member(reply, "results");
  const auto& runVpc = core::runVpc();
  // With no VPC set for the run there is nothing to compare with, and the gateway is accepted as
  // it is.
  if (!runVpc) return info;
  OptText vpc;
  if (const Json* v = core::findMember(info, "vpc_id"); v && v->is_string() && !v->get<std::string>().empty())
    vpc = v->get<std::string>();
  // The details take precedence and the listing only fills a gap. For a run in vpc-1, details
  // without a VPC and a listing of vpc-1 pass, while details saying vpc-2 raise even if the
  // listing says vpc-1.
  if (!vpc) vpc = listed;
  // Compares optionals, so a gateway with no known VPC also differs from the run's VPC and raises.
  // An undo must not touch a gateway it cannot place.
  if (vpc != runVpc) {
    throw Error("spoke gateway " + gw_name + " lies in " + (vpc ? *vpc : std::string("no VPC the controller names")) +
                ", not in this run's VPC " + *runVpc + ": it is left alone");
  }
  return info;
}

}  // namespace

// Gives three outcomes that undo steps rely on: no value when the gateway is not listed, which
// means the undo is done; its details when it may be changed; an exception when it lies outside
// the run's VPC or cannot be looked up.
std::optional<Json> gatewayForUndo(const std::string& CID, const std::string& controller_api_url,
                                   const std::string& gw_name) {
  const Json listed = listPrimaryAndHa(CID, controller_api_url);
  // Points into `listed`, which therefore has to stay alive until the VPC has been read from the
  // entry. A record without a name is passed over.
  const Json* entry = nullptr;
  for (const Json& record : listed) {
    const Json* name = core::findMember(record, "name");
    if (name && *name == Json(gw_name)) entry = &record;
  }
  if (entry == nullptr) return std::nullopt;
  return infoInRunVpc(CID, controller_api_url, gw_name, listedVpc(*entry));
}

std::optional<Json> classicGatewayForUndo(const std::string& CID, const std::string& controller_api_url,
                                          const std::string& gw_name) {
  if (!listedGateways(core::runVpc().value_or("")).count(gw_name)) return std::nullopt;
  // This look-up has no VPC from a listing to fall back on, so when the run has a VPC, details
  // without a vpc_id raise.
  return infoInRunVpc(CID, controller_api_url, gw_name, std::nullopt);
}

// Removes the HA gateways first and the primary last. A refused HA deletion raises out of
// deleteHsSpoke, so the primary is then still there and a later attempt can find the family again.
// One listing taken at the start serves the whole deletion.
void deleteAllHsSpokes(const std::string& CID, const std::string& controller_api_url,
                       const std::string& spoke_gw_name, const OptText& vpc_id) {
  log::Logger& logger = spokeLog();
  logger.info("- Delete HS spoke");
  const Json listed = listPrimaryAndHa(CID, controller_api_url);
  std::vector<std::string> names;
  // Holds every listed name, not just the family's; it is used for the log line and for the check
  // below whether the primary is still there.
  for (const Json& record : listed) names.push_back(textOf(core::member(record, "name"), "name"));
  logger.info("  found spoke gateways: " + text::repr(namesOf(names)));
  logger.info("  deleting HA on spoke gateway " + spoke_gw_name);
  bool found = false;
  // vpc_id matters when an earlier attempt already removed the primary: the remaining HA gateways
  // are then matched against the caller's VPC.
  for (const std::string& name : familyOf(listed, spoke_gw_name, vpc_id)) {
    if (name == spoke_gw_name) continue;
    found = true;
    deleteHsSpoke(CID, controller_api_url, name);
  }
  if (!found) logger.info("  no HA spoke gateway found");
  // A primary the controller does not list is gone already (a revert that
  // ran before): its deletion would be refused, and the undo is done.
  if (std::find(names.begin(), names.end(), spoke_gw_name) == names.end()) {
    logger.info("  spoke gateway " + spoke_gw_name + " is not at the controller: deleted already");
    return;
  }
  logger.info("  delete primary spoke gateway " + spoke_gw_name);
  deleteHsSpoke(CID, controller_api_url, spoke_gw_name);
}

namespace {

// The size of the gateway that serves `info`: the fixed size, else the
// record's plumetta. ValueError when neither is known.
std::string sizeFor(const OptText& spoke_gw_size, const quorrel::NatGwInfo& info,
                    const std::string& spoke_gw_name) {
  if (spoke_gw_size) return *spoke_gw_size;
  // A plumetta that is not text counts as unknown and ends in the ValueError.
  if (info.plumetta.is_string()) return info.plumetta.get<std::string>();
  throw ValueError("Spoke gateway " + spoke_gw_name + ": no gateway size is known for " +
                   info.nat_gw_id + " and no fixed spoke gateway size is set; nothing was deployed");
}

// The record's id goes into the label so that an error can be traced to the NAT gateway it came
// from.
std::string cidrOf(const quorrel::NatGwInfo& info) {
  return textOf(info.subnet_cidr, "subnet_cidr of " + info.nat_gw_id);
}

// Finds the first record whose cidr is the same text, or null for a free subnet. The pointer leads
// into `occupied`, which must outlive its use.
const Json* occupant(const Json& occupied, const std::string& cidr) {
  for (const Json& record : occupied)
    if (core::member(record, "cidr") == Json(cidr)) return &record;
  return nullptr;
}

}  // namespace

// Brings the VPC to the wanted number of gateways, one for each of the first records, and creates
// only those that are missing. With subnets A, B and C wanted and A and B taken, a repeated run
// sends one HA creation, for C.
void deployHsSpoke(const std::string& CID, const std::string& controller_api_url,
                   const OptText& account_name, const std::string& spoke_gw_name,
                   const OptText& spoke_gw_size, const OptText& vpc, const OptText& region,
                   const quorrel::NatGwInfoList& natGwInfos, int num_of_spoke) {
  log::Logger& logger = spokeLog();
  // At least one gateway is deployed, so a num_of_spoke of 0 acts as 1. Taking the maximum before
  // the cast also keeps a negative number from becoming a huge unsigned one. Asking for 3 with two
  // records raises before any request.
  const std::size_t needed = static_cast<std::size_t>(std::max(num_of_spoke, 1));
  if (natGwInfos.size() < needed)
    throw ValueError("Spoke gateway " + spoke_gw_name + ": " + std::to_string(num_of_spoke) +
                     " spoke gateway(s) need as many NAT gateway records, there are " +
                     std::to_string(natGwInfos.size()) + "; nothing was deployed");
  // Every size and subnet is known before the first request.
  std::vector<std::string> sizes, cidrs;
  for (const auto& info : natGwInfos) cidrs.push_back(cidrOf(*info));
  // Sizes are worked out only for the gateways that may be deployed; a record past `needed` may
  // lack one.
  for (std::size_t i = 0; i < needed; ++i) sizes.push_back(sizeFor(spoke_gw_size, *natGwInfos[i], spoke_gw_name));

  logger.info("- Deploy HS Spoke");
  const Json listed = listPrimaryAndHa(CID, controller_api_url);
  const std::vector<std::string> family = familyOf(listed, spoke_gw_name, vpc);
  if (!family.empty()) logger.info("  Found existing spoke gateways " + text::repr(namesOf(family)));
  // Read once before the loop and limited to the family, so a gateway outside it does not make a
  // subnet count as taken.
  const Json occupied = getSubnetWithSpokeGw(CID, controller_api_url, family);

  for (std::size_t i = 0; i < needed; ++i) {
    const std::string& cidr = cidrs[i];
    if (const Json* gw = occupant(occupied, cidr)) {
      logger.info("  subnet " + cidr + " already has a spoke gw " + text::str(core::member(*gw, "gw_name")));
      continue;
    }
    // The first record stands for the primary and the later ones for its HA gateways. The order
    // matters, because an HA creation names the primary it belongs to.
    if (i == 0) {
      logger.info("  deploy spoke gateway " + spoke_gw_name + " in " + cidr + " for " + natGwInfos[0]->nat_gw_id);
      deployPrimaryHsSpoke(CID, controller_api_url, account_name, spoke_gw_name, sizes[0], vpc, region, cidr);
    } else {
      logger.info("  deploy spoke gateway in " + cidr + " for " + natGwInfos[i]->nat_gw_id);
      deployHaHsSpoke(CID, controller_api_url, spoke_gw_name, sizes[i], cidr);
    }
  }
}

// Uses at most two records: the first subnet takes the gateway and the second its HA partner. With
// three records the third is not deployed in, though its subnet is still read before the first
// request.
void deployClassicSpoke(const std::string& CID, const std::string& controller_api_url,
                        const OptText& account_name, const std::string& spoke_gw_name,
                        const OptText& spoke_gw_size, const OptText& vpc, const OptText& region,
                        const quorrel::NatGwInfoList& natGwInfos) {
  log::Logger& logger = spokeLog();
  if (natGwInfos.empty())
    throw ValueError("Spoke gateway " + spoke_gw_name +
                     ": there is no NAT gateway record to deploy in; nothing was deployed");
  std::vector<std::string> cidrs;
  for (const auto& info : natGwInfos) cidrs.push_back(cidrOf(*info));
  // Only the first record's size counts, as the HA request carries no size.
  const std::string size = sizeFor(spoke_gw_size, *natGwInfos[0], spoke_gw_name);

  logger.info("- Deploy spoke gateway " + spoke_gw_name + " in " + cidrs[0]);
  const Form create = {{"CID", CID},
                       {"action", "create_spoke_gw"},
                       {"account_name", account_name},
                       {"gw_name", spoke_gw_name},
                       {"gw_size", size},
                       {"public_subnet", cidrs[0]},
                       {"vpc_id", vpc},
                       {"region", region},
                       {"cloud_type", "1"},
                       {"reuse_eip", "off"}};
  if (const auto answer = sendChange(controller_api_url, create)) logAccepted(*answer, requestText(create));
  // A single record gives a gateway without HA.
  if (cidrs.size() < 2) return;
  logger.info("- Enable HA on spoke gateway " + spoke_gw_name + " in " + cidrs[1]);
  const Form ha = {{"CID", CID},
                   {"action", "enable_spoke_ha"},
                   {"account_name", account_name},
                   {"gw_name", spoke_gw_name},
                   {"public_subnet", cidrs[1]}};
  if (const auto answer = sendChange(controller_api_url, ha)) logAccepted(*answer, requestText(ha));
}

// Unlike deleteHsSpoke, it does not raise when a request is refused. delete_container is therefore
// sent even after a refused disable_spoke_ha, and the caller is not told of either refusal.
void deleteSpoke(const std::string& CID, const std::string& controller_api_url,
                 const std::string& spoke_gw_name, bool disableHa) {
  log::Logger& logger = spokeLog();
  // HA goes off before the gateway is deleted. Callers pass false when the HA partner is known to
  // be absent, which leaves out a request that has nothing to switch off.
  if (disableHa) {
    logger.info("- Disable HA on spoke gateway " + spoke_gw_name);
    if (const auto answer = sendChange(controller_api_url, {{"CID", CID},
                                                           {"action", "disable_spoke_ha"},
                                                           {"gw_name", spoke_gw_name}}))
      if (handleControllerApiFailure(*answer)) logger.info("  " + text::str(*answer));
  }
  logger.info("- Delete existing spoke gateway " + spoke_gw_name);
  if (const auto answer = sendChange(controller_api_url, {{"CID", CID},
                                                         {"action", "delete_container"},
                                                         {"cloud_type", "1"},
                                                         {"gw_name", spoke_gw_name}}))
    if (handleControllerApiFailure(*answer)) logger.info("  " + text::str(*answer));
}

void enableSNAT(const std::string& spoke_gw_name, const std::string& controller_api_url,
                const std::string& CID) {
  spokeLog().info("- Enable Single IP SNAT on spoke gateway " + spoke_gw_name);
  const auto answer = sendChange(controller_api_url,
                                 {{"CID", CID}, {"action", "enable_snat"}, {"gateway_name", spoke_gw_name}},
                                 kControllerRequestTimeout);
  // No answer returns normally, so the caller carries on as if SNAT had been enabled.
  if (!answer) return;
  if (!handleControllerApiFailure(*answer)) {
    // SNAT refused is SNAT off: a caller that went on would move routes to a
    // gateway that does not translate, and record a step never done.
    if (core::findMember(*answer, "results") != nullptr) logReturned(*answer, "enable_snat");
    throw TessaroException("the controller refused to enable SNAT on spoke gateway " + spoke_gw_name + ": " +
                           refusalText(*answer));
  }
  logReturned(*answer, "enable_snat for spoke gateway " + spoke_gw_name);
}

// Returns the refusing answer instead of raising, and null both on success and when there was no
// answer. The caller has to check the result, or a refusal goes unnoticed.
Json disable_snat(const std::string& CID, const std::string& controller_api_url,
                  const std::string& spoke_gw_name) {
  spokeLog().info("- Disable SNAT on spoke gateway " + spoke_gw_name);
  const auto answer = sendChange(controller_api_url,
                                 {{"CID", CID}, {"action", "disable_snat"}, {"gateway_name", spoke_gw_name}},
                                 kControllerRequestTimeout);
  if (!answer) return nullptr;
  if (!handleControllerApiFailure(*answer)) return *answer;
  spokeLog().info("  " + text::str(*answer));
  return nullptr;
}

// Looks up the current size first and sends a change only when it differs. raiseOnRefusal covers
// both the look-up and the resize; without it, a refused look-up ends the call with no change
// sent.
void changeSpokeSize(const std::string& CID, const std::string& controller_api_url,
                     const std::string& spoke_gw_name, const std::string& spoke_gw_size, bool raiseOnRefusal) {
  log::Logger& logger = spokeLog();
  logger.info("- Set spoke gateway " + spoke_gw_name + " to " + spoke_gw_size);
  const http::Response reply = controllerTransport().send(queryGetRequest(
      controller_api_url, {{"CID", CID}, {"action", "get_gateway_info"}, {"gateway_name", spoke_gw_name}}));
  // A dry run reads nothing of the reply: neither a refusal nor the size
  // already set is reported, as no change would follow.
  if (!controllerTakesChanges()) return;
  // Throws on every call, so the code after a call to it runs only when raiseOnRefusal is false.
  const auto refused = [&](const Json& answer) {
    throw TessaroException("the controller refused to set spoke gateway " + spoke_gw_name + " to " + spoke_gw_size +
                           ": " + refusalText(answer));
  };
  const Json info = parseReply(reply);
  if (!handleControllerApiFailure(info)) {
    if (raiseOnRefusal) refused(info);
    return;
  }
  // Sizes are compared as exact text. A gateway already at "t3.medium" that is asked for
  // "t3.medium" gets no request, which lets an undo be repeated.
  if (core::member(core::member(info, "results"), "vpc_size") == Json(spoke_gw_size)) {
    logger.info("  no need to resize,  " + spoke_gw_name + " instance size is already set to " + spoke_gw_size);
    return;
  }
  const Form resize = {
      {"CID", CID}, {"action", "change_gateway_size"}, {"gw_name", spoke_gw_name}, {"gw_size", spoke_gw_size}};
  const auto answer = sendChange(controller_api_url, resize);
  if (!answer) return;
  // When a refusal is tolerated, control goes on to the log line below, so that line can report a
  // refused answer as well as an accepted one.
  if (!handleControllerApiFailure(*answer) && raiseOnRefusal) refused(*answer);
  logReturned(*answer, requestText(resize) + " (to " + spoke_gw_size + ")");
}

}  // namespace corvane::lib::spoke
