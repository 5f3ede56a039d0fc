// Dictionary and HCL forms of routes, route tables, collections and AZ
// groups, against golden files.
#include <gtest/gtest.h>

#include <sstream>

#include "golden.hpp"
#include "lib/kettlewyn_az_affinity/lindquell.hpp"
#include "lib/kettlewyn_az_affinity/mabrenth.hpp"
#include "lib/kettlewyn_az_affinity/tamborel.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"
#include "platform/text/json_text.hpp"
#include "test_records.hpp"

namespace corvane::lib::kettlewyn_az_affinity {
namespace {

using Json = nlohmann::ordered_json;
using corvane::testing::expectGolden;

using test_records::tag;

// Renders routes, tables, collections and AZ groups as JSON dictionaries and as HCL, and compares
// the text with golden files or literals. The sample table supplies the usual input: three routes
// with an IPv4, a prefix-list and an IPv6 destination, each paired by index with its target, plus
// three tags. Collections gather such tables and skip those marked as spokes. AZ groups must first
// be created from a collection, after which RouteTableAzManager can print them by VPC id.
std::shared_ptr<RouteTable> sampleTable(const std::string& id, const std::string& name) {
  auto t = std::make_shared<RouteTable>(
      id, Json::array({tag("Name", name), tag("aws:cloudformation:stack-name", "net"), tag("env", "prod")}), false);
  const Json routes[] = {
      {{"DestinationCidrBlock", "0.0.0.0/0"}, {"Origin", "CreateRoute"}, {"State", "active"}},
      {{"DestinationPrefixListId", "pl-63a5400a"}, {"Origin", "CreateRoute"}, {"State", "active"}},
      {{"DestinationIpv6CidrBlock", "::/0"}, {"Origin", "CreateRoute"}, {"State", "active"}},
  };
  const char* targets[] = {"nat-0a1", "vpce-0b2", "eigw-0c3"};
  for (int i = 0; i < 3; ++i) t->add(std::make_shared<Route>(routes[i], targets[i]));
  return t;
}

std::string hclOf(const RouteTable& t, int ident) {
  std::ostringstream out;
  t.toHcl(out, ident);
  return out.str();
}

// The AZ groups are reached through static functions and outlast a single call, so state is reset
// around each test; AzGroupForm expects to find no group at its start.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override { resetProcessState(); }
  void TearDown() override { resetProcessState(); }
};

TEST_F(ExportTest, TableForms) {
  auto t = sampleTable("rtb-0a1", "private-a");
  // Main and ctrl_managed are both moved away from the values a new table has, "False" and true,
  // so the golden files show that the setters reach the output.
  t->setMain(true);
  t->ctrl_managed = false;
  expectGolden("table_dict.json", text::dumpJson(t->toDict(), 2) + "\n");
  EXPECT_EQ(t->routeDict(), Json({{"routes", t->toDict()["routes"]}}));
  expectGolden("table_ident2.hcl", hclOf(*t, 2));
  t->setAz("eu-west-1c");
  expectGolden("table_az_ident0.hcl", hclOf(*t, 0));
  // Calling twice gives the same text.
  EXPECT_EQ(hclOf(*t, 0), hclOf(*t, 0));
}

TEST_F(ExportTest, EmptyTableNegativeIdentAndDuplicateNames) {
  // Two tags share a key on purpose. A JSON object holds one value per key, so the dictionary ends
  // with "two", while the HCL form writes both lines in tag order.
  RouteTable t("rtb-0e", Json::array({tag("Name", "one"), tag("Name", "two")}), false);
  EXPECT_EQ(t.toDict(), Json::parse(R"({"Main":"False","ctrl_managed":true,"routes":{},"tags":{"Name":"two"}})"));
  EXPECT_EQ(t.routeDict(), Json::parse(R"({"routes":{}})"));
  // An indent of -3 prints like 0. The flag is written as the string "True" here, although the
  // dictionary carries a JSON boolean.
  EXPECT_EQ(hclOf(t, -3),
            "org_rtb-0e = {\n"
            "  Main = \"False\"\n"
            "  ctrl_managed = \"True\"\n"
            "  routes = {\n"
            "  }\n"
            "  tags = {\n"
            "    \"Name\" = \"one\"\n"
            "    \"Name\" = \"two\"\n"
            "  }\n"
            "}\n");
  // The block name gets the last character of the AZ as a suffix: "us-west-2-lax-1" gives "_1".
  // The compared start, "org_rtb-0e_1 = {", is exactly 16 characters long.
  t.setAz("us-west-2-lax-1");
  EXPECT_EQ(hclOf(t, 0).substr(0, 16), "org_rtb-0e_1 = {");
}

TEST_F(ExportTest, QuotedValuesAreEscaped) {
  // The values mix characters that end or break a quoted string (quote, backslash, newline) with
  // "${" and "%{", which open templates in HCL. A lone $ or % opens nothing and stands beside them
  // for contrast. The last tag puts a quote in the key.
  RouteTable t("rtb-0q", Json::array({tag("Name", "a\"b\\c\nd"), tag("tpl", "${var.x} %{if} $x %x"),
                                      tag("k\"ey", "v")}),
               false);
  expectGolden("escaping.hcl", hclOf(t, 0));
}

TEST_F(ExportTest, RouteWithoutIdHasNoHclBlock) {
  Route r(Json{{"DestinationCidrBlock", "0.0.0.0/0"}, {"Origin", "CreateRoute"}, {"State", "active"}}, "nat-1");
  std::ostringstream out;
  // The error must come before the first character is written, so the caller's stream is not left
  // with half a block.
  EXPECT_THROW(r.toHcl(out, 0), Error);
  EXPECT_EQ(out.str(), "");
}

TEST_F(ExportTest, CollectionFormsLeaveSpokeTablesOut) {
  RouteTables rtbs("vpc-0v");
  rtbs.add(sampleTable("rtb-0a", "a"));
  auto spoke = sampleTable("rtb-0b", "b");
  // The spoke is placed between two ordinary tables, so leaving it out must not end the walk:
  // rtb-0c still has to appear, and two of three tables remain.
  spoke->setSpokeRtb();
  rtbs.add(spoke);
  rtbs.add(sampleTable("rtb-0c", "c"));
  expectGolden("collection_dict.json", text::dumpJson(rtbs.toDict(), 2) + "\n");
  const Json routes = rtbs.routeDict()["route_tables_vpc-0v"];
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes["org_rtb-0c"], rtbs.get("rtb-0c")->routeDict());
  std::ostringstream ident0, ident4;
  rtbs.toHcl(ident0);
  rtbs.toHcl(ident4, 4);
  expectGolden("collection_ident0.hcl", ident0.str());
  expectGolden("collection_ident4.hcl", ident4.str());

  RouteTables onlySpoke("vpc-0s");
  // With nothing but a spoke table the wrapper is still printed, as an empty block or an empty
  // object under the VPC's key.
  onlySpoke.add(spoke);
  std::ostringstream empty;
  onlySpoke.toHcl(empty);
  EXPECT_EQ(empty.str(), "route_tables_vpc-0s = {\n}\n");
  EXPECT_EQ(onlySpoke.toDict(), Json::parse(R"({"route_tables_vpc-0s":{}})"));
}

TEST_F(ExportTest, AzGroupForm) {
  std::ostringstream empty;
  // Asking for a VPC that has no groups is not an error and yields an empty block.
  RouteTableAzManager::toHcl("vpc-0v", empty);
  EXPECT_EQ(empty.str(), "route_tables_vpc-0v = {\n}\n");

  RouteTables rtbs("vpc-0v");
  auto t = sampleTable("rtb-0a", "private");
  // The two subnets lie in different AZs, so the table is cloned twice. Both AZ names end in "a",
  // and as the suffix comes from that last letter in upper case, the two block names coincide.
  t->setSubnetAzInfos(std::make_shared<SubnetAzInfos>(SubnetAzInfos{
      vosparin("subnet-1", "10.0.1.0/24", "us-west-2a"), vosparin("subnet-2", "10.0.2.0/24", "us-west-2-lax-1a")}));
  rtbs.add(t);
  RouteTableAzManager::createRtbAzGroup(rtbs);
  std::ostringstream out;
  RouteTableAzManager::toHcl("vpc-0v", out, 4);
  // Both clones end in "a": two blocks named org_rtb-0a_A, in registry order.
  expectGolden("az_groups_ident4.hcl", out.str());
}

}  // namespace
}  // namespace corvane::lib::kettlewyn_az_affinity
