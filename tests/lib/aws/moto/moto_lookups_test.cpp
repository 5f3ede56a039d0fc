// get_vpc and the EIP quota check against moto.
#include <gtest/gtest.h>


#include "fakes/moto/moto_clients.hpp"
#include "fakes/moto/moto_server.hpp"
#include "lib/aws.hpp"
#include "lib/haverlock.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/base/process_state.hpp"
#include "platform/log/handlers.hpp"

namespace corvane::lib {
namespace {

using Json = nlohmann::ordered_json;

using fakes::motoCaller;
using fakes::xmlText;

// Runs get_vpc and Common::checkEipUsage against a moto server and compares their results together
// with what they log. SetUp resets the process and the server, then builds one query caller that
// the EC2 client shares, so resources made by raw calls are visible to the code under test. One
// recording handler listens on two loggers, and lines() turns its entries into text in the order
// they came. A test that compares a second step has to clear the recorder first.
class MotoLookups : public ::testing::Test {
 protected:
  void SetUp() override {
    resetProcessState();
    fakes::MotoServer::shared().reset();
    caller_ = motoCaller("ec2");
    ec2_ = std::make_unique<aws::Ec2Client>(caller_);
    for (const char* name : {"corvane.lib.aws", "corvane.lib.haverlock"}) {
      log::getLogger(name).addHandler(rec_);
      log::getLogger(name).setLevel(log::INFO);
    }
  }
  void TearDown() override { resetProcessState(); }

  // Level and message are joined by one space and the message keeps its own indent, so a message
  // of "  EIP in use:   2" becomes "INFO   EIP in use:   2".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : rec_->entries()) out.push_back(e.record.levelname + " " + e.record.message);
    return out;
  }

  std::shared_ptr<aws::QueryCaller> caller_;
  std::unique_ptr<aws::Ec2Client> ec2_;
  std::shared_ptr<log::RecordingHandler> rec_ = std::make_shared<log::RecordingHandler>();
};

TEST_F(MotoLookups, GetVpcFoundAndNotFound) {
  const std::string vpcId = xmlText(caller_->call("CreateVpc", {{"CidrBlock", "10.20.0.0/16"}}, false).body,
                                             "vpcId");
  caller_->call("CreateTags", {{"ResourceId.1", vpcId}, {"Tag.1.Key", "Name"}, {"Tag.1.Value", "egress"}}, false);

  const auto vpc = get_vpc(*ec2_, vpcId);
  ASSERT_TRUE(vpc.has_value());
  EXPECT_EQ((*vpc)["VpcId"], vpcId);
  // The outer braces make a list holding one object: the tags come back as Key/Value records, not
  // as a map from name to value.
  EXPECT_EQ((*vpc)["Tags"], (Json{{{"Key", "Name"}, {"Value", "egress"}}}));
  EXPECT_EQ((*vpc)["CidrBlockAssociationSet"][0]["CidrBlockState"]["State"], "associated");
  EXPECT_EQ((*vpc)["IsDefault"], false);
  EXPECT_TRUE(lines().empty());

  EXPECT_FALSE(get_vpc(*ec2_, "vpc-0badbadbadbadbad0").has_value());
  ASSERT_EQ(lines().size(), 1u);
  const std::string prefix =
      "ERROR **Error** An error occurred (InvalidVpcID.NotFound) when calling the DescribeVpcs operation: ";
  // Just the start is compared, because the rest of the message is the server's own wording; the
  // check below asks that it names the id.
  EXPECT_EQ(lines()[0].substr(0, prefix.size()), prefix);
  EXPECT_NE(lines()[0].find("vpc-0badbadbadbadbad0"), std::string::npos);
}

TEST_F(MotoLookups, EipQuotaPassesAndFails) {
  aws::Ec2Client& ec2 = *ec2_;
  ec2.allocateAddress();
  ec2.allocateAddress();
  const std::string limit = ec2.describeAccountAttributes({{"AttributeNames", {"vpc-max-elastic-ips"}}})
                                ["AccountAttributes"][0]["AttributeValues"][0]["AttributeValue"];
  // Two addresses are already allocated. With a limit of 5, for example, 3 are left: requiring 3
  // passes, requiring 4 ends the process.
  const int left = std::stoi(limit) - 2;

  Common::checkEipUsage(ec2, left);
  EXPECT_EQ(lines(), (std::vector<std::string>{"INFO - Check EIP usage", "INFO   EIP limit:    " + limit,
                                               "INFO   EIP in use:   2",
                                               "INFO   EIP required: " + std::to_string(left)}));
  rec_->clear();
  // Stays -1 when no ProcessExit is thrown, so the status check below also catches a run that went
  // on.
  int status = -1;
  try {
    Common::checkEipUsage(ec2, left + 1);
  } catch (const ProcessExit& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "INFO - Check EIP usage", "INFO   EIP limit:    " + limit, "INFO   EIP in use:   2",
                         "INFO   EIP required: " + std::to_string(left + 1),
                         "ERROR   **Error** only " + std::to_string(left) + " EIP(s) left, require " +
                             std::to_string(left + 1) + " EIP(s)"}));
}

}  // namespace
}  // namespace corvane::lib
