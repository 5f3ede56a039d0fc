// Re-creation of a route table in EC2 through the recording query caller,
// and the tag operations that go with it.
#include <gtest/gtest.h>

#include <map>

#include "fakes/recorded_query/recorded_query_caller.hpp"
#include "fakes/s3mem/log_capture.hpp"
#include "lib/kettlewyn_az_affinity/mabrenth.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/base/process_state.hpp"
#include "test_records.hpp"

namespace corvane::lib::kettlewyn_az_affinity {
namespace {

using Json = nlohmann::ordered_json;
using test_records::tag;
using test_records::tagList;

// Builds an EC2 error body. Both arguments go in unescaped, so text with an ampersand or a
// less-than sign would break the XML.
std::string refusal(const std::string& code, const std::string& message) {
  return "<Response><Errors><Error><Code>" + code + "</Code><Message>" + message +
         "</Message></Error></Errors><RequestID>r-1</RequestID></Response>";
}

// Makes comparisons independent of parameter order. If a key were sent twice, the map would keep
// the first value and hide the second.
std::map<std::string, std::string> paramMap(const aws::QueryParams& params) {
  return std::map<std::string, std::string>(params.begin(), params.end());
}

// Gives each test a five-route model table and a caller that records requests and replays queued
// answers, so no server is needed.
class RecreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetProcessState();
    logs_.start();
    caller_ = std::make_shared<corvane::testing::RecordedQueryCaller>();
    ec2_ = std::make_unique<aws::Ec2Client>(caller_);
    // The middle tag has the reserved aws: prefix, which EC2 refuses from callers, so re-creation
    // has to leave it out.
    table_ = std::make_shared<RouteTable>(
        "rtb-src", tagList(tag("Name", "app"), tag("aws:cloudformation:stack-name", "net"), tag("env", "prod")), false);
    // The record is taken by value so that the shared fields can be added to it. The target
    // travels separately, and most of the records below name no target field at all.
    const auto add = [&](Json record, const std::string& target) {
      record["Origin"] = "CreateRoute";
      record["State"] = "active";
      table_->add(std::make_shared<Route>(record, target));
    };
    add({{"DestinationCidrBlock", "0.0.0.0/0"}, {"GatewayId", "igw-1"}}, "igw-1");
    add({{"DestinationCidrBlock", "10.2.0.0/16"}}, "tgw-1");
    add({{"DestinationIpv6CidrBlock", "::/0"}}, "eigw-1");
    add({{"DestinationPrefixListId", "pl-1"}}, "vpce-1");
    // This target prefix has no matching request field, so the route exercises the unsupported
    // path.
    add({{"DestinationCidrBlock", "10.3.0.0/16"}}, "cgw-1");
  }
  void TearDown() override {
    logs_.stop();
    resetProcessState();
  }
  // Joins level and message with one space. The messages expected below start with two spaces of
  // their own, hence the three after the number.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : logs_.records()) out.push_back(std::to_string(r.level) + " " + r.message);
    return out;
  }

  corvane::testing::LogCapture logs_;
  std::shared_ptr<corvane::testing::RecordedQueryCaller> caller_;
  std::unique_ptr<aws::Ec2Client> ec2_;
  std::shared_ptr<RouteTable> table_;
};

TEST_F(RecreateTest, CreatesTableWithTagsThenEveryRoute) {
  caller_->answer(corvane::testing::ec2TestData("create_route_table.xml"));
  caller_->answer(corvane::testing::ec2TestData("create_route.xml"));
  // Answers are used up in request order: the table, the first route, then this refusal for the
  // tgw-1 route. The three answers after it are needed because one refused route does not end the
  // loop.
  caller_->answerError(400, refusal("InvalidTransitGatewayID.NotFound", "The transitGateway ID 'tgw-1' does not exist"));
  for (int i = 0; i < 3; ++i) caller_->answer(corvane::testing::ec2TestData("create_route.xml"));

  table_->toRouteTable(*ec2_, "vpc-1");

  const auto& calls = caller_->calls();
  // One table request plus five route requests. The ASSERT guards the indexing below.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].action, "CreateRouteTable");
  // The aws: tag is left out and the numbering closes up, so env, third in the model, is sent as
  // Tag.2.
  EXPECT_EQ(paramMap(calls[0].params), (std::map<std::string, std::string>{
                                           {"VpcId", "vpc-1"},
                                           {"TagSpecification.1.ResourceType", "route-table"},
                                           {"TagSpecification.1.Tag.1.Key", "Name"},
                                           {"TagSpecification.1.Tag.1.Value", "app"},
                                           {"TagSpecification.1.Tag.2.Key", "env"},
                                           {"TagSpecification.1.Tag.2.Value", "prod"},
                                       }));
  // The id held by the canned CreateRouteTable answer. Routes must go to this new table and not to
  // rtb-src.
  const std::string newId = "rtb-0f9e8d7c6b5a40312";
  using Fields = std::map<std::string, std::string>;
  // Listed in the order the routes were added. The target's prefix picks the field: tgw-1 becomes
  // TransitGatewayId although its record had no such field. The cgw-1 route is still sent, with a
  // destination but no target.
  const Fields expected[] = {
      {{"DestinationCidrBlock", "0.0.0.0/0"}, {"RouteTableId", newId}, {"GatewayId", "igw-1"}},
      {{"DestinationCidrBlock", "10.2.0.0/16"}, {"RouteTableId", newId}, {"TransitGatewayId", "tgw-1"}},
      {{"DestinationIpv6CidrBlock", "::/0"}, {"RouteTableId", newId}, {"EgressOnlyInternetGatewayId", "eigw-1"}},
      {{"DestinationPrefixListId", "pl-1"}, {"RouteTableId", newId}, {"VpcEndpointId", "vpce-1"}},
      {{"DestinationCidrBlock", "10.3.0.0/16"}, {"RouteTableId", newId}},
  };
  // Route i is call i + 1, since call 0 created the table. The refused route is i = 1.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(calls[i + 1].action, "CreateRoute");
    EXPECT_EQ(paramMap(calls[i + 1].params), expected[i]) << i;
  }
  // Log lines follow route order: the refusal at level 40 for the second route, then the
  // unsupported target at level 20 for the fifth.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "40   **Error** An error occurred (InvalidTransitGatewayID.NotFound) when calling the "
                         "CreateRoute operation: The transitGateway ID 'tgw-1' does not exist",
                         "20   **Error** unsupported route 10.3.0.0/16 to cgw-1",
                     }));
  // The model table is left as it was.
  EXPECT_EQ(table_->id, "rtb-src");
  EXPECT_EQ(table_->routes.size(), 5u);
}

// Without a new table id there is nothing to attach routes to, so none of the five is sent and the
// error is logged rather than thrown.
TEST_F(RecreateTest, NothingMoreAfterAFailedCreation) {
  caller_->answerError(400, refusal("InvalidVpcID.NotFound", "The vpc ID 'vpc-1' does not exist"));
  table_->toRouteTable(*ec2_, "vpc-1");
  EXPECT_EQ(caller_->calls().size(), 1u);
  EXPECT_EQ(lines(), std::vector<std::string>{"40   **Error** An error occurred (InvalidVpcID.NotFound) when "
                                              "calling the CreateRouteTable operation: The vpc ID 'vpc-1' does "
                                              "not exist"});
}

// With an empty tag list the table's own id is sent as the first tag value. If that parameter were
// absent, the map lookup would yield an empty string and the check would fail.
TEST_F(RecreateTest, TableWithoutRoutesIsOneRequest) {
  RouteTable empty("rtb-e", Json::array(), false);
  caller_->answer(corvane::testing::ec2TestData("create_route_table.xml"));
  empty.toRouteTable(*ec2_, "vpc-1");
  ASSERT_EQ(caller_->calls().size(), 1u);
  EXPECT_EQ(paramMap(caller_->calls()[0].params)["TagSpecification.1.Tag.1.Value"], "rtb-e");
}

// populateTags appends the table's tags to the list it is given, again without the aws: one. Tags
// from its second argument do not show up in the result here.
TEST_F(RecreateTest, TagOperations) {
  Json data = tagList(tag("first", "1"));
  table_->populateTags(data, tagList(tag("ignored", "x")));
  EXPECT_EQ(data, tagList(tag("first", "1"), tag("Name", "app"), tag("env", "prod")));

  // Name is already in tagKeyList, so its new value is dropped and "app" stays. Added tags do not
  // enter that list, so team is accepted each time: a and b from the first call, a again from the
  // second, making six tags in all.
  table_->addAdditonalTags(tagList(tag("Name", "other"), tag("team", "a"), tag("team", "b")));
  table_->addAdditonalTags(tagList(tag("team", "a")));
  EXPECT_EQ(table_->tags, tagList(tag("Name", "app"), tag("aws:cloudformation:stack-name", "net"),
                                  tag("env", "prod"), tag("team", "a"), tag("team", "b"), tag("team", "a")));
  EXPECT_EQ(table_->tagKeyList, (std::vector<std::string>{"Name", "aws:cloudformation:stack-name", "env"}));
}

}  // namespace
}  // namespace corvane::lib::kettlewyn_az_affinity
