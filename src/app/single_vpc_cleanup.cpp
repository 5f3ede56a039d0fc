// The route clean-up of the spoke VPC before the spoke gateway is attached:
// RFC 1918 routes deleted, VGW route propagation switched off, each changed
// table backed up first so that rollback can restore it.
#include <algorithm>
#include <array>
#include <vector>

#include "app/single_vpc_ec2.hpp"
#include "app/single_vpc_ec2_support.hpp"
#include "app/single_vpc_request.hpp"
#include "platform/base/error.hpp"
#include "platform/base/files.hpp"

namespace corvane::app {
namespace {

using core::listMember;
using core::member;
using core::textMember;

// Compared as text: a smaller block inside them, or another spelling, stays.
const std::array<const char*, 3> kRfc1918Blocks = {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"};

// A route the table holds for itself: only these can be deleted. A route that
// VGW propagation put there (Origin "EnableVgwRoutePropagation") is refused by
// DeleteRoute and goes when propagation is switched off; the local route is
// the table's own ("CreateRouteTable").
bool isOwnRoute(const Json& route) {
  auto it = route.find("Origin");
  return it != route.end() && it->is_string() && it->get_ref<const std::string&>() == "CreateRoute";
}

bool isRfc1918Block(const Json& route) {
  if (!route.is_object() || !isOwnRoute(route)) return false;
  auto it = route.find("DestinationCidrBlock");
  if (it == route.end() || !it->is_string()) return false;
  const std::string& cidr = it->get_ref<const std::string&>();
  for (const char* block : kRfc1918Blocks)
    if (cidr == block) return true;
  return false;
}

// A route to one of the NAT gateways the run leaves in place: it stays theirs.
bool targetsOneOf(const Json& route, const std::vector<std::string>& natGateways) {
  auto it = route.find("NatGatewayId");
  return it != route.end() && it->is_string() &&
         std::find(natGateways.begin(), natGateways.end(), it->get<std::string>()) !=
             natGateways.end();
}

const Json& tableList(const Json& routetables) {
  if (!routetables.is_array()) throw TypeError("The route tables are not a list");
  return routetables;
}

std::string rtBackupDir(const std::string& backupdir, const std::string& vpc) {
  return joinPath(joinPath(backupdir, vpc), "rt");
}

}  // namespace

void delete_rfc1918_routes(const Json& routetables, const std::string& backupdir,
                           const std::string& vpc, aws::Ec2Client& client,
                           const std::vector<std::string>& keptNatGateways) {
  for (const Json& table : tableList(routetables)) {
    const std::string rtId = textMember(table, "RouteTableId");
    for (const Json& route : listMember(table, "Routes")) {
      if (!isRfc1918Block(route) || targetsOneOf(route, keptNatGateways)) continue;
      const std::string cidr = route["DestinationCidrBlock"].get<std::string>();
      backup_rt(rtId, client, rtBackupDir(backupdir, vpc));
      v1::printProgress({"Deleting route to " + cidr + " in " + rtId});
      client.deleteRoute({{"DestinationCidrBlock", cidr}, {"RouteTableId", rtId}});
    }
  }
}

void disable_vgw_propagation(const Json& routetables, const std::string& backupdir,
                             const std::string& vpc, aws::Ec2Client& client) {
  for (const Json& table : tableList(routetables)) {
    const std::string rtId = textMember(table, "RouteTableId");
    const Json& vgws = listMember(table, "PropagatingVgws");
    // The backup holds the propagating VGWs, so that rollback can switch
    // propagation on again.
    if (!vgws.empty()) backup_rt(rtId, client, rtBackupDir(backupdir, vpc));
    for (const Json& vgw : vgws) {
      const std::string gatewayId = textMember(vgw, "GatewayId");
      v1::printProgress({"Disabling route propagation for " + gatewayId + " in " + rtId});
      client.disableVgwRoutePropagation({{"GatewayId", gatewayId}, {"RouteTableId", rtId}});
    }
  }
}

}  // namespace corvane::app
