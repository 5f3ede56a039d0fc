// NAT gateways 1 and 2 by the holder of their EIP, over the scripted transport.
#include <gmock/gmock.h>

#include "app/rollback.hpp"
#include "app/single_vpc_ec2/ec2_ops_fixture.hpp"

namespace corvane::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks how rollback decides whether a backed-up NAT gateway can be rebuilt on its EIP, and how
// it carries that decision out. The helpers build EC2 replies in XML, which the tests hand to the
// scripted transport. planNatGateway asks for the address first and the NAT gateways second, so
// queued replies must stand in that order. Its result, a kind plus the holder's ID, is what
// provideNatGateway acts on. The last test uses no transport: it looks up which temporary NAT
// gateway took over a given one's routes.
std::string addressReply(const std::string& association) {
  return std::string("<DescribeAddressesResponse ") + kNs +
         "><requestId>r</requestId><addressesSet><item><publicIp>1.1.1.1</publicIp>"
         "<allocationId>eipalloc-1</allocationId><domain>vpc</domain>" +
         association + "</item></addressesSet></DescribeAddressesResponse>";
}

// A NAT gateway of subnet-a on eipalloc-1 in `state`.
std::string holderReply(const std::string& state) {
  // The shared item is available and on another allocation ID, so both are overwritten. The
  // lengths cover exactly "eipalloc-held" (13) and "<state>available" (16). If either text were
  // missing from the item, replace would throw instead of leaving a wrong reply.
  std::string item = natGatewayItem("nat-held", "subnet-a", "1.1.1.1");
  item.replace(item.find("eipalloc-held"), 13, "eipalloc-1");
  item.replace(item.find("<state>available"), 16, "<state>" + state);
  return describeNatGatewaysReply(item);
}

class NatGatewayPlanTest : public Ec2OpsTest {
 protected:
  // The file name is quoted in the refusal message, the subnet filters the NAT gateway query, and
  // the tag must reappear on the created gateway.
  NatGatewayBackup backup_{"natgw/nat-1.txt", "subnet-a", "eipalloc-1",
                           Json::array({{{"Key", "Name"}, {"Value", "egress"}}})};
};

// A pending or available NAT gateway on the EIP is reused, and one being deleted must be gone
// before a new one is created. Without such a holder the EIP has to be free, or held by a spoke
// gateway that rollback will delete.
TEST_F(NatGatewayPlanTest, TheEipsHolderDecides) {
  struct Case {
    const char* name;
    std::string natGateways;
    std::string association;
    // Decides only the last case here: the same replies with false are refused in the next test.
    bool spokeWillBeDeleted;
    NatGatewayPlan::Kind kind;
  } cases[] = {
      {"available NAT gateway on it", holderReply("available"), "<associationId>a</associationId>",
       false, NatGatewayPlan::Kind::Reuse},
      {"pending NAT gateway on it", holderReply("pending"), "", false, NatGatewayPlan::Kind::Reuse},
      {"NAT gateway being deleted", holderReply("deleting"), "<associationId>a</associationId>",
       false, NatGatewayPlan::Kind::WaitDeletedThenCreate},
      {"free", describeNatGatewaysReply(""), "", false, NatGatewayPlan::Kind::Create},
      {"held by the spoke gateway that goes", describeNatGatewaysReply(""),
       "<associationId>a</associationId><instanceId>i-1</instanceId>", true,
       NatGatewayPlan::Kind::Create},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport_->reply(200, addressReply(c.association));
    transport_->reply(200, c.natGateways);
    EXPECT_EQ(planNatGateway(*client_, backup_, c.spokeWillBeDeleted).kind, c.kind);
  }
  // Index 1 is the NAT gateway query of the first case. It leaves out the state "deleted", so a
  // gateway that is already gone is not asked for as a holder.
  EXPECT_THAT(sent().at(1), HasSubstr("DescribeNatGateways Filter.1.Name=subnet-id "
                                      "Filter.1.Value.1=subnet-a Filter.2.Name=state "
                                      "Filter.2.Value.1=pending Filter.2.Value.2=available "
                                      "Filter.2.Value.3=deleting"));
}

TEST_F(NatGatewayPlanTest, AHeldEipWithoutSpokeBackupsAndAReleasedOneAreRefused) {
  transport_->reply(200, addressReply("<associationId>a</associationId><instanceId>i-1</instanceId>"));
  transport_->reply(200, describeNatGatewaysReply(""));
  try {
    // With the spoke gateway staying, its hold on the EIP is final. The error names the holder and
    // the backup file, and comes at planning time, before any change.
    planNatGateway(*client_, backup_, false);
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "The EIP 1.1.1.1 (eipalloc-1) is in use by i-1, so NAT gateway natgw/nat-1.txt "
              "cannot be rebuilt on it; free it first. Nothing was changed");
  }
  // One reply is enough, as the failed address look-up ends the planning. Passing true shows that
  // a deleted spoke gateway does not make up for a released EIP.
  transport_->reply(400, errorReply("InvalidAllocationID.NotFound", "gone"));
  EXPECT_THROW(planNatGateway(*client_, backup_, true), BackupError);
}

TEST_F(NatGatewayPlanTest, ProvidingWaitsForTheDeletionThenCreatesWithTheBackupsTags) {
  // The first poll already reports "deleted", so the wait ends after one request.
  transport_->onAction("DescribeNatGateways", 200, holderReply("deleted"));
  transport_->onAction("DescribeAddresses", 200, addressReply(""));
  transport_->onAction("CreateNatGateway", 200,
                       std::string("<CreateNatGatewayResponse ") + kNs +
                           "><requestId>r</requestId><natGateway><natGatewayId>nat-new"
                           "</natGatewayId><subnetId>subnet-a</subnetId><state>pending</state>"
                           "</natGateway></CreateNatGatewayResponse>");
  // The plan is written by hand, so this covers the carrying out alone. The reply's state is still
  // "pending", and the call returns without polling for "available".
  const Json made = provideNatGateway(
      *client_, backup_, {NatGatewayPlan::Kind::WaitDeletedThenCreate, "nat-held"});
  EXPECT_EQ(made["NatGatewayId"], "nat-new");
  EXPECT_THAT(transport_->calls(),
              ElementsAre("DescribeNatGateways", "DescribeAddresses", "CreateNatGateway"));
  EXPECT_THAT(sent().back(), HasSubstr("TagSpecification.1.Tag.1.Key=Name "
                                       "TagSpecification.1.Tag.1.Value=egress"));
  // Reuse sends nothing, hence still three calls. The result is put together from the plan's ID
  // and the backup's subnet, in the shape that a created gateway also offers.
  const Json reused =
      provideNatGateway(*client_, backup_, {NatGatewayPlan::Kind::Reuse, "nat-held"});
  EXPECT_EQ(reused, (Json{{"NatGatewayId", "nat-held"}, {"SubnetId", "subnet-a"}}));
  EXPECT_EQ(transport_->calls().size(), 3u);
  EXPECT_EQ(out(),
            "@ Waiting for NAT gateway nat-held to be deleted\n"
            "@ Creating NAT gateway nat-new using eipalloc-1 with IP 1.1.1.1\n"
            "@ NAT gateway nat-held already holds eipalloc-1 in subnet-a; using it\n");
}

}  // namespace
}  // namespace corvane::app::testing

namespace corvane::app::testing {
namespace {

// The flow moved the routes of its second NAT gateway to "temp-gw2", in that
// NAT gateway's subnet, and every other NAT gateway's to "temp-gw1".
TEST(TemporaryNatGatewaysTest, TheTakerOfANatGatewaysRoutes) {
  TemporaryNatGateways temps;
  temps.first = "nat-t1";
  temps.firstSubnet = "subnet-a";
  temps.second = "nat-t2";
  temps.secondSubnet = "subnet-b";
  temps.backedUpSubnets = {{"nat-1", "subnet-a"}, {"nat-2", "subnet-b"}};
  // Both backed-up gateways now share subnet-a with both temporary ones. The first temporary
  // gateway must win then, so nat-2 maps to nat-t1 rather than nat-t2.
  TemporaryNatGateways sameSubnet = temps;
  sameSubnet.secondSubnet = "subnet-a";
  sameSubnet.backedUpSubnets["nat-2"] = "subnet-a";
  TemporaryNatGateways firstGone = temps;
  // Without a first temporary gateway, nat-3 has no taker and does not fall back to the second.
  // nat-2 still finds nat-t2 through subnet-b.
  firstGone.first.reset();
  struct Case {
    const char* name;
    const TemporaryNatGateways& temps;
    std::string nat;
    std::optional<std::string> taker;
  } cases[] = {
      {"the first NAT gateway", temps, "nat-1", "nat-t1"},
      {"the second NAT gateway", temps, "nat-2", "nat-t2"},
      {"a third one, not backed up", temps, "nat-3", "nat-t1"},
      {"both in one subnet: temp-gw1", sameSubnet, "nat-2", "nat-t1"},
      {"temp-gw1 gone", firstGone, "nat-3", std::nullopt},
      {"temp-gw1 gone, the second NAT gateway", firstGone, "nat-2", "nat-t2"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.temps.takerOf(c.nat), c.taker) << c.name;
}

}  // namespace
}  // namespace corvane::app::testing
