// Subnet association discovery and VPC endpoint discovery.
#include "lib/kettlewyn_az_affinity/sindraval.hpp"

#include <algorithm>
#include <iostream>
#include <unordered_set>

#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "lib/kettlewyn_az_affinity/model_support.hpp"
#include "platform/awssdk/ec2_filters.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"

namespace corvane::lib::kettlewyn_az_affinity {
namespace {

// Exact match by linear scan; an empty list matches nothing, so with no attachment subnets each
// subnet counts as a non-attachment one.
bool listed(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// Builds an object from endpoint id to endpoint type out of one describeVpcEndpoints reply and
// hands it to Globals; VPC and service names go only to the log.
void DiscoveryLib::discoverEndpoint(aws::Ec2Client& ec2_client) {
  auto& logger = log::getLogger(kSindravalLogger);
  logger.info("- Discover Endpoint");
  const Json reply = ec2_client.describeVpcEndpoints();
  Json endpointTypeDict = Json::object();
  const Json& endpoints = core::member(reply, "VpcEndpoints");
  if (endpoints.empty()) logger.info("  no Endpoint found");
  for (const Json& ep : endpoints) {
    const std::string service = textMember(ep, "ServiceName");
    const std::string id = textMember(ep, "VpcEndpointId");
    const std::string type = textMember(ep, "VpcEndpointType");
    endpointTypeDict[id] = type;
    const std::string vpc = textMember(ep, "VpcId");
    logger.info("  " + id + " (" + vpc + "/" + service + ") " + type);
  }
  // Reached with no endpoints too: Globals then gets an empty object, not a null.
  core::Globals::setEndPointTypeMap(endpointTypeDict);
}

// Asks for a single id, so the first record is the answer. An empty reply and a caught exception
// both give nullopt, but only the exception is reported, in the log and on stderr.
std::optional<vosparin> DiscoveryLib::discoverSubnetAzInfo(aws::Ec2Client& ec2_client, const std::string& sid) {
  try {
    Json params = Json::object();
    params["SubnetIds"] = Json::array({sid});
    const Json reply = ec2_client.describeSubnets(params);
    const Json& subnets = core::member(reply, "Subnets");
    if (subnets.empty()) return std::nullopt;
    const Json& s = subnets[0];
    return vosparin(sid, core::member(s, "CidrBlock"), core::member(s, "AvailabilityZone"));
  } catch (const std::exception& e) {
    log::getLogger(kSindravalLogger).error(std::string("**Error** ") + e.what());
    std::cerr << "Subnet lookup of " << sid << " failed: " << e.what() << std::endl;
    return std::nullopt;
  }
}

// Example: one entry without SubnetId, subnet A and attachment subnet B give isMainRTB true,
// subnetCount 2 and nonAttachmentCount 1, with only A looked up for its AZ. subnetAzInfos can be
// shorter than nonAttachmentCount, as a lookup without a result adds nothing.
SubnetAssociations DiscoveryLib::discoverSubnetAssociations(aws::Ec2Client& ec2_client, RouteTables& routeTables,
                                                            const Json& rtb,
                                                            const std::vector<std::string>& attachmentSubnets) {
  auto& logger = log::getLogger(kSindravalLogger);
  const bool talk = logger.isEnabledFor(log::INFO);
  const std::string rtbId = textMember(rtb, "RouteTableId");
  if (talk) logger.info("- Discover Subnet Associations (" + rtbId + ")");
  SubnetAssociations found;
  // Made up front, so a table without subnets returns an empty list rather than a null pointer.
  found.subnetAzInfos = std::make_shared<SubnetAzInfos>();
  std::vector<std::string> subnetIds;
  for (const Json& entry : core::member(rtb, "Associations")) {
    if (!entry.contains("SubnetId")) {
      found.isMainRTB = true;
      if (talk) logger.info("  main table");
      continue;
    }
    const std::string sid = textMember(entry, "SubnetId");
    // Recorded before the attachment test, so attachment subnets are registered as well.
    routeTables.addSubnetRtbAssociation(sid, rtbId);
    subnetIds.push_back(sid);
    if (!listed(attachmentSubnets, sid)) {
      ++found.nonAttachmentCount;
      if (auto info = discoverSubnetAzInfo(ec2_client, sid)) found.subnetAzInfos->push_back(std::move(*info));
    }
  }
  found.subnetCount = subnetIds.size();
  if (logger.isEnabledFor(log::INFO)) {
    if (subnetIds.empty()) {
      // A main table without explicit subnets is normal, since it serves the subnets that name no
      // table.
      if (!found.isMainRTB) logger.info("  " + rtbId + " has no associated subnet");
    } else {
      for (const auto& sid : subnetIds) {
        logger.info(listed(attachmentSubnets, sid) ? "  " + sid + " - tgw attachment subnet (skipped)" : "  " + sid);
      }
    }
  }
  return found;
}

// Adds to the main table's subnet list those that use it without an explicit association.
// discoverSubnetAssociations must have recorded the explicit associations in routeTables first,
// because the lookup there is what separates these subnets from those tied to another table.
SubnetAzInfoList DiscoveryLib::dicoverSubnetAssociationWithMainRtb(aws::Ec2Client& ec2_client,
                                                                   const std::string& vpc_id,
                                                                   RouteTables& routeTables,
                                                                   const std::vector<std::string>& attachmentSubnets) {
  const Json reply = ec2_client.describeSubnets(aws::inVpc(vpc_id));
  const auto mainId = routeTables.getMainRouteTable();
  const auto mainTable = routeTables.get(mainId);
  if (!mainTable) throw Error("the main route table of " + vpc_id + " was not found among its route tables");
  SubnetAzInfoList infos = mainTable->subnetAzInfoList();
  std::unordered_set<std::string> explicitIds;
  // Subnets already in the list are skipped below, so none of them is entered again as implicit.
  for (const auto& info : *infos) explicitIds.insert(info.subnetId);
  for (const Json& subnet : core::member(reply, "Subnets")) {
    const std::string sid = textMember(subnet, "SubnetId");
    if (listed(attachmentSubnets, sid) || explicitIds.count(sid)) continue;
    if (routeTables.getRtbIdFromAssociation(sid) == mainId) {
      infos->emplace_back(sid, core::member(subnet, "CidrBlock"), core::member(subnet, "AvailabilityZone"), false);
    }
  }
  return infos;
}

// Only logs. Subnets in zones a, b and a give two distinct zones, so the heading says 2 AZs and
// three subnet lines follow; a single zone or an empty list logs nothing.
void DiscoveryLib::checkRouteTableAzAssociation(const RouteTable& rtb, const SubnetAzInfos& infos) {
  std::vector<std::string> zones;
  for (const auto& info : infos) {
    if (!listed(zones, info.az)) zones.push_back(info.az);
  }
  if (zones.size() < 2) return;
  auto& logger = log::getLogger(kSindravalLogger);
  if (!logger.isEnabledFor(log::INFO)) return;
  logger.info("  " + rtb.id + " (" + rtb.getName().value_or("None") + ") is associated with subnets from " +
              std::to_string(zones.size()) + " AZs");
  for (const auto& info : infos) logger.info("    " + info.subnetId + " " + info.az);
}

}  // namespace corvane::lib::kettlewyn_az_affinity
