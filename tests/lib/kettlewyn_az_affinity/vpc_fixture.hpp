#pragma once
// One VPC in the in-memory EC2 with every kind of route table discovery
// meets:
//   rtb-main    main table (Name "tessaro-"), NAT route, no explicit subnet;
//               implicit subnets subnet-i1 (1a) and subnet-i2 (1c)
//   rtb-nat     NAT table, subnets subnet-a1 (1a) and subnet-b1 (1b); also
//               an egress-only route, a blackhole route and a route without
//               a supported next hop
//   rtb-pub     public table with a propagated vgw route and a gateway
//               endpoint route, subnet subnet-p1 (1a)
//   rtb-none    no association, no route
//   rtb-att     associated only with the attachment subnet subnet-t1
//   rtb-static  36 static routes to a transit gateway; subnet-s1 (1b) and
//               subnet-gone, whose lookup fails when the test says so
//   rtb-pad-NNN tables without association, up to `tables` in all
// and a subnet of another VPC.
#include <cstdio>
#include <string>

#include "fakes/ec2mem/mem_ec2.hpp"
#include "test_records.hpp"

namespace corvane::lib::kettlewyn_az_affinity::test_records {

inline Json localRoute() {
  return {{"DestinationCidrBlock", "10.0.0.0/16"}, {"GatewayId", "local"}, {"Origin", "CreateRouteTable"},
          {"State", "active"}};
}

inline Json v4Route(const std::string& dest, const std::string& field, const std::string& target,
                    const std::string& state = "active", const std::string& origin = "CreateRoute") {
  return {{"DestinationCidrBlock", dest}, {field, target}, {"Origin", origin}, {"State", state}};
}

inline Json assoc(const std::string& rtb, const std::string& subnet, int n) {
  Json a = {{"Main", false}, {"RouteTableAssociationId", "rtbassoc-" + std::to_string(n)}, {"RouteTableId", rtb}};
  if (subnet.empty()) {
    a["Main"] = true;
  } else {
    a["SubnetId"] = subnet;
  }
  a["AssociationState"] = {{"State", "associated"}};
  return a;
}

inline Json table(const std::string& id, Json routes, Json associations, Json tags) {
  return {{"Associations", std::move(associations)}, {"PropagatingVgws", Json::array()},
          {"RouteTableId", id},                      {"Routes", std::move(routes)},
          {"Tags", std::move(tags)},                 {"VpcId", "vpc-1"},
          {"OwnerId", "123456789012"}};
}

inline Json subnet(const std::string& id, const std::string& cidr, const std::string& az,
                   const std::string& vpc = "vpc-1") {
  return {{"AvailabilityZone", az}, {"CidrBlock", cidr}, {"State", "available"}, {"SubnetId", id}, {"VpcId", vpc}};
}

inline void seedVpc(fakes::MemEc2& ec2, int tables = 100) {
  ec2.addRouteTable(table("rtb-main", Json::array({localRoute(), v4Route("0.0.0.0/0", "NatGatewayId", "nat-0a")}),
                          Json::array({assoc("rtb-main", "", 1)}), tagList(tag("Name", "tessaro-"))));
  ec2.addRouteTable(table(
      "rtb-nat",
      Json::array({localRoute(), v4Route("0.0.0.0/0", "NatGatewayId", "nat-0a"),
                   Json{{"DestinationIpv6CidrBlock", "::/0"}, {"EgressOnlyInternetGatewayId", "eigw-01"},
                        {"Origin", "CreateRoute"}, {"State", "active"}},
                   v4Route("10.9.0.0/16", "VpcPeeringConnectionId", "pcx-dead", "blackhole"),
                   Json{{"DestinationCidrBlock", "10.8.0.0/16"}, {"CoreNetworkArn", "arn:core/1"},
                        {"Origin", "CreateRoute"}, {"State", "active"}}}),
      Json::array({assoc("rtb-nat", "subnet-a1", 2), assoc("rtb-nat", "subnet-b1", 3)}),
      tagList(tag("Name", "nat-table"), tag("aws:cloudformation:stack-name", "net"))));
  ec2.addRouteTable(table(
      "rtb-pub",
      Json::array({localRoute(), v4Route("0.0.0.0/0", "GatewayId", "igw-01"),
                   v4Route("172.16.0.0/12", "GatewayId", "vgw-01", "active", "EnableVgwRoutePropagation"),
                   Json{{"DestinationPrefixListId", "pl-1"}, {"GatewayId", "vpce-01"}, {"Origin", "CreateRoute"},
                        {"State", "active"}}}),
      Json::array({assoc("rtb-pub", "subnet-p1", 4)}), tagList(tag("Name", "public"))));
  ec2.addRouteTable(table("rtb-none", Json::array(), Json::array(), Json::array()));
  ec2.addRouteTable(table("rtb-att", Json::array({localRoute(), v4Route("10.0.0.0/8", "TransitGatewayId", "tgw-01")}),
                          Json::array({assoc("rtb-att", "subnet-t1", 5)}), tagList(tag("Name", "attach"))));
  Json statics = Json::array({localRoute()});
  for (int i = 0; i < 36; ++i) {
    statics.push_back(v4Route("10.1." + std::to_string(i) + ".0/24", "TransitGatewayId", "tgw-01"));
  }
  ec2.addRouteTable(table("rtb-static", statics,
                          Json::array({assoc("rtb-static", "subnet-s1", 6), assoc("rtb-static", "subnet-gone", 7)}),
                          tagList(tag("Name", "static"))));
  for (int i = 7; i <= tables; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "rtb-pad-%03d", i);
    ec2.addRouteTable(table(id, Json::array({localRoute()}), Json::array(), Json::array()));
  }
  ec2.addSubnet(subnet("subnet-a1", "10.0.1.0/24", "us-east-1a"));
  ec2.addSubnet(subnet("subnet-b1", "10.0.2.0/24", "us-east-1b"));
  ec2.addSubnet(subnet("subnet-p1", "10.0.3.0/24", "us-east-1a"));
  ec2.addSubnet(subnet("subnet-t1", "10.0.4.0/24", "us-east-1a"));
  ec2.addSubnet(subnet("subnet-i1", "10.0.5.0/24", "us-east-1a"));
  ec2.addSubnet(subnet("subnet-x9", "10.7.0.0/24", "us-east-1a", "vpc-2"));
  ec2.addSubnet(subnet("subnet-s1", "10.0.6.0/24", "us-east-1b"));
  ec2.addSubnet(subnet("subnet-i2", "10.0.7.0/24", "us-east-1c"));
  ec2.addSubnet(subnet("subnet-gone", "10.0.8.0/24", "us-east-1b"));
}

}  // namespace corvane::lib::kettlewyn_az_affinity::test_records
