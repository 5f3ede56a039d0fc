// Routes, subnet AZ infos and route tables: construction, classification,
// main flag, names, associations and deep copies.
#include <gtest/gtest.h>

#include "lib/kettlewyn_az_affinity/mabrenth.hpp"
#include "lib/kettlewyn_az_affinity/route.hpp"
#include "lib/kettlewyn_az_affinity/vosparin.hpp"
#include "platform/base/error.hpp"
#include "test_records.hpp"

namespace corvane::lib::kettlewyn_az_affinity {
namespace {

using Json = nlohmann::ordered_json;

using test_records::tag;
using test_records::tagList;

// Defaults to an active IPv4 default route made by CreateRoute, so that a test spells out only the
// part it is about.
std::shared_ptr<Route> route(const std::string& target, const std::string& state = "active",
                             const std::string& origin = "CreateRoute", const std::string& dest = "0.0.0.0/0") {
  return std::make_shared<Route>(Json{{"DestinationCidrBlock", dest}, {"Origin", origin}, {"State", state}}, target);
}

TEST(Route, DestinationByFirstKeyPresent) {
  struct Case {
    const char* name;
    Json record;
    const char* dest;
    const char* destKey;
  };
  const Case cases[] = {
      {"prefix list wins",
       {{"DestinationCidrBlock", "10.0.0.0/8"}, {"DestinationPrefixListId", "pl-1"}, {"Origin", "o"}, {"State", "s"}},
       "pl-1", "DestinationPrefixListId"},
      {"ipv6 before ipv4",
       {{"DestinationCidrBlock", "10.0.0.0/8"}, {"DestinationIpv6CidrBlock", "::/0"}, {"Origin", "o"}, {"State", "s"}},
       "::/0", "DestinationIpv6CidrBlock"},
      {"present but empty still wins",
       {{"DestinationCidrBlock", "10.0.0.0/8"}, {"DestinationIpv6CidrBlock", ""}, {"Origin", "o"}, {"State", "s"}},
       "", "DestinationIpv6CidrBlock"},
      {"ipv4 only", {{"DestinationCidrBlock", "10.0.0.0/8"}, {"Origin", "o"}, {"State", "blackhole"}}, "10.0.0.0/8",
       "DestinationCidrBlock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Route r(c.record, "igw-1");
    EXPECT_EQ(r.getDest(), c.dest);
    EXPECT_EQ(r.destKey, c.destKey);
    EXPECT_EQ(r.getTarget(), "igw-1");
    // A route has no id of its own until a table accepts it in add().
    EXPECT_FALSE(r.id);
  }
}

TEST(Route, FirstMissingKeyIsNamed) {
  struct Case {
    Json record;
    const char* key;
  };
  // The keys are needed in the order Origin, destination, State, and the first one missing is
  // reported, in single quotes. A record with no destination at all names DestinationCidrBlock,
  // the last of the three alternatives to be tried.
  const Case cases[] = {
      {{{"State", "active"}}, "'Origin'"},
      {Json::object(), "'Origin'"},
      {{{"Origin", "o"}, {"State", "active"}}, "'DestinationCidrBlock'"},
      {{{"Origin", "o"}, {"DestinationCidrBlock", "10.0.0.0/8"}}, "'State'"},
  };
  for (const auto& c : cases) {
    try {
      Route(c.record, "x");
      ADD_FAILURE() << c.record.dump();
    } catch (const KeyError& e) {
      EXPECT_STREQ(e.what(), c.key);
    }
  }
}

TEST(Route, CreateRouteFieldsByDestinationKindAndTarget) {
  struct Case {
    Json record;
    const char* target;
    Json fields;
  };
  const Json v4 = {{"DestinationCidrBlock", "0.0.0.0/0"}, {"Origin", "o"}, {"State", "active"}};
  const Json v6 = {{"DestinationIpv6CidrBlock", "::/0"}, {"Origin", "o"}, {"State", "active"}};
  const Json pl = {{"DestinationPrefixListId", "pl-1"}, {"Origin", "o"}, {"State", "active"}};
  // The destination keeps the key it came under, and the target's id prefix picks the target
  // field. igw- and vgw- share GatewayId, while eigw-, lgw- and cagw- have fields of their own.
  // Prefixes are case-sensitive: "Igw-1" matches none, and the result simply has no target field.
  const Case cases[] = {
      {v4, "igw-1", {{"DestinationCidrBlock", "0.0.0.0/0"}, {"RouteTableId", "rtb-n"}, {"GatewayId", "igw-1"}}},
      {v6, "eigw-1", {{"DestinationIpv6CidrBlock", "::/0"}, {"RouteTableId", "rtb-n"}, {"EgressOnlyInternetGatewayId", "eigw-1"}}},
      {pl, "vpce-1", {{"DestinationPrefixListId", "pl-1"}, {"RouteTableId", "rtb-n"}, {"VpcEndpointId", "vpce-1"}}},
      {v4, "i-1", {{"DestinationCidrBlock", "0.0.0.0/0"}, {"RouteTableId", "rtb-n"}, {"InstanceId", "i-1"}}},
      {v4, "nat-1", {{"DestinationCidrBlock", "0.0.0.0/0"}, {"RouteTableId", "rtb-n"}, {"NatGatewayId", "nat-1"}}},
      {v4, "eni-1", {{"DestinationCidrBlock", "0.0.0.0/0"}, {"RouteTableId", "rtb-n"}, {"NetworkInterfaceId", "eni-1"}}},
      {v4, "pcx-1", {{"DestinationCidrBlock", "0.0.0.0/0"}, {"RouteTableId", "rtb-n"}, {"VpcPeeringConnectionId", "pcx-1"}}},
      {v4, "lgw-1", {{"DestinationCidrBlock", "0.0.0.0/0"}, {"RouteTableId", "rtb-n"}, {"LocalGatewayId", "lgw-1"}}},
      {v4, "tgw-1", {{"DestinationCidrBlock", "0.0.0.0/0"}, {"RouteTableId", "rtb-n"}, {"TransitGatewayId", "tgw-1"}}},
      {v4, "vgw-1", {{"DestinationCidrBlock", "0.0.0.0/0"}, {"RouteTableId", "rtb-n"}, {"GatewayId", "vgw-1"}}},
      {v4, "cagw-1", {{"DestinationCidrBlock", "0.0.0.0/0"}, {"RouteTableId", "rtb-n"}, {"CarrierGatewayId", "cagw-1"}}},
      {v4, "Igw-1", {{"DestinationCidrBlock", "0.0.0.0/0"}, {"RouteTableId", "rtb-n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Objects of ordered_json are equal only when their keys are in the same order, so this checks
    // the field order too: destination, table id, target.
    EXPECT_EQ(createRouteFields(Route(c.record, c.target), "rtb-n"), c.fields);
  }
}

TEST(Vosparin, TextArgumentsChecked) {
  // With three arguments the association counts as explicit. The CIDR is not type-checked, so null
  // is stored as it is.
  vosparin three("subnet-1", nullptr, "us-east-1a");
  EXPECT_TRUE(three.explicit_association);
  EXPECT_TRUE(three.cidr.is_null());
  // Only the type of the texts is checked, not their form: the stray spaces and the upper-case
  // region pass.
  EXPECT_FALSE(vosparin("subnet-1", " 10.0.0.0/24", "US-east-1a ", false).explicit_association);
  struct Case {
    Json sid, az;
    const char* message;
  };
  // sid is checked before az, so with both null the message names sid.
  const Case cases[] = {
      {nullptr, nullptr, "Argument 'sid' has incorrect type (expected text, got no value)"},
      {"subnet-1", nullptr, "Argument 'az' has incorrect type (expected text, got no value)"},
      {"subnet-1", 3, "Argument 'az' has incorrect type (expected text, got a number)"},
  };
  for (const auto& c : cases) {
    try {
      vosparin(c.sid, "10.0.0.0/24", c.az);
      ADD_FAILURE() << c.message;
    } catch (const TypeError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(RouteTable, TagNormalisation) {
  struct Case {
    const char* name;
    Json given;
    Json tags;
    std::vector<std::string> keys;
  };
  // A table without a "Name" tag gets one at the end of its list, holding the table id. Only the
  // exact key counts: "name" does not stand in for it, but an empty "Name" does and is left empty.
  // Repeated names are all kept. The key list follows the tags one for one, duplicates included.
  const Case cases[] = {
      {"no tags", Json::array(), tagList(tag("Name", "rtb-1")), {"Name"}},
      {"env only", tagList(tag("Env", "p")), {tag("Env", "p"), tag("Name", "rtb-1")}, {"Env", "Name"}},
      {"env and name", {tag("Env", "p"), tag("Name", "x")}, {tag("Env", "p"), tag("Name", "x")}, {"Env", "Name"}},
      {"empty name kept", tagList(tag("Name", "")), tagList(tag("Name", "")), {"Name"}},
      {"lower-case name is ordinary", tagList(tag("name", "x")), {tag("name", "x"), tag("Name", "rtb-1")}, {"name", "Name"}},
      {"two names kept", {tag("Name", "a"), tag("Name", "b")}, {tag("Name", "a"), tag("Name", "b")}, {"Name", "Name"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RouteTable t("rtb-1", c.given);
    EXPECT_EQ(t.tags, c.tags);
    EXPECT_EQ(t.tagKeyList, c.keys);
  }
  // An empty name is returned as such; getName() does not fall back to the table id.
  EXPECT_EQ(RouteTable("rtb-1", tagList(tag("Name", ""))).getName(), "");
  // Every tag needs both Key and Value; a tag with either one missing stops the construction.
  EXPECT_THROW(RouteTable("rtb-1", tagList(Json{{"Value", "x"}})), KeyError);
  EXPECT_THROW(RouteTable("rtb-1", tagList(Json{{"Key", "Name"}})), KeyError);
}

TEST(RouteTable, AddCountsClassifiesAndKeepsDenseIds) {
  RouteTable t("rtb-1", Json::array(), false);
  auto propagated = route("vgw-1", "active", "EnableVgwRoutePropagation");
  auto nat = route("nat-1");
  auto blackholeIgw = route("igw-1", "blackhole");
  auto peering = route("pcx-1");
  auto eigw = route("eigw-1");
  EXPECT_TRUE(t.add(propagated));
  EXPECT_TRUE(t.add(nat));
  // A blackhole route is turned away without an id.
  EXPECT_FALSE(t.add(blackholeIgw));
  EXPECT_TRUE(t.add(peering));
  EXPECT_TRUE(t.add(eigw));
  ASSERT_EQ(t.routes.size(), 4u);
  EXPECT_EQ(t.routes[0].first, "route_1");
  EXPECT_EQ(t.routes[1].second, nat);
  // Ids are numbered over the accepted routes only. The refused blackhole came between these two
  // and left no gap: route_2 is followed by route_3.
  EXPECT_EQ(*nat->id, "route_2");
  EXPECT_EQ(*peering->id, "route_3");
  EXPECT_FALSE(blackholeIgw->id);
  // Both counters show 4 but count different routes: this one vgw, nat, pcx and eigw, the static
  // one nat, the blackhole igw, pcx and eigw.
  EXPECT_EQ(t.count, 4);
  EXPECT_EQ(t.staticRouteCount, 4);  // the propagated one is not static; the blackhole is
  EXPECT_TRUE(t.isAccessInternalNetwork());
  EXPECT_TRUE(t.isAccessNatGw());
  // The blackhole igw route does not make the table public, and neither does the egress-only
  // gateway.
  EXPECT_FALSE(t.isPublic());

  // A transit gateway route is enough by itself to count as internal access.
  RouteTable tgw("rtb-2", Json::array(), false);
  tgw.add(route("tgw-1"));
  EXPECT_TRUE(tgw.isAccessInternalNetwork());
}

TEST(RouteTable, FilteredIgwRouteStillMakesThePublicFlag) {
  RouteTable t("rtb-1", Json::array());  // filtering on by default
  // The filter drops this route, so add() returns false, but the public flag is set before that.
  // Reordering the two steps would make a table with a real internet gateway route look private.
  EXPECT_FALSE(t.add(route("igw-1", "active", "CreateRoute", "10.0.0.0/8")));
  EXPECT_TRUE(t.isPublic());
  auto kept = route("pcx-1", "active", "CreateRoute", "100.64.0.0/10");
  EXPECT_TRUE(t.add(kept));
  // The filtered route took no number, so the first one kept is route_1.
  EXPECT_EQ(*kept->id, "route_1");
}

TEST(RouteTable, SetMainRenamesOnlyAnExactTessaroDash) {
  struct Case {
    const char* name;
    const char* after;
  };
  // The name must be exactly "tessaro-", in that case, for "main" to be appended; a longer name
  // that merely starts so is left alone.
  const Case cases[] = {{"tessaro-", "tessaro-main"}, {"tessaro-x", "tessaro-x"}, {"Tessaro-", "Tessaro-"}};
  for (const auto& c : cases) {
    RouteTable t("rtb-1", tagList(tag("Name", c.name)));
    t.setMain(true);
    EXPECT_EQ(t.main, "True");
    EXPECT_TRUE(t.isMain());
    EXPECT_EQ(t.getName(), c.after);
  }
  RouteTable t("rtb-1", tagList(tag("Name", "tessaro-")));
  // Clearing the flag does not take the rename back.
  t.setMain(true);
  t.setMain(false);
  EXPECT_EQ(t.main, "False");
  EXPECT_FALSE(t.isMain());
  EXPECT_EQ(t.getName(), "tessaro-main");
}

TEST(RouteTable, NamesAzAndAssociations) {
  RouteTable t("rtb-1", {tag("Name", "a"), tag("Env", "x"), tag("Name", "b")});
  t.setName("new");
  // setName() writes to every tag with the key "Name", so both duplicates change and the tag order
  // stays.
  EXPECT_EQ(t.tags, (Json{tag("Name", "new"), tag("Env", "x"), tag("Name", "new")}));
  try {
    t.setAz(nullptr);
    ADD_FAILURE();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "Argument 'az' has incorrect type (expected text, got no value)");
  }
  // The refused null leaves the AZ unset; likewise the refused name below leaves "new" in place.
  EXPECT_FALSE(t.az);
  EXPECT_THROW(t.setName(Json::array()), TypeError);
  EXPECT_EQ(t.getName(), "new");

  // The main association has no SubnetId and is passed over; only entries with a subnet can be
  // looked up.
  t.setAssociations({{{"RouteTableAssociationId", "rtbassoc-m"}, {"Main", true}},
                     {{"SubnetId", "s1"}, {"RouteTableAssociationId", "a1"}}});
  EXPECT_EQ(t.getAssociation("s1"), "a1");
  EXPECT_FALSE(t.getAssociation("s2"));
  // Once an entry has a SubnetId, its association id is required. Json::array spells out the
  // one-element list, because bare braces around a single Json can be taken as a copy of that
  // value.
  EXPECT_THROW(t.setAssociations(Json::array({Json{{"SubnetId", "s2"}}})), KeyError);
}

TEST(RouteTable, DeepCopySharesNothing) {
  RouteTable t("rtb-1", tagList(tag("Name", "orig")), false);
  t.setMain(true);
  // The same list is set as both the subnet list and the implicit one, for the aliasing check at
  // the end.
  auto infos = std::make_shared<SubnetAzInfos>(SubnetAzInfos{vosparin("s1", "10.0.1.0/24", "us-east-1a")});
  t.setSubnetAzInfos(infos);
  t.setImplicitSubnetAzInfos(infos);
  t.add(route("nat-1"));
  t.rtb_clones.push_back("us-east-1a:rtb-1");

  auto c = t.deepCopy();
  c->setName("copy");
  c->setMain(false);
  c->setAz("us-east-1b");
  // Written through the route pointer, so a copy that shared its routes would change the source to
  // nat-2 as well.
  c->routes[0].second->target = "nat-2";
  // The getter returns a reference, so this grows the copy's own list; the source still has its
  // one subnet.
  c->getSubnetAzInfos().push_back(vosparin("s2", "10.0.2.0/24", "us-east-1b"));
  c->rtb_clones.push_back("x");

  EXPECT_EQ(t.getName(), "orig");
  EXPECT_EQ(t.main, "True");
  EXPECT_FALSE(t.az);
  EXPECT_EQ(t.routes[0].second->target, "nat-1");
  EXPECT_EQ(t.getSubnetAzInfos().size(), 1u);
  EXPECT_EQ(t.rtb_clones.size(), 1u);
  // The copy keeps id, route ids and its two subnet lists as one list.
  EXPECT_EQ(c->id, "rtb-1");
  EXPECT_EQ(*c->routes[0].second->id, "route_1");
  // Equal addresses: the two lists were one in the source and are one in the copy, so s2 added
  // through one getter is seen through the other. Copying each list separately would break that.
  EXPECT_EQ(&c->getImplicitSubnetAzInfos(), &c->getSubnetAzInfos());
}

}  // namespace
}  // namespace corvane::lib::kettlewyn_az_affinity
