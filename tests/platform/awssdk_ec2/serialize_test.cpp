// Request parameters as the callers across the program send them, checked
// against the form parameters the official SDKs produce for the same record.
#include <gtest/gtest.h>

#include "fakes/recorded_query/recorded_query_caller.hpp"
#include "platform/awssdk/cloudwatch_client.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/ec2_filters.hpp"
#include "platform/awssdk/query_serialize.hpp"

namespace corvane::aws {
namespace {

using Json = nlohmann::ordered_json;
using testing::RecordedQueryCaller;

// One request and the form parameters it must turn into. The params are written in the spelling of
// the callers, the expected keys in the spelling of the wire, so a row shows both the renaming and
// the flattening of one operation. The name is there to identify the row when a check fails.
struct Case {
  const char* name;
  const char* operation;
  Json params;
  QueryParams expected;
};

// Builds one filter record as the Describe operations take it. The value is wrapped in a list even
// though it is single, because a filter may carry several values; that is why the keys below end
// in Value.1 and not in plain Value.
Json filter(const std::string& name, const std::string& value) {
  return Json{{"Name", name}, {"Values", Json::array({value})}};
}

// Covers the rules of EC2 flattening through real requests. A list becomes numbered keys counted
// from 1, with the singular wire name of the member: NatGatewayIds holding nat-1 and nat-2 gives
// NatGatewayId.1 and NatGatewayId.2. Nested records join their names with dots, so the first tag
// of the first tag specification gives TagSpecification.1.Tag.1.Key. Numbers are sent as decimal
// text and booleans as true or false. Rows built with the query builder and the filter helpers
// show that these yield the same wire keys as records written by hand.
std::vector<Case> ec2Cases() {
  // In these brace lists a pair that starts with a string is a member of an object, and one
  // further brace level around an object makes a list of it; dropping a level changes the shape of
  // the request. DescribeNatGateways takes its filters under Filter while DescribeSubnets and
  // DescribeRouteTables take Filters, yet the wire name is Filter in both. An empty list adds no
  // key here: SubnetIds disappears, and a tag specification with empty Tags keeps just its
  // ResourceType.
  return {
      {"DescribeVpcsById", "DescribeVpcs", {{"VpcIds", {"vpc-1"}}}, {{"VpcId.1", "vpc-1"}}},
      {"DescribeNatGatewaysFilters", "DescribeNatGateways",
       {{"Filter", {filter("vpc-id", "vpc-1"), filter("state", "available"), filter("tag:Env", "prod")}}},
       {{"Filter.1.Name", "vpc-id"}, {"Filter.1.Value.1", "vpc-1"}, {"Filter.2.Name", "state"},
        {"Filter.2.Value.1", "available"}, {"Filter.3.Name", "tag:Env"}, {"Filter.3.Value.1", "prod"}}},
      {"DescribeNatGatewaysByIdWithPaging", "DescribeNatGateways",
       {{"NatGatewayIds", {"nat-1", "nat-2"}}, {"MaxResults", 5}, {"DryRun", false}},
       {{"NatGatewayId.1", "nat-1"}, {"NatGatewayId.2", "nat-2"}, {"MaxResults", "5"}, {"DryRun", "false"}}},
      {"DescribeNatGatewaysFromTheQueryBuilder", "DescribeNatGateways",
       NatGatewayQuery().vpc("vpc-1").states({"pending", "available"}).subnet("subnet-1").tag("Env", "prod").params(),
       {{"Filter.1.Name", "vpc-id"}, {"Filter.1.Value.1", "vpc-1"}, {"Filter.2.Name", "state"},
        {"Filter.2.Value.1", "pending"}, {"Filter.2.Value.2", "available"}, {"Filter.3.Name", "subnet-id"},
        {"Filter.3.Value.1", "subnet-1"}, {"Filter.4.Name", "tag:Env"}, {"Filter.4.Value.1", "prod"}}},
      {"DescribeNatGatewaysByIdFromTheQueryBuilder", "DescribeNatGateways",
       NatGatewayQuery().ids({"nat-1"}).params(), {{"NatGatewayId.1", "nat-1"}}},
      {"DescribeSubnetsEmptyListSendsNothing", "DescribeSubnets", {{"SubnetIds", Json::array()}}, {}},
      {"DescribeSubnetsByVpc", "DescribeSubnets", {{"Filters", {filter("vpc-id", "vpc-1")}}},
       {{"Filter.1.Name", "vpc-id"}, {"Filter.1.Value.1", "vpc-1"}}},
      {"DescribeSubnetsOfTheVpcFromTheFilterHelper", "DescribeSubnets", inVpc("vpc-1"),
       {{"Filter.1.Name", "vpc-id"}, {"Filter.1.Value.1", "vpc-1"}}},
      {"DescribeRouteTablesByOneFilterFromTheFilterHelper", "DescribeRouteTables",
       oneFilter("route-table-id", "rtb-1"), {{"Filter.1.Name", "route-table-id"}, {"Filter.1.Value.1", "rtb-1"}}},
      {"DescribeRouteTablesByIdAndFilter", "DescribeRouteTables",
       {{"RouteTableIds", {"rtb-1"}}, {"Filters", {filter("vpc-id", "vpc-1")}}},
       {{"RouteTableId.1", "rtb-1"}, {"Filter.1.Name", "vpc-id"}, {"Filter.1.Value.1", "vpc-1"}}},
      {"CreateNatGatewayWithTags", "CreateNatGateway",
       {{"SubnetId", "subnet-1"},
        {"AllocationId", "eipalloc-1"},
        {"TagSpecifications", {{{"ResourceType", "natgateway"}, {"Tags", {{{"Key", "Name"}, {"Value", "temp-gw1"}}}}}}}},
       {{"SubnetId", "subnet-1"}, {"AllocationId", "eipalloc-1"}, {"TagSpecification.1.ResourceType", "natgateway"},
        {"TagSpecification.1.Tag.1.Key", "Name"}, {"TagSpecification.1.Tag.1.Value", "temp-gw1"}}},
      {"DeleteNatGateway", "DeleteNatGateway", {{"NatGatewayId", "nat-1"}}, {{"NatGatewayId", "nat-1"}}},
      {"CreateRouteToNatGateway", "CreateRoute",
       {{"DestinationCidrBlock", "0.0.0.0/0"}, {"NatGatewayId", "nat-1"}, {"RouteTableId", "rtb-1"}},
       {{"DestinationCidrBlock", "0.0.0.0/0"}, {"NatGatewayId", "nat-1"}, {"RouteTableId", "rtb-1"}}},
      {"CreateRouteOtherTargets", "CreateRoute",
       {{"RouteTableId", "rtb-1"}, {"DestinationIpv6CidrBlock", "::/0"}, {"EgressOnlyInternetGatewayId", "eigw-1"},
        {"DestinationPrefixListId", "pl-1"}, {"VpcEndpointId", "vpce-1"}, {"LocalGatewayId", "lgw-1"}},
       {{"RouteTableId", "rtb-1"}, {"DestinationIpv6CidrBlock", "::/0"}, {"EgressOnlyInternetGatewayId", "eigw-1"},
        {"DestinationPrefixListId", "pl-1"}, {"VpcEndpointId", "vpce-1"}, {"LocalGatewayId", "lgw-1"}}},
      {"ReplaceRoute", "ReplaceRoute",
       {{"DestinationCidrBlock", "10.0.0.0/8"}, {"NatGatewayId", "nat-2"}, {"RouteTableId", "rtb-1"}},
       {{"DestinationCidrBlock", "10.0.0.0/8"}, {"NatGatewayId", "nat-2"}, {"RouteTableId", "rtb-1"}}},
      {"DeleteRoute", "DeleteRoute", {{"DestinationCidrBlock", "0.0.0.0/0"}, {"RouteTableId", "rtb-1"}},
       {{"DestinationCidrBlock", "0.0.0.0/0"}, {"RouteTableId", "rtb-1"}}},
      {"CreateRouteTableWithEmptyTags", "CreateRouteTable",
       {{"VpcId", "vpc-1"}, {"TagSpecifications", {{{"ResourceType", "route-table"}, {"Tags", Json::array()}}}}},
       {{"VpcId", "vpc-1"}, {"TagSpecification.1.ResourceType", "route-table"}}},
      {"DeleteRouteTable", "DeleteRouteTable", {{"RouteTableId", "rtb-1"}}, {{"RouteTableId", "rtb-1"}}},
      {"AssociateRouteTable", "AssociateRouteTable", {{"RouteTableId", "rtb-1"}, {"SubnetId", "subnet-1"}},
       {{"RouteTableId", "rtb-1"}, {"SubnetId", "subnet-1"}}},
      {"ReplaceRouteTableAssociation", "ReplaceRouteTableAssociation",
       {{"AssociationId", "rtbassoc-1"}, {"RouteTableId", "rtb-2"}},
       {{"AssociationId", "rtbassoc-1"}, {"RouteTableId", "rtb-2"}}},
      {"DisassociateRouteTable", "DisassociateRouteTable", {{"AssociationId", "rtbassoc-1"}},
       {{"AssociationId", "rtbassoc-1"}}},
      {"CreateTags", "CreateTags",
       {{"Resources", {"rtb-1", "rtb-2"}}, {"Tags", {{{"Key", "tessaro"}, {"Value", "backup"}}}}},
       {{"ResourceId.1", "rtb-1"}, {"ResourceId.2", "rtb-2"}, {"Tag.1.Key", "tessaro"}, {"Tag.1.Value", "backup"}}},
      {"DescribeAddressesByAllocationAndIp", "DescribeAddresses",
       {{"AllocationIds", {"eipalloc-1"}}, {"PublicIps", {"203.0.113.10", "198.51.100.7"}}},
       {{"AllocationId.1", "eipalloc-1"}, {"PublicIp.1", "203.0.113.10"}, {"PublicIp.2", "198.51.100.7"}}},
      {"AllocateAddressWithoutParameters", "AllocateAddress", Json::object(), {}},
      {"DescribeAccountAttributes", "DescribeAccountAttributes", {{"AttributeNames", {"vpc-max-elastic-ips"}}},
       {{"AttributeName.1", "vpc-max-elastic-ips"}}},
      {"EnableVgwRoutePropagation", "EnableVgwRoutePropagation", {{"GatewayId", "vgw-1"}, {"RouteTableId", "rtb-1"}},
       {{"GatewayId", "vgw-1"}, {"RouteTableId", "rtb-1"}}},
      {"DisableVgwRoutePropagation", "DisableVgwRoutePropagation",
       {{"GatewayId", "vgw-1"}, {"RouteTableId", "rtb-1"}}, {{"GatewayId", "vgw-1"}, {"RouteTableId", "rtb-1"}}},
      {"DescribeVpcEndpointsWithoutParameters", "DescribeVpcEndpoints", Json::object(), {}},
      {"ModifyVpcEndpoint", "ModifyVpcEndpoint",
       {{"VpcEndpointId", "vpce-1"}, {"AddRouteTableIds", {"rtb-1"}}, {"RemoveRouteTableIds", {"rtb-2"}},
        {"ResetPolicy", true}},
       {{"VpcEndpointId", "vpce-1"}, {"AddRouteTableId.1", "rtb-1"}, {"RemoveRouteTableId.1", "rtb-2"},
        {"ResetPolicy", "true"}}},
  };
}

// Calls the serializer directly, with no client or caller in between, so a failure points at the
// model or at the flattening. The operation is looked up by its name in the EC2 model, which
// supplies the wire names of the members.
TEST(Ec2Serialize, OperationsAsCallersSendThem) {
  for (const Case& c : ec2Cases()) {
    SCOPED_TRACE(c.name);
    const ServiceModel& m = ec2Model();
    // The whole parameter set is compared, so a key too many fails the row just as a missing or
    // misspelt one does.
    EXPECT_EQ(serializeRequest(m, m.operation(c.operation), c.params), c.expected);
  }
}

// CloudWatch flattens differently from EC2: a list keeps its own name and puts the word member
// before the index, as in Statistics.member.1, where EC2 would write a singular name followed
// directly by the number. The same serializer handles both, steered by the service model it is
// given.
TEST(CloudWatchSerialize, GetMetricStatisticsAsSizingSendsIt) {
  const ServiceModel& m = cloudWatchModel();
  // The two times are written in different forms on purpose of the check: StartTime is already in
  // the wire form, while EndTime has a space between date and time, a fraction and a numeric
  // offset.
  const Json params = {{"Namespace", "AWS/NATGateway"},
                       {"MetricName", "BytesInFromSource"},
                       {"Dimensions", {{{"Name", "NatGatewayId"}, {"Value", "nat-1"}}}},
                       {"StartTime", "2024-03-01T10:00:00Z"},
                       {"EndTime", "2024-03-02 10:00:00.000500+00:00"},
                       {"Period", 86400},
                       {"Statistics", {"Sum"}}};
  // StartTime passes through unchanged. In EndTime the space becomes T and the +00:00 becomes Z,
  // while the fraction keeps its six digits, .000500, including the trailing zeros.
  const QueryParams expected = {{"Namespace", "AWS/NATGateway"},
                                {"MetricName", "BytesInFromSource"},
                                {"Dimensions.member.1.Name", "NatGatewayId"},
                                {"Dimensions.member.1.Value", "nat-1"},
                                {"StartTime", "2024-03-01T10:00:00Z"},
                                {"EndTime", "2024-03-02T10:00:00.000500Z"},
                                {"Period", "86400"},
                                {"Statistics.member.1", "Sum"}};
  EXPECT_EQ(serializeRequest(m, m.operation("GetMetricStatistics"), params), expected);
}

TEST(CloudWatchSerialize, EmptyListAndOtherTimeForms) {
  // The query protocol sends an empty list as an empty value; a number is
  // seconds since 1970; an offset is turned into UTC.
  const ServiceModel& m = cloudWatchModel();
  // Each value here takes another route through the serializer: a list with nothing in it, a time
  // given as a number, and a time whose offset is not zero.
  const Json params = {{"Namespace", "n"},        {"MetricName", "m"},
                       {"Dimensions", Json::array()}, {"StartTime", 0},
                       {"EndTime", "2024-03-01T00:00:00+02:00"}, {"Period", 60}};
  // Dimensions stays in the request as a key without a value, where the EC2 model would leave it
  // out. Midnight on 1 March at +02:00 is 22:00 UTC of the day before, and 2024 is a leap year, so
  // the date becomes 29 February. A time without a fraction gets none added.
  const QueryParams expected = {{"Namespace", "n"},
                                {"MetricName", "m"},
                                {"Dimensions", ""},
                                {"StartTime", "1970-01-01T00:00:00Z"},
                                {"EndTime", "2024-02-29T22:00:00Z"},
                                {"Period", "60"}};
  EXPECT_EQ(serializeRequest(m, m.operation("GetMetricStatistics"), params), expected);
}

// Callers that hold a clock time rather than text convert it with timeParam first. The result is
// in the form the serializer writes for times with a fraction.
TEST(CloudWatchSerialize, TimeParamFromClock) {
  using namespace std::chrono;
  // The 250 milliseconds must come out as .250000, since the fraction is written in microseconds
  // with six digits.
  const auto t = sys_days{year{2024} / 3 / 1} + hours{10} + milliseconds{250};
  EXPECT_EQ(CloudWatchClient::timeParam(t), "2024-03-01T10:00:00.250000Z");
}

// A request that must be refused, with the complete error text. The text is compared exactly, so
// the wording, the order of the member names and the line breaks are part of what is fixed here.
struct BadCase {
  const char* name;
  const char* operation;
  Json params;
  std::string message;
};

// Goes through Ec2Client instead of the bare serializer, because the point is also that validation
// comes before the caller is reached.
TEST(Ec2Serialize, BadParametersAreRefusedBeforeSending) {
  // Problems are gathered and reported together: WrongTypes has two wrong members and gets one
  // error with a line for each. An unknown member is answered with the names the operation does
  // accept. Paths in these messages count list items from 0, as in Filters[0].Values[0], unlike
  // the wire keys, which count from 1. NotARecord covers params that are not an object at all,
  // reported under the name input.
  const std::vector<BadCase> cases = {
      {"MissingRequired", "CreateRoute", {{"DestinationCidrBlock", "0.0.0.0/0"}},
       "Parameter validation failed:\nMissing required parameter in input: \"RouteTableId\""},
      // A saved route record still holding a describe-only member.
      {"UnknownMember", "CreateRoute",
       {{"RouteTableId", "rtb-1"}, {"DestinationCidrBlock", "10.0.0.0/8"}, {"InstanceOwnerId", "1234"}},
       "Parameter validation failed:\nUnknown parameter in input: \"InstanceOwnerId\", must be one of: "
       "DestinationCidrBlock, DestinationIpv6CidrBlock, DestinationPrefixListId, DryRun, VpcEndpointId, "
       "EgressOnlyInternetGatewayId, GatewayId, InstanceId, NatGatewayId, TransitGatewayId, LocalGatewayId, "
       "CarrierGatewayId, NetworkInterfaceId, RouteTableId, VpcPeeringConnectionId, CoreNetworkArn"},
      {"FiltersOnNatGatewaysIsCalledFilter", "DescribeNatGateways", {{"Filters", Json::array()}},
       "Parameter validation failed:\nUnknown parameter in input: \"Filters\", must be one of: DryRun, Filter, "
       "MaxResults, NatGatewayIds, NextToken"},
      {"WrongTypes", "DescribeRouteTables", {{"RouteTableIds", "rtb-1"}, {"MaxResults", "5"}},
       "Parameter validation failed:\n"
       "Invalid type for parameter RouteTableIds, value: rtb-1, type: <class 'str'>, valid types: <class "
       "'list'>, <class 'tuple'>\n"
       "Invalid type for parameter MaxResults, value: 5, type: <class 'str'>, valid types: <class 'int'>"},
      {"NestedWrongType", "DescribeSubnets", {{"Filters", {{{"Values", {1}}}}}},
       "Parameter validation failed:\n"
       "Invalid type for parameter Filters[0].Values[0], value: 1, type: <class 'int'>, valid types: <class "
       "'str'>"},
      {"NotARecord", "DescribeVpcs", Json::array(),
       "Parameter validation failed:\nInvalid type for parameter input, value: [], type: <class 'list'>, valid types: "
       "<class 'dict'>"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The plain pointer is kept to read the recorded calls later, since the client takes the
    // caller through its base type. Ownership goes to the shared pointer on the next line, so the
    // plain one may be used within this pass of the loop and must not be deleted.
    RecordedQueryCaller* raw = new RecordedQueryCaller();
    std::shared_ptr<QueryCaller> caller(raw);
    Ec2Client ec2(caller);
    try {
      ec2.call(c.operation, c.params);
      // Reached when the bad request was accepted. This records a failure without leaving the
      // test, so the remaining rows still run.
      ADD_FAILURE() << "no error";
    } catch (const ParamValidationError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // No reply was scripted either; the refusal has to happen without a single request being
    // handed over.
    EXPECT_TRUE(raw->calls().empty());
  }
}

// Follows two requests through the client to the caller and reads back what the caller was told.
// The replies are queued before the calls, in the order in which the calls will use them.
TEST(Ec2Client, SendsOperationAndIdempotenceThroughTheCaller) {
  auto caller = std::make_shared<RecordedQueryCaller>();
  caller->answer("<DeleteRouteResponse><requestId>r1</requestId><return>true</return></DeleteRouteResponse>");
  caller->answer("<DescribeAddressesResponse><requestId>r2</requestId><addressesSet/></DescribeAddressesResponse>");
  Ec2Client ec2(caller);
  ec2.deleteRoute({{"DestinationCidrBlock", "0.0.0.0/0"}, {"RouteTableId", "rtb-1"}});
  ec2.describeAddresses();
  // Stops the test if the count is off, because the checks below index into the recorded calls.
  ASSERT_EQ(caller->calls().size(), 2u);
  EXPECT_EQ(caller->calls()[0].action, "DeleteRoute");
  // The idempotence mark comes with the operation and is not an argument of the call: a deletion
  // is marked as not repeatable, a description as repeatable. The layers below decide on resending
  // by this mark.
  EXPECT_FALSE(caller->calls()[0].idempotent);
  EXPECT_EQ(caller->calls()[1].action, "DescribeAddresses");
  EXPECT_TRUE(caller->calls()[1].idempotent);
  EXPECT_TRUE(caller->calls()[1].params.empty());
}

// Pins the model data that other code relies on by value. A change to an API version or a signing
// name alters requests on the wire, so it should show up here first.
TEST(QueryModels, ServiceMetadataAndWaiters) {
  EXPECT_EQ(ec2Model().apiVersion, "2016-11-15");
  EXPECT_EQ(ec2Model().signingName, "ec2");
  EXPECT_EQ(cloudWatchModel().apiVersion, "2010-08-01");
  EXPECT_EQ(cloudWatchModel().signingName, "monitoring");
  // The key by which CloudWatch is chosen differs from the name it signs with, monitoring; the two
  // must not be swapped.
  EXPECT_EQ(cloudWatchModel().key, "cloudwatch");
  EXPECT_EQ(cloudWatchModel().protocol, "query");
  // Both waiters poll the same operation and differ in what they accept. With 40 attempts and a
  // pause of 15 seconds between them, a waiter gives up after 39 pauses, which is 585 seconds plus
  // the time of the requests.
  for (const char* name : {"NatGatewayAvailable", "NatGatewayDeleted"}) {
    const WaiterModel& w = ec2Model().waiter(name);
    EXPECT_EQ(w.operation, "DescribeNatGateways");
    EXPECT_EQ(w.delaySeconds, 15);
    EXPECT_EQ(w.maxAttempts, 40);
  }
  // Paging is optional in the model. An operation without it has to be recognised by the empty
  // value before the paging data is read, as the next line does for an operation that has it.
  EXPECT_FALSE(ec2Model().operation("DescribeAddresses").paging.has_value());
  EXPECT_EQ(ec2Model().operation("DescribeRouteTables").paging->resultKey, "RouteTables");
  // Looking up an operation the model does not list throws instead of returning an empty
  // description.
  EXPECT_THROW(ec2Model().operation("RunInstances"), ValueError);
}

}  // namespace
}  // namespace corvane::aws
