#pragma once
// What a revert checks against the VPC's live routes, before its first
// change and after its last.
//
// The records are bookkeeping; the VPC's route tables are the truth. What a
// revert must put back is exactly the set of routes that now go through the
// gateways it is about to remove (or whose SNAT it switches off): EC2 shows
// such a route's target as the gateway's network interface (or instance),
// which holds the gateway's EIP. Each of those routes needs a route-table
// snapshot entry for its table and destination, naming a NAT gateway that is
// available now (by id, or the one now holding the subnet and EIP the
// records give it) or that the same revert makes again from a backup that
// passes the checks below. A snapshot folder that is missing while no route
// goes through the gateways is nothing to put back.
//
// Everything is read in a fixed number of requests, whatever the size of the
// VPC: one DescribeRouteTables of the VPC (every page), one
// DescribeAddresses, one DescribeNatGateways of the VPC, one DescribeSubnets
// of the VPC (only with NAT gateways to make again or placed by records), and one
// DescribeRouteTables by id for snapshot tables not in the VPC (only when
// there are such).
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
  std::string gateway;  // the name of the gateway it goes through now
};

// Checks `plan` against the VPC before the revert's first change, sending
// only the reads above. It raises corvane::Error, and the revert must change
// nothing, when
//   - a NAT gateway the plan makes again cannot be made again: its backup
//     missing or unreadable, naming a subnet other than the one the run's
//     records give it or one outside the VPC, recording no EIP, naming an
//     allocation that does not hold that EIP, or one in use by something
//     other than an available NAT gateway of that subnet or a gateway the
//     revert removes;
//   - a snapshot file cannot be read, holds another table than its name
//     gives, or names a table of another VPC (a table that no longer exists
//     is passed over: nothing to put back there);
//   - a route through a gateway to be removed cannot be put back: no
//     snapshot holds its table and destination, or the NAT gateway they
//     name is gone and nothing makes it again.
// Every problem is named in the one text, tables and what is missing.
// Gives the routes the revert has to put back, for checkRoutesPutBack.
std::vector<RouteToPutBack> checkUndoPlan(aws::Ec2Client& ec2, const std::string& vpc, const core::UndoPlan& plan);

// After the revert (not in a dry run, which changes nothing): one
// DescribeRouteTables of the VPC; raises corvane::Error "routes not put
// back on a NAT gateway: <destination> in <rtb>, ..." when a route of
// `routes` is not there on an active NAT gateway route. A table that no
// longer exists needs nothing. Its time grows with the tables and routes,
// not with their product.
void checkRoutesPutBack(aws::Ec2Client& ec2, const std::string& vpc, const std::vector<RouteToPutBack>& routes);

}  // namespace corvane::lib::kettlewyn
