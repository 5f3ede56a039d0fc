/*
 * Turns one table description into both the JSON that a test hands to an operation and the XML
 * that the scripted EC2 sends back, so that the two agree. The fixture's constructor sets the
 * clock, then the AWS context, then builds the client from that context. A test fills tables_,
 * installs answers with serveTables() or queues its own replies, runs an operation on client_, and
 * checks sent() for the requests and out() for the printed lines.
 */
#pragma once
// Common ground of the tests of the single-VPC EC2 operations: an EC2 client
// over the scripted transport, fake time, captured standard output, a
// temporary folder, and EC2 replies built from small table descriptions.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/single_vpc_ec2.hpp"
#include "fakes/controller/controller_test_support.hpp"
#include "fakes/scripted/scripted_transport.hpp"
#include "platform/awssdk/session.hpp"

namespace corvane::app::testing {

// A whole attribute with its quotes, to be placed after an element name and a blank.
inline const char* kNs = "xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\"";

// A route: its IPv4 destination (empty: an IPv6 route to ::/0) and target.
struct RouteSpec {
  std::string dest;
  std::string target;  // "nat-..." is a NAT gateway, anything else a gateway
  std::string origin{};  // "CreateRoute", "EnableVgwRoutePropagation"; "": none sent
};

// json() and xmlItem() describe the same table and must change together, or an operation would see
// one table as input and another from EC2.
struct TableSpec {
  std::string id;
  std::vector<RouteSpec> routes;
  std::vector<std::string> vgws{};

  // The table as the flow hands it in (the members the operations read).
  Json json() const {
    Json out = {{"RouteTableId", id}, {"VpcId", "vpc-1"}, {"Routes", Json::array()}};
    for (const auto& r : routes) {
      Json route = r.dest.empty() ? Json{{"DestinationIpv6CidrBlock", "::/0"}}
                                  : Json{{"DestinationCidrBlock", r.dest}};
      // Only a target that starts with "nat-" is a NAT gateway: "nat-1" goes to NatGatewayId,
      // while "tgw-1", "pcx-1" and "local" go to GatewayId.
      route[r.target.rfind("nat-", 0) == 0 ? "NatGatewayId" : "GatewayId"] = r.target;
      if (!r.origin.empty()) route["Origin"] = r.origin;
      out["Routes"].push_back(route);
    }
    // Set even when there are no VGWs, because an operation that reads this member fails with
    // KeyError when it is missing.
    out["PropagatingVgws"] = Json::array();
    for (const auto& v : vgws) out["PropagatingVgws"].push_back({{"GatewayId", v}});
    return out;
  }

  // The table as DescribeRouteTables describes it.
  std::string xmlItem() const {
    std::string x = "<item><routeTableId>" + id + "</routeTableId><vpcId>vpc-1</vpcId><routeSet>";
    for (const auto& r : routes) {
      x += "<item>";
      x += r.dest.empty() ? "<destinationIpv6CidrBlock>::/0</destinationIpv6CidrBlock>"
                          : "<destinationCidrBlock>" + r.dest + "</destinationCidrBlock>";
      x += r.target.rfind("nat-", 0) == 0 ? "<natGatewayId>" + r.target + "</natGatewayId>"
                                          : "<gatewayId>" + r.target + "</gatewayId>";
      if (!r.origin.empty()) x += "<origin>" + r.origin + "</origin>";
      x += "<state>active</state></item>";
    }
    x += "</routeSet><associationSet/><propagatingVgwSet>";
    for (const auto& v : vgws) x += "<item><gatewayId>" + v + "</gatewayId></item>";
    x += "</propagatingVgwSet><tagSet/><ownerId>123456789012</ownerId></item>";
    return x;
  }
};

inline Json tableList(const std::vector<TableSpec>& tables) {
  Json out = Json::array();
  for (const auto& t : tables) out.push_back(t.json());
  return out;
}

// An empty list gives a successful reply with an empty set, which is also what serveTables() sends
// for an id it doesn't know.
inline std::string describeRouteTablesReply(const std::vector<TableSpec>& tables) {
  std::string x = std::string("<DescribeRouteTablesResponse ") + kNs +
                  "><requestId>r-rt</requestId><routeTableSet>";
  for (const auto& t : tables) x += t.xmlItem();
  return x + "</routeTableSet></DescribeRouteTablesResponse>";
}

inline std::string okReply(const std::string& action) {
  return "<" + action + "Response " + kNs + "><requestId>r-ok</requestId><return>true</return></" +
         action + "Response>";
}

// A NAT gateway as DescribeNatGateways describes it.
inline std::string natGatewayItem(const std::string& id, const std::string& subnet,
                                  const std::string& publicIp, const std::string& tagsXml = "") {
  // The allocation id reuses what follows the four characters of "nat-": nat-1 gets eipalloc-1. An
  // id shorter than four characters makes substr() throw.
  return "<item><createTime>2026-12-01T10:20:30.000Z</createTime><natGatewayAddressSet><item>"
         "<allocationId>eipalloc-" +
         id.substr(4) + "</allocationId><publicIp>" + publicIp +
         "</publicIp></item></natGatewayAddressSet><natGatewayId>" + id +
         "</natGatewayId><state>available</state><subnetId>" + subnet +
         "</subnetId><vpcId>vpc-1</vpcId><tagSet>" + tagsXml +
         "</tagSet><connectivityType>public</connectivityType></item>";
}

inline std::string describeNatGatewaysReply(const std::string& items) {
  return std::string("<DescribeNatGatewaysResponse ") + kNs +
         "><requestId>r-nat</requestId><natGatewaySet>" + items +
         "</natGatewaySet></DescribeNatGatewaysResponse>";
}

// Code and message go in as they are, so they must not contain characters that XML reserves, such
// as < or &.
inline std::string errorReply(const std::string& code, const std::string& message) {
  return "<Response><Errors><Error><Code>" + code + "</Code><Message>" + message +
         "</Message></Error></Errors><RequestID>r-err</RequestID></Response>";
}

class Ec2OpsTest : public fakes::ControllerTestBase, public ::testing::Test {
 protected:
  Ec2OpsTest() {
    // The clock must be set before the stamp is taken: out() replaces exactly this text, so lines
    // printed after the fake time has moved on keep their own stamp.
    time_->set(fakes::FakeTime::at("2026-12-17T03:04:05Z") + std::chrono::microseconds(120000));
    stamp_ = text::progressTimestamp(time_->now()) + " ";
    // Must come before the session is made, which takes its credentials from this environment. The
    // HOME that doesn't exist keeps the AWS files of the machine's user out of the tests.
    aws::setAwsContext({transport_, aws::fixedEnvironment({{"AWS_ACCESS_KEY_ID", "AKID"},
                                                           {"AWS_SECRET_ACCESS_KEY", "secret"},
                                                           {"HOME", "/nonexistent-home"}})});
    client_ = std::make_unique<aws::Ec2Client>(
        aws::Session::fromDefaultChain()->queryCaller("ec2", "eu-west-1"));
  }

  // Every request as "<Action> <name>=<value> ..." without Action and Version.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : transport_->requests()) {
      std::string line;
      for (const auto& [k, v] : fakes::ScriptedTransport::formParams(r)) {
        if (k == "Action")
          line = v + line;
        else if (k != "Version")
          line += " " + k + "=" + v;
      }
      out.push_back(line);
    }
    return out;
  }

  // Answers DescribeRouteTables for one id from `tables_`, and the route
  // changes with a plain success.
  void serveTables() {
    // Looks at tables_ when a request arrives, not now, so a test may change the tables
    // afterwards. The route changes below don't touch tables_: a route that was "deleted" is still
    // listed by the next describe call.
    transport_->onAction("DescribeRouteTables", [this](const http::Request& r) {
      const std::string id = fakes::ScriptedTransport::param(r, "RouteTableId.1");
      std::vector<TableSpec> found;
      for (const auto& t : tables_)
        if (t.id == id) found.push_back(t);
      return http::Response{200, {}, describeRouteTablesReply(found)};
    });
    for (const char* action :
         {"ReplaceRoute", "CreateRoute", "DeleteRoute", "DisableVgwRoutePropagation"})
      transport_->onAction(action, 200, okReply(action));
  }

  // The captured standard output, with the date and time of each line
  // replaced by "@ ".
  std::string out() const {
    std::string text = out_->text();
    // The search goes on from the replaced spot; "@ " can't match the stamp again, so the loop
    // ends.
    for (size_t at = 0; (at = text.find(stamp_, at)) != std::string::npos;)
      text.replace(at, stamp_.size(), "@ ");
    return text;
  }

  // Gives the path only and creates nothing, so a test can see the operation create the directory.
  std::string dir(const std::string& sub) const { return tempDir() + "/" + sub; }

  // Shared with the AWS context, so a test can queue replies and read requests here while the
  // client uses the same transport.
  std::shared_ptr<fakes::ScriptedTransport> transport_ =
      std::make_shared<fakes::ScriptedTransport>();
  std::unique_ptr<aws::Ec2Client> client_;
  std::vector<TableSpec> tables_;
  std::string stamp_;
};

}  // namespace corvane::app::testing
