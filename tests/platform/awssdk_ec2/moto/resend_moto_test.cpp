// The EC2 client behind a proxy that passes a request to moto and then drops
// the client's kept-alive connection: a changing request reaches EC2 once
// and its failure is reported; CreateNatGateway is retried with the same
// idempotency token.
#include <gtest/gtest.h>

#include "fakes/dropping_proxy/dropping_proxy.hpp"
#include "fakes/moto/moto_clients.hpp"
#include "fakes/moto/moto_server.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/retry.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::aws {
namespace {

using Json = nlohmann::ordered_json;

// Keeps two ways to the same server: direct_ for set-up and for checking the outcome, and ec2_
// through the proxy for the request under test. What goes over direct_ neither sets off a drop nor
// appears in the proxy's record.
class ThroughADroppingProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    // EC2's ClientToken handling is one of the patches of this server.
    static fakes::MotoServer moto({}, fakes::MotoServer::Flavor::Patched);
    // The static server is shared by the tests of this fixture, so it is emptied before each; both
    // tests count resources exactly.
    moto.reset();
    // The order matters: direct_ is made while the environment names the server itself. Only then
    // is the endpoint changed to the proxy, for the session that ec2_ is made from.
    setAwsContext({nullptr, fixedEnvironment(moto.awsEnvironment())});
    direct_ = Session::fromDefaultChain()->queryCaller("ec2", "eu-west-1");
    proxy_ = std::make_unique<fakes::DroppingProxy>(moto.port());
    auto env = moto.awsEnvironment();
    env["AWS_ENDPOINT_URL"] = proxy_->endpoint();
    setAwsContext({nullptr, fixedEnvironment(env)});
    // Takes chance out of the waits between tries.
    setRetryJitter([] { return 0.0; });
    ec2_ = std::make_unique<Ec2Client>(Session::fromDefaultChain()->queryCaller("ec2", "eu-west-1"));
    ec2_->describeAddresses();  // leaves a kept-alive connection for the next request
  }
  void TearDown() override { resetProcessState(); }

  std::string raw(const std::string& action, const QueryParams& params, const std::string& id) {
    return fakes::xmlText(direct_->call(action, params, false).body, id);
  }

  std::shared_ptr<QueryCaller> direct_;  // to moto, past the proxy
  std::unique_ptr<fakes::DroppingProxy> proxy_;
  std::unique_ptr<Ec2Client> ec2_;
};

TEST_F(ThroughADroppingProxy, AllocateAddressReachesEc2OnceAndFails) {
  // Set only now, so that the look-up in SetUp() passes undisturbed.
  proxy_->dropAfterForwarding("Action=AllocateAddress");
  try {
    ec2_->allocateAddress({{"Domain", "vpc"}});
    ADD_FAILURE() << "no error";
  } catch (const http::TransportError& e) {
    EXPECT_EQ(e.kind(), http::TransportError::Kind::Connection);
    // The request went out and only the answer was lost, so the caller has to be told that the
    // change may have happened.
    EXPECT_TRUE(e.mayHaveBeenSent());
    EXPECT_EQ(std::string(e.what()),
              "POST " + proxy_->endpoint() +
                  "/: connection failed (Empty reply from server); AllocateAddress may have been "
                  "carried out");
  }
  // A second try would have allocated a second address, since this request carries no token to
  // recognise it by. The count at the proxy and the list read past it must both be one.
  EXPECT_EQ(proxy_->count("Action=AllocateAddress"), 1);
  Ec2Client direct(direct_);
  EXPECT_EQ(direct.describeAddresses()["Addresses"].size(), 1u) << "the first request's EIP only";
}

TEST_F(ThroughADroppingProxy, CreateNatGatewayIsRetriedWithItsToken) {
  const std::string vpc = raw("CreateVpc", {{"CidrBlock", "10.0.0.0/16"}}, "vpcId");
  const std::string subnet =
      raw("CreateSubnet", {{"VpcId", vpc}, {"CidrBlock", "10.0.1.0/24"}}, "subnetId");
  const std::string allocation = raw("AllocateAddress", {{"Domain", "vpc"}}, "allocationId");

  proxy_->dropAfterForwarding("Action=CreateNatGateway");
  // The call returns normally although the first answer was lost: the retry brings the reply.
  const Json reply = ec2_->createNatGateway({{"SubnetId", subnet}, {"AllocationId", allocation}});
  EXPECT_EQ(reply["NatGateway"]["SubnetId"], subnet);
  std::vector<std::string> tokens;
  // The record also holds the look-up from SetUp(), so other actions are passed over.
  for (const std::string& r : proxy_->requests()) {
    if (r.find("Action=CreateNatGateway") == std::string::npos) continue;
    const size_t at = r.find("ClientToken=");
    ASSERT_NE(at, std::string::npos) << r;
    // Cuts out the parameter up to the next "&": "ClientToken=abc&SubnetId=s" gives
    // "ClientToken=abc". If it comes last, find() gives npos and the length is large enough to
    // take the rest.
    tokens.push_back(r.substr(at, r.find('&', at) - at));
  }
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0], tokens[1]);
  Ec2Client direct(direct_);
  const Json gateways = direct.describeNatGateways()["NatGateways"];
  ASSERT_EQ(gateways.size(), 1u) << "the retry made no second NAT gateway";
  // The id in the retry's reply is that of the gateway the first request made.
  EXPECT_EQ(gateways[0]["NatGatewayId"], reply["NatGateway"]["NatGatewayId"]);
}

}  // namespace
}  // namespace corvane::aws
