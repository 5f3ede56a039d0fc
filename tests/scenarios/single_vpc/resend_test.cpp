// A whole run whose AllocateAddress reaches EC2 but whose connection then
// dies: the request is not sent again, and the run stops with the failure.
#include <gmock/gmock.h>

#include "fakes/dropping_proxy/dropping_proxy.hpp"
#include "scenarios/single_vpc/scenario_support.hpp"

namespace corvane::scenarios {
namespace {

using ::testing::HasSubstr;

using LostReply = SingleVpcScenario;

TEST_F(LostReply, AllocateAddressIsSentOnceAndTheRunStops) {
  const SeededVpc v = seedVpc(2);
  addExistingSpoke(v.vpcId);
  const size_t addressesBefore = ec2_->describeAddresses()["Addresses"].size();
  fakes::DroppingProxy proxy(motoPort());
  proxy.dropAfterForwarding("Action=AllocateAddress");
  awsEndpoint_ = proxy.endpoint();

  const RunResult r = runFlow(v.vpcId, {});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(proxy.count("Action=AllocateAddress"), 1);
  EXPECT_EQ(r.err, "TransportError: POST " + proxy.endpoint() +
                       "/: connection failed (Empty reply from server); AllocateAddress may "
                       "have been carried out\n");
  EXPECT_EQ(r.lines, (std::vector<std::string>{"Single IP SNAT", "Spoke gateway to detach spoke-a",
                                               "Transit gateway to detach from transit-1"}));
  EXPECT_EQ(ec2_->describeAddresses()["Addresses"].size(), addressesBefore + 1);
  EXPECT_TRUE(natGatewaysTagged(v.vpcId, "temp-gw1").empty());
  EXPECT_EQ(routesOf(v.routeTables[0]).at("0.0.0.0/0"), v.natGateways[0]);
}

}  // namespace
}  // namespace corvane::scenarios
