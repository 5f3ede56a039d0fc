// Describe calls that page follow NextToken to the last page; the Page
// variants send one request.
#include <gtest/gtest.h>

#include "fakes/recorded_query/recorded_query_caller.hpp"
#include "platform/awssdk/ec2_client.hpp"

namespace corvane::aws {
namespace {

using Json = nlohmann::ordered_json;
using testing::RecordedQueryCaller;

// Builds one page of a reply. An empty next leaves the nextToken element out, which marks the last
// page. The ids and tokens are put in unescaped, so they must not hold XML characters.
std::string routeTablesPage(const std::vector<std::string>& ids, const std::string& next, const std::string& req) {
  std::string body = "<DescribeRouteTablesResponse><requestId>" + req + "</requestId><routeTableSet>";
  for (const std::string& id : ids) body += "<item><routeTableId>" + id + "</routeTableId><routeSet/></item>";
  body += "</routeTableSet>";
  if (!next.empty()) body += "<nextToken>" + next + "</nextToken>";
  return body + "</DescribeRouteTablesResponse>";
}

// Callers give the list as "Filters"; on the wire it becomes "Filter.1.Name" and
// "Filter.1.Value.1", as the first test checks.
const Json kVpcFilter = {{"Filters", {{{"Name", "vpc-id"}, {"Values", {"vpc-1"}}}}}};

TEST(Paging, ThreePagesAreJoinedInOrder) {
  auto caller = std::make_shared<RecordedQueryCaller>();
  // The answers are used in the order they are queued, one for each request.
  caller->answer(routeTablesPage({"rtb-1", "rtb-2"}, "tok-2", "req-1"));
  caller->answer(routeTablesPage({"rtb-3"}, "tok-3", "req-2"));
  caller->answer(routeTablesPage({"rtb-4"}, "", "req-3"));
  Ec2Client ec2(caller);
  const Json all = ec2.describeRouteTables(kVpcFilter);

  std::vector<std::string> ids;
  for (const Json& t : all["RouteTables"]) ids.push_back(t["RouteTableId"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"rtb-1", "rtb-2", "rtb-3", "rtb-4"}));
  EXPECT_FALSE(all.contains("NextToken"));
  // The joined record has the metadata of the last page, not of the first.
  EXPECT_EQ(all["ResponseMetadata"]["RequestId"], "req-3");
  // The position counts because records are compared as text elsewhere, so joining pages must not
  // move the metadata away from the end.
  EXPECT_EQ(all.back(), all["ResponseMetadata"]);  // still the last member

  const QueryParams filter = {{"Filter.1.Name", "vpc-id"}, {"Filter.1.Value.1", "vpc-1"}};
  ASSERT_EQ(caller->calls().size(), 3u);
  EXPECT_EQ(caller->calls()[0].params, filter);
  // Each further request repeats the filter and adds the token of the page before. Both copies
  // start from the bare filter, so the third request carries tok-3 only and not tok-2 as well.
  QueryParams second = filter;
  second.emplace_back("NextToken", "tok-2");
  EXPECT_EQ(caller->calls()[1].params, second);
  QueryParams third = filter;
  third.emplace_back("NextToken", "tok-3");
  EXPECT_EQ(caller->calls()[2].params, third);
}

TEST(Paging, SinglePageCallKeepsTheTokenAndAsksNoFurther) {
  auto caller = std::make_shared<RecordedQueryCaller>();
  caller->answer(routeTablesPage({"rtb-1"}, "tok-2", "req-1"));
  Ec2Client ec2(caller);
  const Json page = ec2.describeRouteTablesPage(kVpcFilter);
  // The token stays in the record, so the caller can see that there is more and ask for it.
  EXPECT_EQ(page["NextToken"], "tok-2");
  EXPECT_EQ(page["RouteTables"].size(), 1u);
  EXPECT_EQ(caller->calls().size(), 1u);
}

TEST(Paging, ARepeatedTokenStopsInsteadOfLoopingForever) {
  auto caller = std::make_shared<RecordedQueryCaller>();
  caller->answer(routeTablesPage({"rtb-1"}, "tok-2", "req-1"));
  // This page answers the request for tok-2 and names tok-2 again, so following it would ask for
  // the same page without end.
  caller->answer(routeTablesPage({"rtb-2"}, "tok-2", "req-2"));
  Ec2Client ec2(caller);
  EXPECT_THROW(ec2.describeRouteTables(kVpcFilter), Error);
  // The repeat is noticed before a third request is made.
  EXPECT_EQ(caller->calls().size(), 2u);
}

TEST(Paging, EmptyFirstPageAndOtherDescribeCalls) {
  auto caller = std::make_shared<RecordedQueryCaller>();
  caller->answer("<DescribeNatGatewaysResponse><requestId>r</requestId><natGatewaySet/></DescribeNatGatewaysResponse>");
  caller->answer("<DescribeSubnetsResponse><subnetSet><item><subnetId>s-1</subnetId></item></subnetSet>"
                 "<nextToken>t</nextToken></DescribeSubnetsResponse>");
  // A last page without items adds nothing to the list: one subnet from the first page remains.
  caller->answer("<DescribeSubnetsResponse><subnetSet/></DescribeSubnetsResponse>");
  Ec2Client ec2(caller);
  EXPECT_EQ(ec2.describeNatGateways()["NatGateways"], Json::array());
  const Json subnets = ec2.describeSubnets();
  EXPECT_EQ(subnets["Subnets"].size(), 1u);
  // One request for the NAT gateways and two for the subnets.
  EXPECT_EQ(caller->calls().size(), 3u);
}

}  // namespace
}  // namespace corvane::aws
