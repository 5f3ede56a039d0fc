#pragma once
// One route of an EC2 route table as the AZ-affinity model holds it: its
// destination, the next hop that discovery chose, its origin and state, and
// its key once a route table has kept it.
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::lib::kettlewyn_az_affinity {

class Route {
 public:
  using Json = nlohmann::ordered_json;

  // `route`: one element of a route table's Routes in a DescribeRouteTables
  // reply; `nhop`: the next-hop id, stored unchanged. The destination is the
  // first key present of DestinationPrefixListId, DestinationIpv6CidrBlock,
  // DestinationCidrBlock. Throws KeyError naming Origin, DestinationCidrBlock
  // or State, in that order, for the first one missing.
  Route(const Json& route, std::string nhop);

  const std::string& getDest() const { return dest; }
  const std::string& getTarget() const { return target; }
  const std::string& getState() const { return state; }

  // {"destination": dest, "target": target}
  Json toDict() const;
  // The route's HCL block, four lines at `ident` blanks. Throws Error before
  // writing when no table has kept the route (it has no id).
  void toHcl(std::ostream& outfile, int ident) const;

  std::string target;
  std::string origin;
  std::string dest;
  // The EC2 key that gave `dest` (DestinationPrefixListId,
  // DestinationIpv6CidrBlock or DestinationCidrBlock), so that the route can
  // be created again under the field of its kind.
  std::string destKey;
  std::string state;
  // "route_<n>", set by RouteTable::add when the table keeps the route.
  std::optional<std::string> id;
};

// The request field that carries a next hop of this id in CreateRoute, by
// its prefix: igw → GatewayId, i- → InstanceId, nat → NatGatewayId,
// eni → NetworkInterfaceId, pcx → VpcPeeringConnectionId, lgw →
// LocalGatewayId, vpce → VpcEndpointId, tgw → TransitGatewayId, vgw →
// GatewayId, eigw → EgressOnlyInternetGatewayId, cagw → CarrierGatewayId;
// no value for any other id.
std::optional<std::string> targetFieldOf(const std::string& target);

// The fields of a CreateRoute request that re-creates `route` in table
// `rtbId`: the destination under the key it came from, RouteTableId, and
// the target under targetFieldOf (absent when there is none).
nlohmann::ordered_json createRouteFields(const Route& route, const std::string& rtbId);

}  // namespace corvane::lib::kettlewyn_az_affinity
