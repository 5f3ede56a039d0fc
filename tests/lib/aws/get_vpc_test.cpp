// get_vpc with recorded EC2 replies: the VPC record, or no value and one
// ERROR line.
#include <gtest/gtest.h>

#include "fakes/recorded_query/recorded_query_caller.hpp"
#include "lib/aws.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/base/process_state.hpp"
#include "platform/http/transport.hpp"
#include "platform/log/handlers.hpp"

namespace corvane::lib {
namespace {

using Json = nlohmann::ordered_json;
using testing::ec2TestData;
using testing::RecordedQueryCaller;

// Gives each test a client wired to a caller with queued replies, and a recorder on the logger
// that get_vpc writes to. A test queues one outcome, calls get_vpc, then checks the result and the
// log.
class GetVpc : public ::testing::Test {
 protected:
  void SetUp() override {
    resetProcessState();
    log::getLogger("corvane.lib.aws").addHandler(rec_);
  }
  void TearDown() override { resetProcessState(); }

  // Level and message are kept as a pair, so a right text logged at the wrong level fails too.
  std::vector<std::pair<int, std::string>> lines() const {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& e : rec_->entries()) out.emplace_back(e.record.levelno, e.record.message);
    return out;
  }

  // Must stay above ec2_: members are initialised in the order they are declared, and ec2_ is
  // built from caller_.
  std::shared_ptr<RecordedQueryCaller> caller_ = std::make_shared<RecordedQueryCaller>();
  aws::Ec2Client ec2_{caller_};
  std::shared_ptr<log::RecordingHandler> rec_ = std::make_shared<log::RecordingHandler>();
};

TEST_F(GetVpc, FoundVpcComesBackUnchangedAndNothingIsLogged) {
  caller_->answer(ec2TestData("describe_vpcs.xml"));
  const auto vpc = get_vpc(ec2_, "vpc-0a1b2c3d4e5f60718");
  ASSERT_TRUE(vpc.has_value());
  // Comparing the dumped text of ordered JSON makes the order of the keys count, not only their
  // values.
  EXPECT_EQ(vpc->dump(), Json::parse(ec2TestData("describe_vpcs.json"))["Vpcs"][0].dump());
  EXPECT_TRUE(lines().empty());
  ASSERT_EQ(caller_->calls().size(), 1u);
  EXPECT_EQ(caller_->calls()[0].action, "DescribeVpcs");
  EXPECT_EQ(caller_->calls()[0].params, (aws::QueryParams{{"VpcId.1", "vpc-0a1b2c3d4e5f60718"}}));
}

TEST_F(GetVpc, ErrorAnswerIsLoggedOnceAndGivesNoValue) {
  caller_->answerError(400, ec2TestData("error_vpc_not_found.xml"));
  EXPECT_FALSE(get_vpc(ec2_, "vpc-0badbadbadbadbad0").has_value());
  EXPECT_EQ(lines(), (std::vector<std::pair<int, std::string>>{
                         {log::ERROR,
                          "**Error** An error occurred (InvalidVpcID.NotFound) when calling the DescribeVpcs "
                          "operation: The vpc ID 'vpc-0badbadbadbadbad0' does not exist"}}));
}

TEST_F(GetVpc, StatusOtherThan200IsLoggedAndGivesNoValue) {
  // The body is the same one the first test accepts, so the status 203 alone causes the refusal.
  // The log line then carries just that number.
  caller_->answer(ec2TestData("describe_vpcs.xml"), "req", 203);
  EXPECT_FALSE(get_vpc(ec2_, "vpc-0a1b2c3d4e5f60718").has_value());
  EXPECT_EQ(lines(), (std::vector<std::pair<int, std::string>>{{log::ERROR, "**Error** 203"}}));
}

TEST_F(GetVpc, EmptyVpcListGivesNoValueInsteadOfFailing) {
  // A well-formed reply that lists no VPC must not lead to reading a first element. It gets its
  // own message, naming the id that was asked for.
  caller_->answer("<DescribeVpcsResponse><requestId>r</requestId><vpcSet/></DescribeVpcsResponse>");
  EXPECT_FALSE(get_vpc(ec2_, "vpc-1").has_value());
  EXPECT_EQ(lines(), (std::vector<std::pair<int, std::string>>{{log::ERROR, "**Error** VPC vpc-1 not found"}}));
}

TEST_F(GetVpc, NoConnectionReachesTheCallerAndLogsNothing) {
  // Unlike an error answer from EC2, which is logged and becomes no value, a lost connection is
  // thrown on. A caller of get_vpc therefore has to handle both an empty result and this
  // exception.
  caller_->fail(std::make_exception_ptr(
      http::TransportError(http::TransportError::Kind::Connect, false, "cannot connect to https://ec2.test/")));
  EXPECT_THROW(get_vpc(ec2_, "vpc-1"), http::TransportError);
  EXPECT_TRUE(lines().empty());
}

}  // namespace
}  // namespace corvane::lib
