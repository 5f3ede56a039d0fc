// The route-table collection and the AZ groups with their clones.
#include <gtest/gtest.h>

#include "fakes/s3mem/log_capture.hpp"
#include "lib/kettlewyn_az_affinity/lindquell.hpp"
#include "lib/kettlewyn_az_affinity/tamborel.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"
#include "test_records.hpp"

namespace corvane::lib::kettlewyn_az_affinity {
namespace {

using Json = nlohmann::ordered_json;
using test_records::tag;
using test_records::tagList;

std::shared_ptr<RouteTable> natTable(const std::string& id, const std::string& name,
                                     std::vector<std::pair<std::string, std::string>> subnets) {
  auto t = std::make_shared<RouteTable>(id, tagList(tag("Name", name), tag("env", "p")), false);
  t->add(std::make_shared<Route>(
      Json{{"DestinationCidrBlock", "0.0.0.0/0"}, {"Origin", "CreateRoute"}, {"State", "active"}}, "nat-1"));
  auto infos = std::make_shared<SubnetAzInfos>();
  for (const auto& [sid, az] : subnets) infos->emplace_back(sid, "10.0.0.0/24", az);
  t->setSubnetAzInfos(infos);
  return t;
}

TEST(RouteTables, OrderReplaceInPlaceAndLookups) {
  RouteTables rtbs("vpc-1");
  // In an empty collection the single values are unset, while the list getters give an empty array
  // and not null.
  EXPECT_FALSE(rtbs.getMainRouteTable());
  EXPECT_FALSE(rtbs.getTgwId());
  EXPECT_EQ(rtbs.getTgwList(), Json::array());
  EXPECT_EQ(rtbs.getFilterCidrs(), Json::array());
  EXPECT_EQ(rtbs.getExpectedCidrs(), Json::array());
  auto a1 = std::make_shared<RouteTable>("A", Json::array());
  auto b = std::make_shared<RouteTable>("B", Json::array());
  auto a2 = std::make_shared<RouteTable>("A", Json::array());
  rtbs.add(a1);
  rtbs.add(b);
  rtbs.add(a2);
  std::vector<std::pair<std::string, RouteTable*>> walk;
  for (const auto& [id, t] : rtbs.rTables) walk.emplace_back(id, t.get());
  // The pointers are compared, not just the ids: adding "A" a second time puts a2 in the first
  // slot, so the walk is A, B and a1 is gone from it.
  EXPECT_EQ(walk, (std::vector<std::pair<std::string, RouteTable*>>{{"A", a2.get()}, {"B", b.get()}}));
  EXPECT_EQ(rtbs.get("A"), a2);
  EXPECT_EQ(rtbs.get("C"), nullptr);
  // An absent id is answered like an unknown one, with a null pointer and no exception.
  EXPECT_EQ(rtbs.get(std::nullopt), nullptr);
  // Shared, not copied: a change through get() shows on the next walk.
  rtbs.get("B")->rtb_clones.push_back("k");
  EXPECT_EQ(rtbs.rTables.begin()[1].second->rtb_clones, std::vector<std::string>{"k"});

  // A null list is read back as an empty array, so callers can iterate over the result either way.
  rtbs.setTgwList(nullptr);
  EXPECT_EQ(rtbs.getTgwList(), Json::array());
}

TEST(RouteTables, SubnetResolvesToExplicitThenMainTable) {
  RouteTables rtbs("vpc-1");
  rtbs.addSubnetRtbAssociation("s1", "rtb-x");  // a table the collection does not hold
  EXPECT_EQ(rtbs.getRtbIdFromAssociation("s1"), "rtb-x");
  // With no association and no main table yet, there is nothing to fall back to.
  EXPECT_FALSE(rtbs.getRtbIdFromAssociation("s2"));
  rtbs.setMainRouteTable("rtb-m1");
  // The last call wins, for the main table here and for the association of s1 below.
  rtbs.setMainRouteTable("rtb-m2");
  EXPECT_EQ(rtbs.getRtbIdFromAssociation("s2"), "rtb-m2");
  rtbs.addSubnetRtbAssociation("s1", "rtb-y");
  EXPECT_EQ(rtbs.getRtbIdFromAssociation("s1"), "rtb-y");
}

class AzGroupTest : public ::testing::Test {
 protected:
  // The AZ groups live in process-wide state, so it is reset on both sides of each test; otherwise
  // the groups of one test would be found by the next.
  void SetUp() override {
    resetProcessState();
    logs_.start();
  }
  void TearDown() override {
    logs_.stop();
    resetProcessState();
  }
  corvane::testing::LogCapture logs_;
};

TEST_F(AzGroupTest, OneGroupPerAzAndNatTable) {
  RouteTables rtbs("vpc-1");
  auto nat = natTable("rtb-n", "private", {{"s1", "us-east-1a"}, {"s2", "us-east-1b"}, {"s3", "us-east-1a"}});
  // Marked main so that the clone's "False" further down differs from its source's "True".
  nat->setMain(true);
  // This table has a subnet but no NAT route, and noSubnets has a NAT route but no subnet. Each
  // misses one of the two things a group needs, so neither gets one.
  auto plain = std::make_shared<RouteTable>("rtb-p", Json::array(), false);
  plain->setSubnetAzInfos(std::make_shared<SubnetAzInfos>(SubnetAzInfos{vosparin("s9", "x", "us-east-1a")}));
  auto noSubnets = natTable("rtb-e", "empty", {});
  auto other = natTable("rtb-o", "other", {{"s4", "us-east-1a"}});
  rtbs.add(nat);
  rtbs.add(plain);
  rtbs.add(noSubnets);
  rtbs.add(other);

  RouteTableAzManager::createRtbAzGroup(rtbs);
  // Held by reference, so the checks after the second pass and after more subnets are added look
  // at the live groups.
  auto& groups = RouteTableAzManager::getRtbAzGroup();
  std::vector<std::string> keys;
  for (const auto& [k, g] : groups) keys.push_back(k);
  // Groups come in table order and, within a table, in the order each AZ first appears: s1 opens
  // us-east-1a, s2 opens us-east-1b, and s3 joins the group s1 opened.
  EXPECT_EQ(keys, (std::vector<std::string>{"us-east-1a:rtb-n", "us-east-1b:rtb-n", "us-east-1a:rtb-o"}));
  EXPECT_EQ(nat->rtb_clones, (std::vector<std::string>{"us-east-1a:rtb-n", "us-east-1b:rtb-n"}));
  EXPECT_TRUE(plain->rtb_clones.empty());
  EXPECT_TRUE(noSubnets->rtb_clones.empty());
  EXPECT_EQ(groups.find("us-east-1a:rtb-n")->getSubnetIds(), (std::vector<std::string>{"s1", "s3"}));
  EXPECT_EQ(groups.find("us-east-1b:rtb-n")->getSubnetIds(), std::vector<std::string>{"s2"});

  const auto cloneB = groups.find("us-east-1b:rtb-n")->getRouteTable();
  // The name is "tessaro-", the source name, then a dash and the AZ's last letter in upper case:
  // us-east-1b gives B.
  EXPECT_EQ(cloneB->getName(), "tessaro-private-B");
  EXPECT_EQ(cloneB->main, "False");
  EXPECT_EQ(cloneB->az, "us-east-1b");
  // The clone keeps the source's id; its name, its AZ and the group key tell it apart.
  EXPECT_EQ(cloneB->id, "rtb-n");
  EXPECT_EQ(cloneB->tags, tagList(tag("Name", "tessaro-private-B"), tag("env", "p")));
  EXPECT_EQ(cloneB->routes.size(), 1u);
  // Different pointers: the clone has its own Route objects, so changing one leaves the source's
  // route alone.
  EXPECT_NE(cloneB->routes[0].second, nat->routes[0].second);
  EXPECT_EQ(groups.find("us-east-1a:rtb-n")->getRouteTable()->getName(), "tessaro-private-A");
  // The source stays as it was.
  EXPECT_EQ(nat->getName(), "private");
  EXPECT_EQ(nat->main, "True");
  EXPECT_FALSE(nat->az);

  // A second pass only adds subnet ids.
  RouteTableAzManager::createRtbAzGroup(rtbs);
  EXPECT_EQ(groups.size(), 3u);
  EXPECT_EQ(nat->rtb_clones.size(), 2u);
  // Subnet ids are appended without a check for duplicates, so s1 and s3 are listed twice after
  // two passes.
  EXPECT_EQ(groups.find("us-east-1a:rtb-n")->getSubnetIds(), (std::vector<std::string>{"s1", "s3", "s1", "s3"}));
  EXPECT_EQ(groups.find("us-east-1a:rtb-n")->getRouteTable()->getName(), "tessaro-private-A");
  EXPECT_TRUE(logs_.messages().empty());

  resetProcessState();
  EXPECT_TRUE(RouteTableAzManager::getRtbAzGroup().empty());
}

TEST_F(AzGroupTest, GroupWithoutSubnetInfoIsAnUnchangedCopy) {
  auto t = natTable("rtb-n", "", {});
  t->setMain(true);
  // Without subnet info the key is the bare table id, and the steps that rename the copy, set its
  // AZ and clear its main flag do not happen.
  RouteTableAzManager::addRtbAzGroup(nullptr, t);
  const auto g = RouteTableAzManager::getRtbAzGroup().find("rtb-n");
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->getSubnetIds().empty());
  EXPECT_EQ(g->getRouteTable()->main, "True");
  EXPECT_EQ(g->getRouteTable()->getName(), "");
  EXPECT_FALSE(g->getRouteTable()->az);
  EXPECT_EQ(t->rtb_clones, std::vector<std::string>{"rtb-n"});

  vosparin info("s1", "x", "us-west-2-lax-1a");
  RouteTableAzManager::addRtbAzGroup(&info, t);
  EXPECT_EQ(RouteTableAzManager::getRtbAzGroup().find("us-west-2-lax-1a:rtb-n")->getRouteTable()->getName(),
            "tessaro--A");  // an empty Name still gets prefix and suffix
  // A null info is accepted when the group is made, but not when a subnet is added to it.
  EXPECT_THROW(g->addSubnet(nullptr), TypeError);
}

TEST_F(AzGroupTest, CloneNameLimitIs256Characters) {
  // "tessaro-" + name + "-A": 10 characters around the name; "é" is one
  // character of two bytes.
  const std::string fits = std::string(245, 'n') + "é";
  // The name has 245 + 1 = 246 characters, so the clone's has exactly 256, yet 257 bytes. A limit
  // counted in bytes would refuse it.
  auto ok = natTable("rtb-ok", fits, {{"s1", "us-east-1a"}});
  RouteTables rtbs("vpc-1");
  rtbs.add(ok);
  RouteTableAzManager::createRtbAzGroup(rtbs);
  EXPECT_EQ(RouteTableAzManager::getRtbAzGroup().find("us-east-1a:rtb-ok")->getRouteTable()->getName(),
            "tessaro-" + fits + "-A");

  // One character too many: 247 + 10 = 257.
  const std::string tooLong = std::string(247, 'n');
  auto bad = natTable("rtb-bad", tooLong, {{"s1", "us-east-1a"}});
  try {
    vosparin info("s1", "x", "us-east-1a");
    // A name over the limit ends the process with status 1 instead of returning an error, so the
    // next line is reached only if the check did not fire.
    RouteTableAzManager::addRtbAzGroup(&info, bad);
    ADD_FAILURE() << "no stop";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  const auto records = logs_.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].logger, "corvane.lib.kettlewyn_az_affinity.tamborel");
  EXPECT_EQ(records[0].level, 40);
  EXPECT_EQ(records[0].message, "**Error** route table name tessaro-" + tooLong + "-A exceeds 256 character");
  // The stop comes before the group key is noted on the source, which therefore lists no clone.
  EXPECT_TRUE(bad->rtb_clones.empty());
}

}  // namespace
}  // namespace corvane::lib::kettlewyn_az_affinity
