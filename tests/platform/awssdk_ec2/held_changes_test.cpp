// A client that holds its changes (a dry run): every changing operation is
// answered "not sent" without a request, the waiters ask nothing, and the
// look-ups go out as ever. Letting it go sends changes again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakes/recorded_query/recorded_query_caller.hpp"
#include "platform/awssdk/ec2_client.hpp"

namespace corvane::aws {
namespace {

using Json = nlohmann::ordered_json;
using testing::RecordedQueryCaller;

// Reduces the recorded calls to their action names in the order they were made. Comparing the
// result with a full list checks at once which requests went out, how many and in what order;
// their parameters are left out.
std::vector<std::string> actions(const RecordedQueryCaller& caller) {
  std::vector<std::string> out;
  for (const auto& c : caller.calls()) out.push_back(c.action);
  return out;
}

TEST(HeldChanges, NoChangingRequestIsSentWhileLookUpsAre) {
  // The test shares the caller with the client, so it can queue answers and read the record while
  // the client is in use.
  auto caller = std::make_shared<RecordedQueryCaller>();
  Ec2Client ec2(caller);
  EXPECT_TRUE(ec2.sendsChanges());
  ec2.holdChanges();
  EXPECT_FALSE(ec2.sendsChanges());

  // One empty object serves all the changes below. No required id is in it, so the "not sent"
  // answer cannot depend on the parameters.
  const Json p = Json::object();
  // A changing operation is covered only if it has a row here. The name is used just for the
  // trace, and the lambdas borrow the client and p, so they must run within this test.
  const std::vector<std::pair<const char*, std::function<Json()>>> changes = {
      {"CreateNatGateway", [&] { return ec2.createNatGateway(p); }},
      {"DeleteNatGateway", [&] { return ec2.deleteNatGateway(p); }},
      {"AllocateAddress", [&] { return ec2.allocateAddress(p); }},
      {"CreateRoute", [&] { return ec2.createRoute(p); }},
      {"ReplaceRoute", [&] { return ec2.replaceRoute(p); }},
      {"DeleteRoute", [&] { return ec2.deleteRoute(p); }},
      {"CreateRouteTable", [&] { return ec2.createRouteTable(p); }},
      {"DeleteRouteTable", [&] { return ec2.deleteRouteTable(p); }},
      {"AssociateRouteTable", [&] { return ec2.associateRouteTable(p); }},
      {"ReplaceRouteTableAssociation", [&] { return ec2.replaceRouteTableAssociation(p); }},
      {"DisassociateRouteTable", [&] { return ec2.disassociateRouteTable(p); }},
      {"CreateTags", [&] { return ec2.createTags(p); }},
      {"EnableVgwRoutePropagation", [&] { return ec2.enableVgwRoutePropagation(p); }},
      {"DisableVgwRoutePropagation", [&] { return ec2.disableVgwRoutePropagation(p); }},
      {"ModifyVpcEndpoint", [&] { return ec2.modifyVpcEndpoint(p); }},
  };
  for (const auto& [name, send] : changes) {
    SCOPED_TRACE(name);
    const Json reply = send();
    EXPECT_TRUE(Ec2Client::notSent(reply));
  }
  // The waiters would wait for a change that was never asked for.
  ec2.waitNatGatewayAvailable({{"NatGatewayIds", Json::array({"nat-1"})}});
  ec2.waitNatGatewayDeleted({{"NatGatewayIds", Json::array({"nat-1"})}});
  // No answer has been queued so far, and the empty record covers the fifteen changes and both
  // waiters together.
  EXPECT_TRUE(caller->calls().empty());

  caller->answer(testing::ec2TestData("describe_route_tables.xml"));
  const Json tables = ec2.describeRouteTablesPage();
  EXPECT_FALSE(Ec2Client::notSent(tables));
  // Comparing the whole list also shows that the held changes were not saved up and sent along
  // with the look-up.
  EXPECT_EQ(actions(*caller), std::vector<std::string>{"DescribeRouteTables"});

  ec2.holdChanges(false);
  caller->answer(testing::ec2TestData("create_route.xml"));
  EXPECT_FALSE(Ec2Client::notSent(ec2.createRoute({{"RouteTableId", "rtb-1"}, {"DestinationCidrBlock", "0.0.0.0/0"}})));
  // Letting go adds just the new CreateRoute to the record: the one held earlier is not replayed.
  EXPECT_EQ(actions(*caller), (std::vector<std::string>{"DescribeRouteTables", "CreateRoute"}));
}

}  // namespace
}  // namespace corvane::aws
