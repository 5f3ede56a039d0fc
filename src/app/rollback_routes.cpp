// The route tables put back from their backups, and the saved NAT routes
// moved to the rebuilt NAT gateways.
#include <algorithm>
#include <filesystem>
#include <iostream>

#include "app/rollback.hpp"
#include "app/single_vpc_ec2_support.hpp"
#include "app/single_vpc_request.hpp"
#include "core/record_access.hpp"
#include "platform/awssdk/aws_error.hpp"
#include "platform/awssdk/ec2_filters.hpp"
#include "platform/awssdk/ec2_records.hpp"
#include "platform/base/files.hpp"
#include "platform/text/stored_json.hpp"

namespace corvane::app {
namespace {

using core::firstOf;
using core::listMember;
using core::member;
using core::textMember;
using v1::printProgress;

const char* const kRfc1918[] = {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"};

bool isRfc1918(const Json& route) {
  const Json* destination = core::findMember(route, "DestinationCidrBlock");
  if (destination == nullptr || !destination->is_string()) return false;
  for (const char* block : kRfc1918)
    if (*destination == block) return true;
  return false;
}

// A route to an RFC1918 block that the table holds for itself: one that VGW
// propagation put there comes back with the propagation.
bool isStaticRfc1918(const Json& route) {
  return isRfc1918(route) && core::textOr(route, "Origin", "") != "EnableVgwRoutePropagation";
}

// The saved table of `id`; a missing file ends the run with status 1.
Json savedTable(const std::string& backupdir, const std::string& id) {
  const std::string path = joinPath(backupdir, id + ".txt");
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    printProgress({"Backup file", path, "not found."});
    throw ProcessExit{1};
  }
  return text::loadStoredJson(path);
}

// A saved route without the members that only DescribeRouteTables gives.
Json requestRoute(const Json& saved) {
  Json route = saved;
  for (const char* key : {"Origin", "State", "InstanceOwnerId"}) route.erase(key);
  return route;
}

// The subnet of the table's first subnet association; none for a table with
// no subnet association (the main table, unless a subnet is associated).
std::optional<std::string> associatedSubnet(const Json& table) {
  for (const Json& association : listMember(table, "Associations")) {
    const Json* subnet = core::findMember(association, "SubnetId");
    if (subnet != nullptr && subnet->is_string()) return subnet->get<std::string>();
  }
  return std::nullopt;
}

// A route whose target was gone when the table was saved. rollback never
// points it at a live target.
bool isBlackhole(const Json& route) { return core::textOr(route, "State", "") == "blackhole"; }

// The private NAT gateway a saved route goes to, or none.
std::optional<std::string> privateTarget(const Json& route, const PrivateNatGateways& privateNats) {
  const Json* id = core::findMember(route, "NatGatewayId");
  if (id == nullptr || !id->is_string() || !privateNats.count(id->get<std::string>()))
    return std::nullopt;
  return id->get<std::string>();
}

// A saved route to a NAT gateway that carried traffic when it was saved, and
// that the flow moved: a private NAT gateway's routes are its own.
bool isLiveNatRoute(const Json& route, const PrivateNatGateways& privateNats) {
  return route.contains("NatGatewayId") && !isBlackhole(route) && !privateTarget(route, privateNats);
}

bool hasLiveNatRoute(const Json& table, const PrivateNatGateways& privateNats) {
  for (const Json& route : listMember(table, "Routes"))
    if (isLiveNatRoute(route, privateNats)) return true;
  return false;
}

// The table's saved default route goes to a private NAT gateway: no other
// NAT gateway may take it.
bool defaultRouteIsPrivate(const Json& table, const PrivateNatGateways& privateNats) {
  for (const Json& route : listMember(table, "Routes"))
    if (core::textOr(route, "DestinationCidrBlock", "") == "0.0.0.0/0" &&
        privateTarget(route, privateNats))
      return true;
  return false;
}

// Whether the saved table's default route was a blackhole.
bool defaultRouteWasBlackhole(const Json& table) {
  for (const Json& route : listMember(table, "Routes"))
    if (core::textOr(route, "DestinationCidrBlock", "") == "0.0.0.0/0" && isBlackhole(route))
      return true;
  return false;
}

// The destination member of a route and its value: DestinationCidrBlock,
// else the IPv6 or prefix-list destination.
std::pair<std::string, std::string> destinationOf(const Json& route) {
  for (const char* key :
       {"DestinationCidrBlock", "DestinationIpv6CidrBlock", "DestinationPrefixListId"}) {
    const Json* value = core::findMember(route, key);
    if (value != nullptr && value->is_string()) return {key, value->get<std::string>()};
  }
  throw Error("A saved route has no destination: " + text::repr(route));
}

// An EC2 error the step does not tolerate: its text, then the stop.
[[noreturn]] void unhandled(const aws::AwsError& e) {
  std::cout << e.what() << "\nUnhandled exception. Exiting.\n" << std::flush;
  throw ProcessExit{1};
}

// Points the route `params` (RouteTableId, destination, NatGatewayId) at its
// target: one ReplaceRoute, so the table is never without the route;
// CreateRoute only when the table no longer has it.
void replaceOrCreate(const Json& params, aws::Ec2Client& client) {
  try {
    client.replaceRoute(params);
  } catch (const aws::AwsError& e) {
    if (!ec2ops::routeIsGone(e)) unhandled(e);
    client.createRoute(params);
  }
}

// Each saved route of `table` on a private NAT gateway that is available
// now goes back to it where the live table routes that destination elsewhere
// (or not at all); one already on it gets no request.
void restorePrivateRoutes(const Json& table, const std::string& rtId,
                          const PrivateNatGateways& privateNats, aws::Ec2Client& client) {
  std::optional<Json> live;
  for (const Json& saved : listMember(table, "Routes")) {
    const std::optional<std::string> natId = privateTarget(saved, privateNats);
    if (!natId || !privateNats.at(*natId) || isBlackhole(saved)) continue;
    if (!live) {
      const Json reply = client.describeRouteTablesPage({{"RouteTableIds", Json::array({rtId})}});
      live = firstOf(member(reply, "RouteTables"), "DescribeRouteTables returned no route table " + rtId);
    }
    const auto [key, destination] = destinationOf(saved);
    bool onIt = false;
    for (const Json& now : listMember(*live, "Routes")) {
      const Json* value = core::findMember(now, key);
      if (value != nullptr && *value == destination)
        onIt = core::textOr(now, "NatGatewayId", "") == *natId && !isBlackhole(now);
    }
    if (onIt) continue;
    printProgress({"Restoring route to " + destination + " via " + *natId + " in " + rtId});
    replaceOrCreate({{key, destination}, {"NatGatewayId", *natId}, {"RouteTableId", rtId}}, client);
  }
}

// The NAT gateway of the saved table's live default route, when it has one.
std::optional<std::string> savedDefaultNat(const Json& table, const PrivateNatGateways& privateNats) {
  for (const Json& route : listMember(table, "Routes"))
    if (core::textOr(route, "DestinationCidrBlock", "") == "0.0.0.0/0" && isLiveNatRoute(route, privateNats))
      return core::textOr(route, "NatGatewayId", "");
  return std::nullopt;
}

// A saved default route that no NAT gateway of the table's AZ took: where
// the live table does not send 0.0.0.0/0 to a NAT gateway any more (the
// spoke gateway's SNAT took it, and it goes with the spoke gateway), it goes
// on the temporary NAT gateway the flow moved it to. Nothing is sent when it
// is still on a NAT gateway, or that temporary one is gone (the end check
// names the table then).
void keepDefaultRouteLive(const Json& table, const std::string& rtId, const PrivateNatGateways& privateNats,
                          const TemporaryNatGateways& temps, aws::Ec2Client& client) {
  const std::optional<std::string> was = savedDefaultNat(table, privateNats);
  const std::optional<std::string> taker = was ? temps.takerOf(*was) : std::nullopt;
  if (!taker) return;
  const Json reply = client.describeRouteTablesPage({{"RouteTableIds", Json::array({rtId})}});
  const Json live = firstOf(member(reply, "RouteTables"), "DescribeRouteTables returned no route table " + rtId);
  for (const Json& now : listMember(live, "Routes"))
    if (core::textOr(now, "DestinationCidrBlock", "") == "0.0.0.0/0" && now.contains("NatGatewayId") &&
        !isBlackhole(now))
      return;
  printProgress({"Adding route to 0.0.0.0/0 via " + *taker + " in " + rtId});
  replaceOrCreate({{"DestinationCidrBlock", "0.0.0.0/0"}, {"NatGatewayId", *taker}, {"RouteTableId", rtId}},
                  client);
}

}  // namespace

PrivateNatGateways privateNatGatewaysOf(aws::Ec2Client& client, const std::string& vpc) {
  const Json reply = client.describeNatGateways(aws::NatGatewayQuery().vpc(vpc).params());
  PrivateNatGateways found;
  for (const Json& natgw : core::listOrEmpty(reply, "NatGateways")) {
    const std::string state = core::textOr(natgw, "State", "");
    const bool standing = state == "pending" || state == "available";
    // A deleted public NAT gateway may have lost its address: only the type
    // tells a gone one apart.
    const bool declared = core::textOr(natgw, "ConnectivityType", "") == "private";
    if (!aws::natGatewayIsPrivate(natgw) || (!declared && !standing)) continue;
    found[textMember(natgw, "NatGatewayId")] = state == "available";
  }
  return found;
}

std::string get_subnet_az(const std::string& subnet_id, aws::Ec2Client& client) {
  const Json reply = client.describeSubnetsPage({{"SubnetIds", Json::array({subnet_id})}});
  return textMember(firstOf(member(reply, "Subnets"), "DescribeSubnets returned no subnet " +
                                                         subnet_id),
                    "AvailabilityZone");
}

void restore_route_tables(const std::vector<std::string>& list_of_rts,
                          const std::string& backupdir, aws::Ec2Client& client,
                          const PrivateNatGateways& privateNats, const TemporaryNatGateways& temps) {
  Json ids = Json::array();
  for (const auto& id : list_of_rts) ids.push_back(id);
  printProgress({"Restoring the following route tables: " + text::repr(ids)});
  for (const std::string& id : list_of_rts) {
    const Json table = savedTable(backupdir, id);
    const std::string rtId = textMember(table, "RouteTableId");

    for (const Json& saved : listMember(table, "Routes")) {
      // A blackhole among the routes rollback puts back (its NAT routes and
      // static RFC1918 routes) stays out: its target was gone before the
      // flow ran, and any target given to it now would make it live.
      if (isBlackhole(saved) && (saved.contains("NatGatewayId") || isStaticRfc1918(saved))) {
        const auto [key, destination] = destinationOf(saved);
        const std::string via = core::textOr(saved, "NatGatewayId", "");
        printProgress({"**Alert** route " + destination + (via.empty() ? "" : " via " + via) +
                       " in " + rtId +
                       " was a blackhole before the run: it is left out and not made live"});
        continue;
      }
      // A route that VGW propagation put there comes back with the
      // propagation below; sent as a static route it would override it. One
      // on a private NAT gateway, which the flow leaves, goes back with
      // that NAT gateway's routes (restorePrivateRoutes).
      if (!isStaticRfc1918(saved) || privateTarget(saved, privateNats)) continue;
      Json params = requestRoute(saved);
      params["RouteTableId"] = rtId;
      try {
        client.createRoute(params);
      } catch (const aws::AwsError& e) {
        if (e.code() == "InvalidGatewayID.NotFound" || e.code() == "RouteAlreadyExists") continue;
        unhandled(e);
      }
      printProgress(
          {"Restoring route to " + saved["DestinationCidrBlock"].get<std::string>() + " in " + rtId});
    }

    restorePrivateRoutes(table, rtId, privateNats, client);

    // A table without a subnet association (the VPC's main table) has no
    // AZ: its NAT routes go back on the NAT gateways rebuilt in place of
    // theirs (update_routes_to_nat_gateway), its default route meanwhile on
    // a temporary one. A default route that was a blackhole, or on a private
    // NAT gateway, gets no NAT gateway here.
    if (hasLiveNatRoute(table, privateNats) && !defaultRouteWasBlackhole(table) &&
        !defaultRouteIsPrivate(table, privateNats)) {
      bool placed = false;
      if (const std::optional<std::string> subnet = associatedSubnet(table)) {
        const std::string az = get_subnet_az(*subnet, client);
        const Json reply = client.describeNatGatewaysPage(
            aws::NatGatewayQuery().vpc(textMember(table, "VpcId")).states({"available"}).params());
        for (const Json& natgw : core::listOrEmpty(reply, "NatGateways")) {
          // A private NAT gateway is no way out to the internet.
          if (aws::natGatewayIsPrivate(natgw)) continue;
          if (get_subnet_az(textMember(natgw, "SubnetId"), client) != az) continue;
          const std::string natId = textMember(natgw, "NatGatewayId");
          printProgress({"Adding route to 0.0.0.0/0 via " + natId + " in " + rtId});
          replaceOrCreate({{"DestinationCidrBlock", "0.0.0.0/0"},
                           {"NatGatewayId", natId},
                           {"RouteTableId", rtId}},
                          client);
          placed = true;
        }
      }
      if (!placed) keepDefaultRouteLive(table, rtId, privateNats, temps, client);
    }

    for (const Json& vgw : listMember(table, "PropagatingVgws")) {
      const std::string vgwId = textMember(vgw, "GatewayId");
      printProgress({"Enabling VGW route propagation for " + vgwId + " in " + rtId});
      client.enableVgwRoutePropagation({{"GatewayId", vgwId}, {"RouteTableId", rtId}});
    }
  }
}

void update_routes_to_nat_gateway(const std::vector<std::string>& list_of_rts,
                                  const std::string& backupdir, const Json& natgateway,
                                  const std::string& replaces, aws::Ec2Client& client,
                                  const PrivateNatGateways& privateNats) {
  const std::string natId = textMember(natgateway, "NatGatewayId");
  const std::string natSubnet = textMember(natgateway, "SubnetId");
  for (const std::string& id : list_of_rts) {
    const Json table = savedTable(backupdir, id);
    const std::string rtId = textMember(table, "RouteTableId");
    const std::optional<std::string> subnet = associatedSubnet(table);
    for (const Json& saved : listMember(table, "Routes")) {
      if (!isLiveNatRoute(saved, privateNats)) continue;
      Json route = requestRoute(saved);
      if (subnet) {
        // Table AZ first, then the NAT gateway's: both looked up for every route.
        const std::string tableAz = get_subnet_az(*subnet, client);
        if (tableAz != get_subnet_az(natSubnet, client)) continue;
      } else if (core::textOr(route, "NatGatewayId", "") != replaces) {
        // No AZ: the route goes back on the NAT gateway rebuilt in the
        // subnet and on the EIP of the one it was on.
        continue;
      }
      route["NatGatewayId"] = natId;
      const auto [key, destination] = destinationOf(route);
      printProgress({"Restoring route to " + destination + " via " + natId + " in " + rtId});
      route["RouteTableId"] = rtId;
      replaceOrCreate(route, client);
    }
  }
}

std::vector<std::string> routes_not_put_back(const std::vector<std::string>& list_of_rts,
                                             const std::string& backupdir, aws::Ec2Client& client,
                                             const PrivateNatGateways& privateNats) {
  if (list_of_rts.empty()) return {};
  Json ids = Json::array();
  for (const auto& id : list_of_rts) ids.push_back(id);
  const Json reply =
      client.describeRouteTables({{"Filters", Json::array({Json{{"Name", "route-table-id"}, {"Values", ids}}})}});
  std::vector<std::string> missing;
  for (const std::string& id : list_of_rts) {
    const Json* live = nullptr;
    for (const Json& table : core::listOrEmpty(reply, "RouteTables"))
      if (core::textOr(table, "RouteTableId", "") == id) live = &table;
    // A table deleted since has nothing to put back.
    if (live == nullptr) continue;
    const Json saved = savedTable(backupdir, id);
    for (const Json& route : listMember(saved, "Routes")) {
      // What the rollback puts back: the static RFC1918 routes, and the NAT
      // routes (on a rebuilt NAT gateway, or kept on the flow's temporary one).
      // A blackhole is left out (restore_route_tables named it).
      if (isBlackhole(route)) continue;
      const bool nat = route.contains("NatGatewayId");
      const bool rfc1918 = isStaticRfc1918(route);
      if (!nat && !rfc1918) continue;
      const auto [key, destination] = destinationOf(route);
      const std::optional<std::string> privateNat = privateTarget(route, privateNats);
      bool back = false;
      for (const Json& now : listMember(*live, "Routes")) {
        const Json* value = core::findMember(now, key);
        if (value == nullptr || *value != destination || core::textOr(now, "State", "") == "blackhole") continue;
        if (privateNat)
          back = core::textOr(now, "NatGatewayId", "") == *privateNat;
        else if (!nat || now.contains("NatGatewayId"))
          back = true;
      }
      if (!back) missing.push_back(destination + " in " + id);
    }
  }
  return missing;
}

void report_tables_kept_on_their_nat_routes(const std::vector<std::string>& list_of_rts,
                                            const std::string& backupdir,
                                            const std::vector<Json>& natgateways,
                                            const std::vector<std::string>& replaced,
                                            aws::Ec2Client& client,
                                            const PrivateNatGateways& privateNats) {
  std::vector<std::string> zones;
  for (const Json& natgw : natgateways)
    zones.push_back(get_subnet_az(textMember(natgw, "SubnetId"), client));
  for (const std::string& id : list_of_rts) {
    const Json table = savedTable(backupdir, id);
    if (!hasLiveNatRoute(table, privateNats)) continue;
    const std::string rtId = textMember(table, "RouteTableId");
    const std::optional<std::string> subnet = associatedSubnet(table);
    if (!subnet) {
      for (const Json& route : listMember(table, "Routes")) {
        if (!isLiveNatRoute(route, privateNats)) continue;
        const std::string was = core::textOr(route, "NatGatewayId", "");
        if (std::find(replaced.begin(), replaced.end(), was) != replaced.end()) continue;
        printProgress({"No NAT gateway was rebuilt in place of " + was + ": route " +
                       destinationOf(route).second + " in route table " + rtId +
                       " stays where the flow put it"});
      }
      continue;
    }
    const std::string az = get_subnet_az(*subnet, client);
    if (std::find(zones.begin(), zones.end(), az) != zones.end()) continue;
    printProgress({"No NAT gateway was rebuilt in " + az + ": route table " + rtId +
                   " keeps its NAT routes"});
  }
}

}  // namespace corvane::app
