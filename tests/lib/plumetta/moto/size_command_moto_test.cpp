// DetermineGwSizeCmd on moto: traffic seeded with PutMetricData, NAT
// gateways and subnets from EC2; the same requests and records in a dry run.
#include <gtest/gtest.h>

#include <chrono>

#include "core/Globals.hpp"
#include "fakes/moto/moto_clients.hpp"
#include "fakes/moto/moto_server.hpp"
#include "lib/plumetta.hpp"
#include "platform/awssdk/cloudwatch_client.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/base/process_state.hpp"
#include "platform/log/handlers.hpp"

namespace corvane::lib::plumetta {
namespace {

using fakes::xmlText;

// Passes calls on and keeps their actions.
class Recording : public aws::QueryCaller {
 public:
  // The wrapped caller is shared with the fixture, so each run can have its own recorder while
  // both runs talk to the same moto backend.
  explicit Recording(std::shared_ptr<aws::QueryCaller> inner) : inner_(std::move(inner)) {}
  aws::QueryReply call(const std::string& action, const aws::QueryParams& params, bool idempotent) override {
    // Noted before the call is passed on, so an action whose call throws is still in the list.
    actions.push_back(action);
    return inner_->call(action, params, idempotent);
  }
  std::vector<std::string> actions;

 private:
  std::shared_ptr<aws::QueryCaller> inner_;
};

// Fixture for a test against a moto server shared across tests. Process-wide state and server
// contents are reset before the test, and process state again afterwards, because the test changes
// the size table and the dry-run flag.
class SizeCommandOnMoto : public ::testing::Test {
 protected:
  void SetUp() override {
    resetProcessState();
    fakes::MotoServer::shared().reset();
    ec2raw_ = fakes::motoCaller("ec2", "us-east-1");
    cwraw_ = fakes::motoCaller("cloudwatch", "us-east-1");
    // The bounds are picked for the seeded traffic: 96000.11 bps fits under medium's 100000, while
    // the total of 192000.22 exceeds it and falls to large.
    core::Globals::GATEWAY_SIZE_TABLE = {{"small", 1000.0}, {"medium", 100000.0}, {"large", 1e9}};
  }
  void TearDown() override { resetProcessState(); }

  // Sends one raw EC2 action and returns the text of one element of the XML reply, which is how
  // the test gets the ids of what it has just created.
  std::string ec2(const std::string& action, const aws::QueryParams& params, const std::string& member) {
    return xmlText(ec2raw_->call(action, params, false).body, member);
  }

  // One day's byte counts of a NAT gateway, two days ago.
  void seedTraffic(const std::string& natId, double dest, double src) {
    // Two days back lies well inside the 360-day window that the sizing code asks for.
    const auto when = std::chrono::system_clock::now() - std::chrono::hours(48);
    const std::string ts = aws::CloudWatchClient::timeParam(when);
    // Both directions carry the same timestamp, so they land in the same daily datapoint and are
    // added up as one day's traffic.
    for (auto [metric, value] : {std::pair<const char*, double>{"BytesInFromDestination", dest},
                                 std::pair<const char*, double>{"BytesInFromSource", src}}) {
      const std::string p = "MetricData.member.1.";
      char v[64];
      // 17 significant digits are enough for a double to survive the trip through text unchanged.
      std::snprintf(v, sizeof v, "%.17g", value);
      cwraw_->call("PutMetricData",
                   {{"Namespace", "AWS/NATGateway"}, {p + "MetricName", metric},
                    {p + "Dimensions.member.1.Name", "NatGatewayId"}, {p + "Dimensions.member.1.Value", natId},
                    {p + "Timestamp", ts}, {p + "Value", v}, {p + "Unit", "Bytes"}},
                   false);
    }
  }

  std::shared_ptr<aws::QueryCaller> ec2raw_, cwraw_;
};

TEST_F(SizeCommandOnMoto, SizesFromSeededTrafficAndDryRunMakesTheSameRequests) {
  const std::string vpc = ec2("CreateVpc", {{"CidrBlock", "10.50.0.0/16"}}, "vpcId");
  std::vector<std::string> nats;
  for (int i = 1; i <= 2; ++i) {
    const std::string subnet = ec2("CreateSubnet", {{"VpcId", vpc}, {"CidrBlock", "10.50." + std::to_string(i) + ".0/24"}}, "subnetId");
    const std::string alloc = ec2("AllocateAddress", {{"Domain", "vpc"}}, "allocationId");
    nats.push_back(ec2("CreateNatGateway", {{"SubnetId", subnet}, {"AllocationId", alloc}}, "natGatewayId"));
  }
  // The day's bytes times 8 over 86400 seconds: 864000000 bytes give 80000.0 bps, and 1000 bytes
  // give 0.0926, rounded to 0.09.
  seedTraffic(nats[0], 432000000, 432000000);  // 80000.0 bps
  seedTraffic(nats[1], 600, 400);              // 0.09 bps
  aws::Ec2Client ec2Client(ec2raw_);
  // Described once, through the unrecorded caller, so this request does not show up in the lists
  // compared below.
  const Json natGws = ec2Client.describeNatGateways({{"NatGatewayIds", Json::array({nats[0], nats[1]})}})["NatGateways"];

  auto logs = std::make_shared<log::RecordingHandler>();
  log::getLogger("corvane.lib.plumetta").addHandler(logs);
  log::getLogger("corvane.lib.plumetta").setLevel(log::INFO);
  std::vector<Json> results;
  std::vector<std::vector<std::string>> requests;
  for (bool dry : {false, true}) {
    core::Globals::dry_run = dry;
    // New recorders for each pass keep the requests of the real run and the dry run apart.
    auto cwRec = std::make_shared<Recording>(cwraw_);
    auto ec2Rec = std::make_shared<Recording>(ec2raw_);
    aws::CloudWatchClient cw(cwRec);
    aws::Ec2Client ec2c(ec2Rec);
    DetermineGwSizeCmd cmd(ec2c, cw, 2, natGws);
    // There is no result before execute(); the loop below dereferences the pointer and so depends
    // on that call.
    EXPECT_EQ(cmd.getNatGwInfo(), nullptr);
    cmd.execute();
    Json sized = Json::array();
    for (const auto& r : *cmd.getNatGwInfo())
      sized.push_back(Json{{"nat_gw_id", r->nat_gw_id}, {"subnet_cidr", r->subnet_cidr}, {"bps", r->bps},
                           {"plumetta", r->plumetta}, {"initial_gateway_size", r->initial_gateway_size}});
    results.push_back(sized);
    std::vector<std::string> sent = ec2Rec->actions;
    // EC2 actions come first, then CloudWatch ones, whatever their real interleaving. The
    // comparison therefore checks the order within each client, not between the two.
    sent.insert(sent.end(), cwRec->actions.begin(), cwRec->actions.end());
    requests.push_back(sent);
  }
  // [80000.0, 0.09]: fail-over 80000.09 each, 20 % 96000.11 each; the total
  // 192000.22 sizes the primary.
  EXPECT_EQ(results[0], (Json::array({Json{{"nat_gw_id", nats[0]}, {"subnet_cidr", "10.50.1.0/24"}, {"bps", 96000.11},
                                           {"plumetta", "medium"}, {"initial_gateway_size", "large"}},
                                      Json{{"nat_gw_id", nats[1]}, {"subnet_cidr", "10.50.2.0/24"}, {"bps", 96000.11},
                                           {"plumetta", "medium"}, {"initial_gateway_size", nullptr}}})));
  EXPECT_EQ(results[1], results[0]);
  std::vector<std::string> head;
  // The log holds both passes; the first five lines come from the first. The size check turns a
  // short log into a failed comparison instead of a read past the end.
  for (std::size_t i = 0; i < 5 && i < logs->entries().size(); ++i) head.push_back(logs->entries()[i].record.message);
  EXPECT_EQ(head, (std::vector<std::string>{"- Gateway size and throughput table:", "  small\t1000.0",
                                            "  medium\t100000.0", "  large\t1000000000.0",
                                            "- Collect initial bps of NAT gateway(s)"}));
  // One DescribeSubnets covers both subnets, and each NAT gateway takes two metric requests, one
  // per direction.
  EXPECT_EQ(requests[0], (std::vector<std::string>{"DescribeSubnets", "GetMetricStatistics", "GetMetricStatistics",
                                                   "GetMetricStatistics", "GetMetricStatistics"}));
  EXPECT_EQ(requests[1], requests[0]);
}

}  // namespace
}  // namespace corvane::lib::plumetta
