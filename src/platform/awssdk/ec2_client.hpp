#pragma once
// The EC2 client (API version 2016-11-15, ec2 protocol). Each operation
// takes a record of parameters named as in the API (the way the official
// SDKs take keyword arguments), e.g.
//   ec2.describeRouteTablesPage({{"Filters", {{{"Name", "vpc-id"}, {"Values", {vpcId}}}}}})
//   ec2.createRoute({{"DestinationCidrBlock", "0.0.0.0/0"}, {"NatGatewayId", id}, {"RouteTableId", rtb}})
// and returns the reply record (see query_reply.hpp), e.g. {"NatGateways": [...],
// "ResponseMetadata": {...}}. Errors as QueryClient::call.
//
// Describe operations that page come twice: describeX follows NextToken to
// the last page and gives every item; describeXPage sends one request and
// gives that one page as it came (NextToken included when there is more).
//
// A client can hold its changes (holdChanges(), for a dry run): then every
// operation that changes something in EC2 (create, delete, replace,
// associate, tag, modify, allocate, propagation) sends nothing and answers
// null, the "not sent" reply, and the two waiters return at once without a
// request. Look-ups are sent as ever.
#include <memory>
#include <string>

#include "platform/awssdk/ec2_waiters.hpp"
#include "platform/awssdk/query_client.hpp"

namespace corvane::aws {

class Ec2Client : public QueryClient {
 public:
  explicit Ec2Client(std::shared_ptr<QueryCaller> caller);

  // From now on, changing operations are not sent (see above); with false,
  // they are sent again.
  void holdChanges(bool hold = true) { sendsChanges_ = !hold; }
  // False once holdChanges() was called: what a dry run asks of its client.
  bool sendsChanges() const { return sendsChanges_; }
  // The reply of a changing operation that was held.
  static bool notSent(const Json& reply) { return reply.is_null(); }

  Json describeVpcs(const Json& params = Json::object());
  Json describeVpcsPage(const Json& params = Json::object());
  Json describeSubnets(const Json& params = Json::object());
  Json describeSubnetsPage(const Json& params = Json::object());
  // The API names this operation's filter list "Filter" (not "Filters").
  Json describeNatGateways(const Json& params = Json::object());
  Json describeNatGatewaysPage(const Json& params = Json::object());
  Json describeRouteTables(const Json& params = Json::object());
  Json describeRouteTablesPage(const Json& params = Json::object());
  Json describeVpcEndpoints(const Json& params = Json::object());
  Json describeVpcEndpointsPage(const Json& params = Json::object());
  // DescribeAddresses and DescribeAccountAttributes do not page.
  Json describeAddresses(const Json& params = Json::object());
  Json describeAccountAttributes(const Json& params = Json::object());

  Json createNatGateway(const Json& params);
  Json deleteNatGateway(const Json& params);
  Json allocateAddress(const Json& params = Json::object());
  Json createRoute(const Json& params);
  Json replaceRoute(const Json& params);
  Json deleteRoute(const Json& params);
  Json createRouteTable(const Json& params);
  Json deleteRouteTable(const Json& params);
  Json associateRouteTable(const Json& params);
  Json replaceRouteTableAssociation(const Json& params);
  Json disassociateRouteTable(const Json& params);
  Json createTags(const Json& params);
  Json enableVgwRoutePropagation(const Json& params);
  Json disableVgwRoutePropagation(const Json& params);
  Json modifyVpcEndpoint(const Json& params);

  // The NatGatewayAvailable and NatGatewayDeleted waiters: DescribeNatGateways
  // with `params` (typically {"NatGatewayIds": [...]}) until the NAT gateways
  // reach the state; see ec2_waiters.hpp. Throw WaiterError.
  void waitNatGatewayAvailable(const Json& params, const WaiterConfig& config = {});
  void waitNatGatewayDeleted(const Json& params, const WaiterConfig& config = {});

 private:
  // Sends a changing request, or answers null without a request while changes are held.
  Json change(const std::string& action, const Json& params);

  bool sendsChanges_ = true;
};

}  // namespace corvane::aws
