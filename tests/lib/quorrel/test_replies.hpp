/*
 * Turns small structs into the XML bodies that EC2 would send, for a test to queue on a
 * RecordedQueryCaller. Each list builder makes one item per struct, joins the items and puts them
 * into the response element of its action through wrap(). Defaults in the structs fill what a case
 * does not care about, so a test names only the fields it checks. In the other direction,
 * requests() flattens the calls the caller recorded into lines that can be compared with expected
 * text.
 */
#pragma once
// EC2 reply bodies for the NAT gateway and route table library tests, built
// from the few fields a case needs, and a reader of the recorded requests.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/recorded_query/recorded_query_caller.hpp"

namespace corvane::testing::replies {

// wrap("X", "<a/>") gives "<XResponse><requestId>r</requestId><a/></XResponse>". The action must
// match the request being answered, since it names the root element.
inline std::string wrap(const std::string& action, const std::string& inner) {
  return "<" + action + "Response><requestId>r</requestId>" + inner + "</" + action + "Response>";
}

// Keys and values go in unescaped, here and in the other builders, so a case must not use
// characters such as & or < in them.
inline std::string tagSet(const std::vector<std::pair<std::string, std::string>>& tags) {
  std::string s = "<tagSet>";
  for (const auto& [k, v] : tags) s += "<item><key>" + k + "</key><value>" + v + "</value></item>";
  return s + "</tagSet>";
}

// Tests fill this by position, so a new field belongs at the end; in the middle it would shift the
// values of the existing cases.
struct Nat {
  std::string id, subnet;
  std::optional<std::string> publicIp;  // none: a private NAT gateway
  std::string privateIp = "10.0.0.5";
  std::string allocationId = "eipalloc-1";
  std::string state = "available";
  std::vector<std::pair<std::string, std::string>> tags = {};
  // When set, the address set is empty, which differs from a private NAT gateway: that one still
  // has an item with its private address.
  bool noAddress = false;
};

inline std::string natItem(const Nat& n) {
  std::string addr;
  if (!n.noAddress) {
    addr = "<item>";
    // A private NAT gateway has neither an allocation nor a public address, so both elements
    // depend on publicIp and allocationId is ignored without it.
    if (n.publicIp) addr += "<allocationId>" + n.allocationId + "</allocationId>";
    addr += "<privateIp>" + n.privateIp + "</privateIp>";
    if (n.publicIp) addr += "<publicIp>" + *n.publicIp + "</publicIp>";
    addr += "</item>";
  }
  return "<item><createTime>2024-03-01T10:20:30.000Z</createTime><natGatewayAddressSet>" + addr +
         "</natGatewayAddressSet><natGatewayId>" + n.id + "</natGatewayId><state>" + n.state +
         "</state><subnetId>" + n.subnet + "</subnetId><vpcId>vpc-1</vpcId>" + tagSet(n.tags) + "</item>";
}

inline std::string natGateways(const std::vector<Nat>& nats, const std::string& nextToken = "") {
  std::string items;
  for (const auto& n : nats) items += natItem(n);
  // Without a token the element is left out altogether, which marks the last page; with one, the
  // reply announces a further page.
  std::string next = nextToken.empty() ? "" : "<nextToken>" + nextToken + "</nextToken>";
  return wrap("DescribeNatGateways", "<natGatewaySet>" + items + "</natGatewaySet>" + next);
}

inline std::string createNatGateway(const Nat& n) {
  std::string item = natItem(n);
  // Swaps the outer element. "<item>" has 6 characters and "</item>" 7, so the inner text starts
  // at 6 and is 13 shorter than the whole. This holds only while natItem() returns exactly one
  // bare item.
  item = "<natGateway>" + item.substr(6, item.size() - 13) + "</natGateway>";
  return wrap("CreateNatGateway", item);
}

struct Subnet {
  std::string id, cidr, az;
  std::string vpc = "vpc-1";
};

// An empty list gives an empty subnetSet, the reply for a subnet that EC2 does not list.
inline std::string subnets(const std::vector<Subnet>& list) {
  std::string items;
  for (const auto& s : list)
    items += "<item><subnetId>" + s.id + "</subnetId><vpcId>" + s.vpc + "</vpcId><cidrBlock>" + s.cidr +
             "</cidrBlock><availabilityZone>" + s.az + "</availabilityZone></item>";
  return wrap("DescribeSubnets", "<subnetSet>" + items + "</subnetSet>");
}

// A route: destination element and value, and a NAT gateway, a network
// interface ("eni-...") or another gateway id ("igw-...", "local").
struct Route {
  std::string dest;
  std::string target;
  std::string destElement = "destinationCidrBlock";
};

struct Table {
  std::string id;
  std::vector<Route> routes;
  std::vector<std::pair<std::string, std::string>> tags = {};
};

inline std::string tableItem(const Table& t) {
  std::string routes;
  for (const auto& r : t.routes) {
    // The prefix of the target picks the element: "nat-a" becomes natGatewayId, "eni-1"
    // networkInterfaceId, and everything else, such as "igw-1" or "local", gatewayId.
    std::string target = r.target.rfind("nat-", 0) == 0   ? "<natGatewayId>" + r.target + "</natGatewayId>"
                         : r.target.rfind("eni-", 0) == 0 ? "<networkInterfaceId>" + r.target + "</networkInterfaceId>"
                                                          : "<gatewayId>" + r.target + "</gatewayId>";
    routes += "<item><" + r.destElement + ">" + r.dest + "</" + r.destElement + ">" + target +
              "<state>active</state></item>";
  }
  return "<item><routeTableId>" + t.id + "</routeTableId><vpcId>vpc-1</vpcId><routeSet>" + routes +
         "</routeSet>" + tagSet(t.tags) + "</item>";
}

inline std::string routeTables(const std::vector<Table>& tables, const std::string& nextToken = "") {
  std::string items;
  for (const auto& t : tables) items += tableItem(t);
  std::string next = nextToken.empty() ? "" : "<nextToken>" + nextToken + "</nextToken>";
  return wrap("DescribeRouteTables", "<routeTableSet>" + items + "</routeTableSet>" + next);
}

struct Address {
  std::string publicIp;
  std::string eni = "";  // associated when not empty
  std::string allocationId = "eipalloc-1";
};

inline std::string addresses(const std::vector<Address>& list) {
  std::string items;
  for (const auto& a : list) {
    items += "<item><publicIp>" + a.publicIp + "</publicIp><allocationId>" + a.allocationId +
             "</allocationId><domain>vpc</domain>";
    // Left out for a free address, so that "not associated" is a missing element and not an empty
    // one.
    if (!a.eni.empty()) items += "<networkInterfaceId>" + a.eni + "</networkInterfaceId>";
    items += "</item>";
  }
  return wrap("DescribeAddresses", "<addressesSet>" + items + "</addressesSet>");
}

inline std::string ok(const std::string& action) { return wrap(action, "<return>true</return>"); }

// Errors do not go through wrap(): their root is a plain Response without the action's name, and
// the id element is spelled RequestID.
inline std::string error(const std::string& code, const std::string& message) {
  return "<Response><Errors><Error><Code>" + code + "</Code><Message>" + message +
         "</Message></Error></Errors><RequestID>r</RequestID></Response>";
}

// "Action k=v k=v ..." of each recorded request, parameters in request order.
inline std::vector<std::string> requests(const RecordedQueryCaller& caller) {
  std::vector<std::string> out;
  for (const auto& c : caller.calls()) {
    std::string line = c.action;
    // A call without parameters gives just the action. Values are added as they are, so one that
    // holds a space looks like two parameters in the line.
    for (const auto& [k, v] : c.params) line += " " + k + "=" + v;
    out.push_back(line);
  }
  return out;
}

}  // namespace corvane::testing::replies
