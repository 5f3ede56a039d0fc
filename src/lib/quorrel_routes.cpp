/*
 * Finds the route tables that send traffic to a NAT gateway. The constructor takes one snapshot of
 * the VPC's tables, routesTo scans it, and refuseWhileRouted turns a non-empty result into an
 * exception. Route changes made after construction are not seen.
 */
#include "lib/quorrel_routes.hpp"

#include "core/record_access.hpp"
#include "platform/awssdk/ec2_filters.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/base/error.hpp"

namespace corvane::lib::quorrel {

VpcRouteTables::VpcRouteTables(aws::Ec2Client& client, const std::string& vpc_id)
    : tables_(core::listMember(client.describeRouteTables(aws::inVpc(vpc_id)), "RouteTables")) {}

std::vector<std::string> VpcRouteTables::routesTo(const std::string& natgw) const {
  std::vector<std::string> ids;
  for (const Json& table : tables_) {
    const Json* routes = core::findMember(table, "Routes");
    if (routes == nullptr || !routes->is_array()) continue;
    for (const Json& route : *routes) {
      const Json* target = core::findMember(route, "NatGatewayId");
      if (target && *target == Json(natgw)) {
        ids.push_back(core::textMember(table, "RouteTableId"));
        // One match is enough; without the break, a table with two routes to the gateway would be
        // listed twice.
        break;
      }
    }
  }
  return ids;
}

void VpcRouteTables::refuseWhileRouted(const std::string& natgw) const {
  std::string tables;
  for (const std::string& id : routesTo(natgw)) tables += (tables.empty() ? "" : ", ") + id;
  if (!tables.empty()) throw Error("NAT gateway " + natgw + " still carries routes in " + tables);
}

}  // namespace corvane::lib::quorrel
