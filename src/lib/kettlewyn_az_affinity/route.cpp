/*
 * Builds a route from an EC2 record and turns it back into dictionary, HCL or CreateRoute form.
 * The constructor remembers which key gave the destination, and createRouteFields writes it back
 * under that key. The next hop goes under the field that targetFieldOf picks from the prefix of
 * its id. toHcl depends on `id`, which the constructor leaves unset.
 */
#include "lib/kettlewyn_az_affinity/route.hpp"

#include <utility>

#include "lib/kettlewyn_az_affinity/model_support.hpp"
#include "platform/base/error.hpp"

namespace corvane::lib::kettlewyn_az_affinity {

Route::Route(const Json& route, std::string nhop) : target(std::move(nhop)) {
  origin = textMember(route, "Origin");
  for (const char* key : {"DestinationPrefixListId", "DestinationIpv6CidrBlock"}) {
    if (route.contains(key)) {
      destKey = key;
      break;
    }
  }
  // Chosen without testing for its presence, so a record with no destination at all fails in the
  // next read under this name.
  if (destKey.empty()) destKey = "DestinationCidrBlock";
  dest = textMember(route, destKey);
  state = textMember(route, "State");
}

Route::Json Route::toDict() const {
  Json d = Json::object();
  d["destination"] = dest;
  d["target"] = target;
  return d;
}

void Route::toHcl(std::ostream& outfile, int ident) const {
  if (!id) throw Error("route to " + dest + " has no id: only a route that a table keeps has an HCL block");
  const std::string space = indentOf(ident);
  outfile << (space + *id + " = {\n");
  outfile << (space + "  destination = " + hclQuoted(dest) + "\n");
  outfile << (space + "  target = " + hclQuoted(target) + "\n");
  outfile << (space + "}\n");
}

std::optional<std::string> targetFieldOf(const std::string& target) {
  static const std::pair<const char*, const char*> kFields[] = {
      {"igw", "GatewayId"},
      {"i-", "InstanceId"},
      {"nat", "NatGatewayId"},
      {"eni", "NetworkInterfaceId"},
      {"pcx", "VpcPeeringConnectionId"},
      {"lgw", "LocalGatewayId"},
      {"vpce", "VpcEndpointId"},
      {"tgw", "TransitGatewayId"},
      {"vgw", "GatewayId"},
      {"eigw", "EgressOnlyInternetGatewayId"},
      {"cagw", "CarrierGatewayId"},
  };
  // No prefix in the table begins another, so the order of the entries does not affect the result:
  // "igw-1" does not match "i-", nor does "eigw-1" match "igw".
  for (const auto& [prefix, field] : kFields) {
    if (target.starts_with(prefix)) return std::string(field);
  }
  return std::nullopt;
}

nlohmann::ordered_json createRouteFields(const Route& route, const std::string& rtbId) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  fields[route.destKey] = route.getDest();
  fields["RouteTableId"] = rtbId;
  if (auto field = targetFieldOf(route.getTarget())) fields[*field] = route.getTarget();
  return fields;
}

}  // namespace corvane::lib::kettlewyn_az_affinity
