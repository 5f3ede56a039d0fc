#pragma once
// What a revert checks against the VPC's live routes, before its first
// change and after its last.
//
// The records are bookkeeping; the VPC's route tables are the truth. What a
// revert must put back is read from them before its first change:
//   (a) every route that now goes through a gateway it removes (or whose
//       SNAT it switches off): EC2 shows such a route's target as the
//       gateway's network interface (or instance), which holds its EIP;
//   (b) every route that a snapshot it restores holds (a route to a NAT
//       gateway), where the table still exists and its live route for that
//       destination is missing, a blackhole, or on a NAT gateway that is no
//       longer available.
// A live route the operator pointed elsewhere (an internet gateway, another
// available NAT gateway, a transit gateway) is neither. Each route of (a)
// and (b) needs a snapshot entry for its table and destination naming a NAT
// gateway that is available now (by id, or the one now holding the subnet
// and EIP the records give it) or that the same revert makes again from a
// backup that passes the checks below.
//
// Every gateway of the plan is tied to its interface or instance: its EIP
// comes from the records, else from the controller's list of gateways; EC2
// finds what holds that EIP. A gateway the controller no longer lists has
// nothing left to remove (its routes fall under (b)); one it lists that EC2
// places on nothing stops the revert.
//
// Everything is read in a fixed number of requests, whatever the size of the
// VPC: one DescribeRouteTables of the VPC (every page), one
// DescribeAddresses, one DescribeNatGateways of the VPC, one DescribeRouteTables
// by id for snapshot tables not in the VPC (only when there are such), one
// DescribeSubnets of the VPC (only with NAT gateways to make again or a gone
// NAT gateway's place to look at) and one DescribeSubnets by id for the
// subnets named that are not in the VPC (only when there are such); and at
// most one listing of the controller's gateways.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/undo_plan.hpp"
#include "lib/kettlewyn.hpp"

namespace corvane::aws {
class Ec2Client;
}

namespace corvane::lib::kettlewyn {

// A route that goes through a gateway the revert removes: the revert has to
// put it back on a NAT gateway.
struct RouteToPutBack {
  std::string rtbId;
  RouteDestination destination;
  std::string gateway;  // the name of the gateway it goes through now; "" for a route of (b)
};

// The gateways the controller lists in the run's VPC, by name, each with its
// EIP when the listing gives one.
using ListedGateways = std::map<std::string, std::optional<std::string>>;
// Asked at most once per check, and only when a gateway of the plan has no
// EIP from the records or EC2 places its EIP on nothing. Without one, such a
// gateway cannot be told gone and stops the revert.
using GatewayListing = std::function<ListedGateways()>;

// Checks `plan` against the VPC before the revert's first change, sending
// only the reads above. It raises corvane::Error, and the revert must change
// nothing, when
//   - a NAT gateway the plan makes again cannot be made again: its backup
//     missing or unreadable, naming a subnet other than the one the run's
//     records give it, one outside the VPC or one that no longer exists,
//     recording no EIP, naming an allocation that does not hold that EIP, or
//     one in use by something other than an available NAT gateway of that
//     subnet or a gateway the revert removes;
//   - a snapshot file cannot be read, holds another table than its name
//     gives, or names a table of another VPC (a table that no longer exists
//     is passed over: nothing to put back there);
//   - a gateway the controller lists cannot be tied to an interface or
//     instance;
//   - a route of (a) or (b) cannot be put back: no snapshot holds its table
//     and destination, or the NAT gateway they name is gone and nothing
//     makes it again (its place named, and why it serves no more).
// Every problem is named in the one text, with what lets the revert go on,
// ending "; nothing is undone, <plan.kept>".
// Gives the routes the revert has to put back, for checkRoutesPutBack.
std::vector<RouteToPutBack> checkUndoPlan(aws::Ec2Client& ec2, const std::string& vpc, const core::UndoPlan& plan,
                                          const GatewayListing& listing = {});

// After the revert (not in a dry run, which changes nothing): one
// DescribeRouteTables and one DescribeNatGateways of the VPC; raises corvane::Error "routes not put
// back on a NAT gateway: <destination> in <rtb>, ..." when a route of
// `routes` is not there on a route to an available NAT gateway. A table that no
// longer exists needs nothing. Its time grows with the tables and routes,
// not with their product.
void checkRoutesPutBack(aws::Ec2Client& ec2, const std::string& vpc, const std::vector<RouteToPutBack>& routes);

}  // namespace corvane::lib::kettlewyn
