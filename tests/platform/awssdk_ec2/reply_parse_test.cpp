// Recorded replies become records with the member names, order, list shapes
// and value types that the official SDKs give (the .json files beside each
// recorded .xml), and error replies become AwsError.
#include <gtest/gtest.h>

#include "fakes/recorded_query/recorded_query_caller.hpp"
#include "platform/awssdk/cloudwatch_client.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/error_reply.hpp"
#include "platform/awssdk/query_reply.hpp"

namespace corvane::aws {
namespace {

using Json = nlohmann::ordered_json;
using testing::ec2TestData;
using testing::RecordedQueryCaller;

// One recorded reply: file is the name without its ending, shared by the .xml and the .json. Rows
// that give no params leave them null.
struct Golden {
  const char* file;
  const char* operation;
  Json params{};
};

TEST(ReplyParse, RecordedRepliesGiveSdkShapedRecords) {
  const Golden cases[] = {
      {"describe_vpcs", "DescribeVpcs"},
      {"describe_nat_gateways", "DescribeNatGateways"},
      {"describe_route_tables", "DescribeRouteTables"},
      {"describe_subnets", "DescribeSubnets"},
      {"describe_addresses", "DescribeAddresses"},
      {"describe_account_attributes", "DescribeAccountAttributes"},
      {"create_nat_gateway", "CreateNatGateway", {{"SubnetId", "subnet-1"}, {"AllocationId", "eipalloc-1"}}},
      {"describe_vpc_endpoints", "DescribeVpcEndpoints"},
      {"create_route_table", "CreateRouteTable", {{"VpcId", "vpc-1"}}},
      {"associate_route_table", "AssociateRouteTable", {{"RouteTableId", "rtb-1"}, {"SubnetId", "subnet-1"}}},
      {"replace_route_table_association", "ReplaceRouteTableAssociation",
       {{"AssociationId", "rtbassoc-1"}, {"RouteTableId", "rtb-1"}}},
      {"allocate_address", "AllocateAddress"},
      {"create_route", "CreateRoute", {{"RouteTableId", "rtb-1"}, {"DestinationCidrBlock", "0.0.0.0/0"}}},
  };
  for (const Golden& g : cases) {
    SCOPED_TRACE(g.file);
    // A new caller and client for each row, so a failed row leaves no unused answer for the next
    // one.
    auto caller = std::make_shared<RecordedQueryCaller>();
    caller->answer(ec2TestData(std::string(g.file) + ".xml"));
    Ec2Client ec2(caller);
    // Null params become an empty object here. The rows with params give the members their
    // operation requires, though the recorded answer does not depend on them.
    const Json record = ec2.call(g.operation, g.params.is_null() ? Json::object() : g.params);
    // Parsed as ordered_json, which keeps the members in the order of the file; a plain json
    // object would sort them.
    const Json expected = Json::parse(ec2TestData(std::string(g.file) + ".json"));
    // Compared as text so that member order counts.
    EXPECT_EQ(record.dump(2), expected.dump(2));
  }
}

TEST(ReplyParse, CloudWatchResultWrapperAndResponseMetadata) {
  // The name makes the caller stand for CloudWatch; the other tests leave it out for EC2.
  auto caller = std::make_shared<RecordedQueryCaller>("cloudwatch");
  caller->answer(ec2TestData("get_metric_statistics.xml"));
  CloudWatchClient cw(caller);
  // Times may be given as numbers of seconds as well as text. The reply is recorded, so the range
  // does not decide which data points come back.
  const Json record = cw.getMetricStatistics({{"Namespace", "AWS/NATGateway"},
                                              {"MetricName", "BytesInFromDestination"},
                                              {"StartTime", 0},
                                              {"EndTime", 86400},
                                              {"Period", 86400}});
  EXPECT_EQ(record.dump(2), Json::parse(ec2TestData("get_metric_statistics.json")).dump(2));
  // The type is checked on its own, so a failure here points to number handling and not to some
  // other difference in the text.
  EXPECT_TRUE(record["Datapoints"][1]["Sum"].is_number_float());
}

TEST(ReplyParse, ValueTypesAndTimeStampText) {
  auto caller = std::make_shared<RecordedQueryCaller>();
  // Queued in the order of the two calls below. The Page variants are used, so each call takes one
  // answer.
  caller->answer(ec2TestData("describe_nat_gateways.xml"));
  caller->answer(ec2TestData("describe_subnets.xml"));
  Ec2Client ec2(caller);
  const Json nats = ec2.describeNatGatewaysPage();
  // Time stamps in the text that backup files hold; a fraction only when present.
  EXPECT_EQ(nats["NatGateways"][0]["CreateTime"], "2024-03-01 10:20:30+00:00");
  // A fraction is written with six digits, so a quarter of a second is .250000.
  EXPECT_EQ(nats["NatGateways"][1]["CreateTime"], "2024-03-02 08:00:00.250000+00:00");
  // An empty list element gives an empty list, not a missing member.
  EXPECT_EQ(nats["NatGateways"][1]["NatGatewayAddresses"], Json::array());
  const Json subnet = ec2.describeSubnetsPage()["Subnets"][0];
  // Type and value are checked apart, because the JSON library would also find 250.0 equal to 250.
  EXPECT_TRUE(subnet["AvailableIpAddressCount"].is_number_integer());
  EXPECT_EQ(subnet["AvailableIpAddressCount"], 250);
  EXPECT_EQ(subnet["MapPublicIpOnLaunch"], true);
  // A false value is kept as false; leaving the member out would read the same as a reply that
  // never mentioned it.
  EXPECT_EQ(subnet["DefaultForAz"], false);
  EXPECT_EQ(subnet["PrivateDnsNameOptionsOnLaunch"]["EnableResourceNameDnsARecord"], false);
}

TEST(ReplyParse, RequestIdFromCallerWhenTheBodyHasNoneAndStatusCodeKept) {
  auto caller = std::make_shared<RecordedQueryCaller>();
  // The body has no requestId element, so the id given beside it, here "hdr-req-1", must end up in
  // the record.
  caller->answer("<ReplaceRouteResponse><return>true</return></ReplaceRouteResponse>", "hdr-req-1", 200);
  Ec2Client ec2(caller);
  const Json record =
      ec2.replaceRoute({{"DestinationCidrBlock", "0.0.0.0/0"}, {"NatGatewayId", "nat-1"}, {"RouteTableId", "rtb-1"}});
  // The whole record is compared, which shows that the reply's return element adds no member: only
  // the metadata is left.
  EXPECT_EQ(record, (Json{{"ResponseMetadata", {{"RequestId", "hdr-req-1"}, {"HTTPStatusCode", 200}}}}));
}

TEST(ReplyParse, UnreadableRepliesFailWithReplyParseError) {
  // The first two bodies fail as XML. The last two are sound XML whose text does not fit the type
  // of its member, which must be an error as well and not a null or a string.
  const std::pair<const char*, const char*> cases[] = {
      {"NotXml", "this is not xml"},
      {"Truncated", "<DescribeSubnetsResponse><subnetSet><item><subnetId>subnet-1</subnetId>"},
      {"IntegerThatIsNot",
       "<DescribeSubnetsResponse><subnetSet><item><availableIpAddressCount>many</availableIpAddressCount>"
       "</item></subnetSet></DescribeSubnetsResponse>"},
      {"TimeStampThatIsNot",
       "<DescribeNatGatewaysResponse><natGatewaySet><item><createTime>yesterday</createTime></item>"
       "</natGatewaySet></DescribeNatGatewaysResponse>"},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    auto caller = std::make_shared<RecordedQueryCaller>();
    caller->answer(body);
    Ec2Client ec2(caller);
    // A value is converted by the type its operation's reply gives it, so createTime has to be
    // read as a NAT gateway reply. op points to a string literal and stays valid after the
    // temporary string is gone.
    const char* op = std::string(name) == "TimeStampThatIsNot" ? "DescribeNatGateways" : "DescribeSubnets";
    EXPECT_THROW(ec2.call(op, Json::object()), ReplyParseError);
  }
}

// AWS replies are XML: the parser (pugixml) walks without recursion, and
// the record follows the reply's shape, whose depth the API model fixes, so
// elements nested a million deep are read and passed over, not a crash.
TEST(ReplyParse, ElementsNestedAMillionDeepAreNoCrash) {
  // Each level takes 3 + 4 characters, so this is a well-formed block of about 7 MB.
  std::string deep;
  for (int i = 0; i < 1'000'000; ++i) deep += "<a>";
  for (int i = 0; i < 1'000'000; ++i) deep += "</a>";
  auto caller = std::make_shared<RecordedQueryCaller>();
  // The block stands before tagSet and again before the key within the tag. The members after it
  // must still be found, so it has to be passed over and must not end the reading.
  caller->answer("<DescribeVpcsResponse><requestId>r-1</requestId><vpcSet><item><vpcId>vpc-1</vpcId>" +
                 deep + "<tagSet><item>" + deep + "<key>k</key><value>v</value></item></tagSet>" +
                 "</item></vpcSet></DescribeVpcsResponse>");
  Ec2Client ec2(caller);
  const Json vpcs = ec2.describeVpcsPage();
  EXPECT_EQ(vpcs["Vpcs"][0]["VpcId"], "vpc-1");
  EXPECT_EQ(vpcs["Vpcs"][0]["Tags"], (Json::array({{{"Key", "k"}, {"Value", "v"}}})));

  // Error replies are read by a function of their own, so the same depth is tried there, with the
  // Error element placed after the block.
  const AwsError e = errorFromReply(
      "ec2", "DescribeVpcs",
      http::Response{400, {}, "<Response><Errors>" + deep + "<Error><Code>Deep</Code></Error></Errors></Response>"});
  EXPECT_EQ(e.code(), "Deep");
}

TEST(ReplyParse, CloudWatchReplyWithoutResultWrapperFails) {
  auto caller = std::make_shared<RecordedQueryCaller>("cloudwatch");
  // Query protocol results stand inside a GetMetricStatisticsResult element. Without it the reply
  // is refused, because an empty record would look like a time with no data.
  caller->answer("<GetMetricStatisticsResponse><ResponseMetadata/></GetMetricStatisticsResponse>");
  CloudWatchClient cw(caller);
  EXPECT_THROW(cw.getMetricStatistics({{"Namespace", "n"}, {"MetricName", "m"}, {"StartTime", 0}, {"EndTime", 1},
                                       {"Period", 60}}),
               ReplyParseError);
}

TEST(ErrorReply, Ec2AndQueryErrorsBecomeAwsError) {
  // code, text and requestId are what the error must hold after the reading of status and body.
  struct Case {
    const char* name;
    std::string service, operation;
    int status;
    std::string body, code, text, requestId;
  };
  const Case cases[] = {
      {"Ec2Protocol", "ec2", "DescribeVpcs", 400, ec2TestData("error_vpc_not_found.xml"), "InvalidVpcID.NotFound",
       "An error occurred (InvalidVpcID.NotFound) when calling the DescribeVpcs operation: The vpc ID "
       "'vpc-0badbadbadbadbad0' does not exist",
       "c0ffee00-1111-2222-3333-444455556666"},
      {"QueryProtocol", "cloudwatch", "GetMetricStatistics", 400, ec2TestData("error_throttling_query.xml"),
       "Throttling", "An error occurred (Throttling) when calling the GetMetricStatistics operation: Rate exceeded",
       "e5f6a7b8-0000-1111-2222-333344445555"},
      {"NoXmlBody", "ec2", "CreateRoute", 503, "<html>busy</html>", "503",
       "An error occurred (503) when calling the CreateRoute operation: Service Unavailable", ""},
      {"EmptyBody", "ec2", "DeleteRoute", 500, "", "500",
       "An error occurred (500) when calling the DeleteRoute operation: Internal Server Error", ""},
  };
  // The first two bodies are error replies in the two XML layouts. The last two hold no AWS error,
  // so the status stands in: 503 gives the code "503" and the text "Service Unavailable", and the
  // request id stays empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AwsError e = errorFromReply(c.service, c.operation, http::Response{c.status, {}, c.body});
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(std::string(e.what()), c.text);
    EXPECT_EQ(e.requestId(), c.requestId);
    // The status is kept beside the code, so a caller can still tell a 400 from a 503 when the
    // code is a name such as Throttling.
    EXPECT_EQ(e.httpStatus(), c.status);
  }
}

TEST(ErrorReply, ReachesTheCallerOfTheClientUnchanged) {
  auto caller = std::make_shared<RecordedQueryCaller>();
  // Queues a failed reply, which the client's call must turn into an exception and not into a
  // record.
  caller->answerError(400, ec2TestData("error_vpc_not_found.xml"));
  Ec2Client ec2(caller);
  try {
    ec2.describeVpcsPage({{"VpcIds", {"vpc-0badbadbadbadbad0"}}});
    FAIL() << "no error";
  } catch (const AwsError& e) {
    EXPECT_EQ(e.code(), "InvalidVpcID.NotFound");
    // The operation's name is not taken from a caller's argument here: the client method supplies
    // it.
    EXPECT_EQ(e.operation(), "DescribeVpcs");
  }
}

}  // namespace
}  // namespace corvane::aws
