// Route-table backups and the moves of a NAT gateway's routes to another NAT
// gateway.
#include <algorithm>

#include "app/single_vpc_ec2.hpp"
#include "app/single_vpc_ec2_support.hpp"
#include "app/single_vpc_flow_checks.hpp"
#include "app/single_vpc_request.hpp"
#include "lib/kettlewyn.hpp"
#include "platform/awssdk/aws_error.hpp"
#include "platform/awssdk/ec2_filters.hpp"
#include "platform/base/error.hpp"
#include "platform/base/files.hpp"

namespace corvane::app {
namespace {

using core::listMember;
using core::member;
using core::textMember;
using ec2ops::routeIsGone;

// Routes to other targets, such as an internet gateway, have no NatGatewayId and give false, so
// callers can pass a table's routes unfiltered.
bool targetsNatGateway(const Json& route, const std::string& natgwid) {
  if (!route.is_object()) return false;
  auto it = route.find("NatGatewayId");
  return it != route.end() && it->is_string() && it->get<std::string>() == natgwid;
}

}  // namespace

// Safe to repeat for the same table: the file is written once and later calls only report that it
// exists.
void backup_rt(const std::string& rt_id, aws::Ec2Client& client, const std::string& backup_dir) {
  requireBackupName(rt_id, "The route table id");
  ec2ops::ensureBackupFolder(backup_dir);
  const Json reply = client.describeRouteTablesPage({{"RouteTableIds", Json::array({rt_id})}});
  const std::string path = joinPath(backup_dir, rt_id + ".txt");
  // update_routes_to_new_natgw calls this before each route it moves. With two routes in one
  // table, the second call comes after the first route has changed, and writing again would
  // replace the original state with a half-moved one.
  if (existsAt(path)) {
    v1::printProgress({"File " + path + " already exists. Skipping backup."});
    return;
  }
  const Json& table = core::firstOf(member(reply, "RouteTables"),
                                      "DescribeRouteTables returned no route table " + rt_id);
  ec2ops::saveOnce(path, table, "Saving route table to");
}

// Only reads, and goes through the VPC's tables before any route is moved. The same destination
// test stops update_routes_to_new_natgw too, but there earlier routes may already have been moved.
void requireMovableNatRoutes(aws::Ec2Client& client, const std::string& vpc,
                             const std::vector<std::string>& natGatewayIds) {
  const Json tables = core::listOrEmpty(client.describeRouteTables(aws::inVpc(vpc)), "RouteTables");
  for (const Json& table : tables) {
    for (const Json& route : core::listOrEmpty(table, "Routes")) {
      const auto nat = std::find_if(natGatewayIds.begin(), natGatewayIds.end(),
                                    [&](const std::string& id) { return targetsNatGateway(route, id); });
      // A route passes when it uses none of the given NAT gateways or when its destination can be
      // named in a request.
      if (nat == natGatewayIds.end() || lib::kettlewyn::routeDestination(route)) continue;
      throw Error("Route table " + core::textOr(table, "RouteTableId", "?") + " routes to " + *nat +
                  " a destination that is neither an IPv4 or IPv6 CIDR block nor a prefix list (" +
                  text::repr(route) +
                  "): it cannot be moved to a temporary NAT gateway nor put back by rollback; "
                  "nothing was changed");
    }
  }
}

// Works from the table list the caller passes in and does not read it again, so the routes moved
// are those that pointed to the old NAT gateway when the list was made. For a list with routes to
// nat-a and nat-b and old_natgwid nat-a, only the first is touched.
void update_routes_to_new_natgw(const Json& rt_list, const std::string& old_natgwid,
                                const std::string& new_natgwid, const std::string& rt_backupdir,
                                aws::Ec2Client& client) {
  if (!rt_list.is_array()) throw TypeError("The route tables are not a list");
  for (const Json& table : rt_list) {
    const std::string rtId = textMember(table, "RouteTableId");
    for (const Json& route : listMember(table, "Routes")) {
      if (!targetsNatGateway(route, old_natgwid)) continue;
      // The backup has to come before the change, since rollback needs the table as it was.
      backup_rt(rtId, client, rt_backupdir);
      // An IPv4 or IPv6 block or a prefix list; a route naming none stops
      // the move here, before the NAT gateway it still uses can be deleted.
      const auto destination = lib::kettlewyn::routeDestination(route);
      if (!destination)
        throw Error("The route via " + old_natgwid + " in " + rtId +
                    " has no destination that can be moved: " + text::repr(route));
      v1::printProgress(
          {"Updating route to " + destination->value + " via " + new_natgwid + " in " + rtId});
      // The destination's own member name is the request key, so an IPv4 route is sent with
      // DestinationCidrBlock and its block, and a prefix list under its own key.
      const Json params = {{destination->member, destination->value},
                           {"NatGatewayId", new_natgwid},
                           {"RouteTableId", rtId}};
      // One atomic change, so the table is never without the route.
      lib::kettlewyn::replaceRouteOrCreate(client, params, [](const std::exception& e) {
        // The handler receives a plain std::exception, so the cast picks out refusals by AWS. It
        // answers true only when routeIsGone recognises the refusal; an exception of another type
        // gives false.
        auto* refused = dynamic_cast<const aws::AwsError*>(&e);
        return refused && routeIsGone(*refused);
      });
    }
  }
}

}  // namespace corvane::app
