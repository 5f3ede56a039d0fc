#pragma once
// Seeds a VPC with NAT gateways in moto through raw EC2 query calls, the way
// every moto-backed test of the migration modes needs one:
//
//   fakes::VpcPlan plan = fakes::VpcPlan::natsInOwnAzs(3);   // a, b, c
//   plan.octet = 40;                                         // 10.40.0.0/16
//   const fakes::SeededVpc v = fakes::seedVpc(*ec2Caller, plan);
//   v.nats[0].id, v.nats[0].routeTable, v.nats[0].publicIp, ...
//
// What is made, in this order:
//   the VPC 10.<octet>.0.0/16; an internet gateway attached to it and a
//   public route table whose 0.0.0.0/0 goes to it (each optional);
//   per NAT gateway, in plan order:
//     its public subnet 10.<octet>.<n>.0/24 (n counts the public subnets
//     from 1) in <region><az letter>, associated with the public route
//     table when asked, unless it shares an earlier NAT gateway's subnet;
//     a new EIP (not for a private NAT gateway) and the NAT gateway, with
//     its tags;
//     `routeTables` private route tables with 0.0.0.0/0 to it, each, when
//     asked, associated with a private subnet of its own
//     10.<octet>.<firstPrivateSubnet-1+m>.0/24 (m counts the private subnets
//     from 1; 101, 102, ... by default) in the NAT gateway's AZ.
// Every id comes back in SeededVpc, so that a test names what it asserts on
// by what was seeded, never by an id string moto happened to make.
#include <string>
#include <utility>
#include <vector>

#include "platform/awssdk/query_caller.hpp"

namespace corvane::fakes {

using SeedTags = std::vector<std::pair<std::string, std::string>>;  // key, value

struct NatGatewayPlan {
  // The AZ letter of a new public subnet ("a" gives <region>a); empty: the
  // first letter from a to f that no earlier public subnet of the VPC uses.
  std::string az;
  // -1: a public subnet of its own; else the position of an earlier NAT
  // gateway whose subnet this one shares.
  int sameSubnetAs = -1;
  // ConnectivityType private: no EIP.
  bool privateConnectivity = false;
  // Private route tables whose 0.0.0.0/0 goes to this NAT gateway.
  int routeTables = 1;
  // Each of those tables associated with a private subnet of its own.
  bool privateSubnets = true;
  SeedTags tags;
};

struct VpcPlan {
  std::string region = "us-east-1";  // that of the caller
  int octet = 0;                     // the VPC is 10.<octet>.0.0/16
  bool internetGateway = true;
  bool publicRouteTable = true;  // 0.0.0.0/0 to the internet gateway (needs one)
  bool associatePublicSubnets = true;  // with the public route table
  // The third octet of the first private subnet; the next ones count up.
  int firstPrivateSubnet = 101;
  std::vector<NatGatewayPlan> nats;

  // `n` NAT gateways in public subnets of their own, AZs a, b, c, ...
  static VpcPlan natsInOwnAzs(int n);
};

struct SeededNatGateway {
  std::string id, subnet, subnetCidr, az;
  std::string allocation, publicIp;  // empty for a private NAT gateway
  // The first of its private route tables and that table's private subnet
  // (empty without); `routeTables` and `privateSubnets` hold them all.
  std::string routeTable, privateSubnet;
  std::vector<std::string> routeTables, privateSubnets;
};

struct SeededVpc {
  std::string region, vpcId, cidr;
  std::string igwId, publicRouteTable;  // empty when not asked for
  std::string mainRouteTable;           // the VPC's main table, made by EC2
  std::vector<std::string> publicSubnets, publicSubnetCidrs;  // in creation order
  std::vector<SeededNatGateway> nats;                         // in plan order
};

// Seeds the plan through `ec2` (a query caller of EC2 in plan.region).
// Throws when moto refuses a request, or when no AZ letter is left.
SeededVpc seedVpc(aws::QueryCaller& ec2, const VpcPlan& plan);

// Single steps, for what a test adds beside the plan.
std::string seedSubnet(aws::QueryCaller& ec2, const std::string& vpcId, const std::string& cidr,
                       const std::string& az);
struct SeededEip {
  std::string allocation, publicIp;
};
SeededEip seedEip(aws::QueryCaller& ec2);
// A NAT gateway in `subnet` on the EIP `allocation` (empty: a private one);
// its id.
std::string seedNatGateway(aws::QueryCaller& ec2, const std::string& subnet,
                           const std::string& allocation, const SeedTags& tags = {});
// A route to `natId` in `table`.
void seedNatRoute(aws::QueryCaller& ec2, const std::string& table, const std::string& cidr,
                  const std::string& natId);

}  // namespace corvane::fakes
