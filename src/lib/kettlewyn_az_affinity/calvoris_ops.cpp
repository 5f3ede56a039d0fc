// The EC2 changes of the AZ clone: a table copied with its tags and routes,
// subnets associated, moved and released. None of them lets an EC2 failure
// reach its caller: each is logged and the result is no value (or false).
#include "lib/kettlewyn_az_affinity/calvoris.hpp"

#include <algorithm>
#include <exception>

#include "core/record_access.hpp"
#include "lib/kettlewyn_az_affinity/model_support.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/log/logging.hpp"

namespace corvane::lib::kettlewyn_az_affinity {
namespace {

log::Logger& calvorisLog() { return log::getLogger(kCalvorisLogger); }

bool isGatewayEndpoint(const std::string& target) { return target.starts_with("vpce-"); }

}  // namespace

std::optional<std::string> create_route_table(aws::Ec2Client& ec2_client, const std::string& vpcId,
                                              const RouteTable& rtb) {
  Json tagSpec = Json::object();
  tagSpec["ResourceType"] = "route-table";
  tagSpec["Tags"] = Json::array();
  populateTags(tagSpec["Tags"], rtb.tags);
  Json request = Json::object();
  request["VpcId"] = vpcId;
  request["TagSpecifications"] = Json::array({tagSpec});
  try {
    const Json reply = ec2_client.createRouteTable(request);
    if (aws::Ec2Client::notSent(reply)) return std::nullopt;
    std::string id = textMember(core::member(reply, "RouteTable"), "RouteTableId");
    calvorisLog().info("  created " + id);
    return id;
  } catch (const std::exception& e) {
    calvorisLog().error(std::string("  **Error** ") + e.what());
    return std::nullopt;
  }
}

bool copy_routes(aws::Ec2Client& ec2_client, const std::optional<std::string>& newRtbId, const RouteTable& rtb,
                 const std::vector<std::string>& present) {
  auto& logger = calvorisLog();
  bool allSent = true;
  for (const auto& [key, route] : rtb.routes) {
    if (std::find(present.begin(), present.end(), route->getDest()) != present.end()) continue;
    const std::string& target = route->getTarget();
    Json request;
    std::function<void()> send;
    if (route->destKey == "DestinationPrefixListId" && isGatewayEndpoint(target)) {
      // EC2 refuses CreateRoute to a gateway endpoint; the table joins the
      // endpoint, which adds the prefix-list route itself.
      request = Json::object();
      request["VpcEndpointId"] = target;
      request["AddRouteTableIds"] = Json::array({newRtbId.value_or("")});
      send = [&] { ec2_client.modifyVpcEndpoint(request); };
    } else {
      request = createRouteFields(*route, newRtbId.value_or(""));
      if (!targetFieldOf(target)) {
        logger.error("  **Error** unsupported route " + route->getDest() + " to " + target);
      }
      send = [&] { ec2_client.createRoute(request); };
    }
    try {
      send();
    } catch (const std::exception& e) {
      logger.error(std::string("  **Error** ") + e.what());
      allSent = false;
    }
  }
  return allSent;
}

std::optional<std::string> clone_route_table(aws::Ec2Client& ec2_client, const std::string& vpcId,
                                             const RouteTable& rtb) {
  auto id = create_route_table(ec2_client, vpcId, rtb);
  // Routes need the new table: after a refused creation nothing more is
  // sent. A dry run still walks them for the unsupported-route lines.
  if (id || !ec2_client.sendsChanges()) copy_routes(ec2_client, id, rtb);
  return id;
}

std::optional<std::string> associate_route_table(aws::Ec2Client& ec2_client, const std::string& rtbId,
                                                 const std::optional<std::string>& assocId,
                                                 const std::string& subnetId) {
  try {
    Json request = Json::object();
    request["RouteTableId"] = rtbId;
    if (!assocId) {
      request["SubnetId"] = subnetId;
      const Json reply = ec2_client.associateRouteTable(request);
      if (aws::Ec2Client::notSent(reply)) return std::nullopt;
      return textMember(reply, "AssociationId");
    }
    request["AssociationId"] = *assocId;
    const Json reply = ec2_client.replaceRouteTableAssociation(request);
    if (aws::Ec2Client::notSent(reply)) return std::nullopt;
    return textMember(reply, "NewAssociationId");
  } catch (const std::exception& e) {
    calvorisLog().warning(std::string("  **Alert** ") + e.what());
    return std::nullopt;
  }
}

bool disassociate_route_table(aws::Ec2Client& ec2_client, const std::string& assocId) {
  try {
    Json request = Json::object();
    request["AssociationId"] = assocId;
    ec2_client.disassociateRouteTable(request);
    return true;
  } catch (const std::exception& e) {
    calvorisLog().warning(std::string("  **Alert** ") + e.what());
    return false;
  }
}

}  // namespace corvane::lib::kettlewyn_az_affinity
