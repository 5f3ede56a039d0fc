// Route filter rules of a filtering route table.
#include <gtest/gtest.h>

#include <functional>

#include "lib/kettlewyn_az_affinity/mabrenth.hpp"
#include "platform/base/error.hpp"

namespace corvane::lib::kettlewyn_az_affinity {
namespace {

using Json = nlohmann::ordered_json;

// Checks which routes a RouteTable refuses and which flags it sets while deciding. isFilterRoute
// does both: it returns the decision and, on the way, may mark the table as having an RFC 1918
// route or a default route that does not lead to an internet gateway. RouteTable::add applies the
// same rules before it stores a route. The later tests cover errors raised in mid-decision, filter
// lists that are partly accepted, and the single predicates.
TEST(FilterRules, DecisionAndFlags) {
  struct Case {
    const char* name;
    std::function<void(RouteTable&)> configure;
    const char* dest;
    const char* target;
    bool dropped;
    bool rfc1918;
    bool quadZero;
  };
  const auto none = [](RouteTable&) {};
  // With egress on, the routes to nat-1 below are dropped whatever their destination, but the
  // quad-zero flag is set for the default route alone. A default route to igw-1 is kept.
  const auto egress = [](RouteTable& t) { t.setEnableEgress(); };
  const Case cases[] = {
      {"rfc1918 block", none, "10.0.0.0/8", "pcx-1", true, true, false},
      {"rfc1918 block, blanks around", none, " 172.16.0.0/12\n", "igw-1", true, true, false},
      {"rfc1918 block to local", none, "192.168.0.0/16", "local", true, true, false},
      {"inside rfc1918 to peering", none, "10.1.0.0/16", "pcx-1", false, true, false},
      {"inside rfc1918 to local", none, "10.1.0.0/16", "local", true, false, false},
      {"not rfc1918", none, "10.0.0.0/7", "pcx-1", false, false, false},
      {"not rfc1918 either", none, "172.32.0.0/16", "pcx-1", false, false, false},
      {"cgnat", none, "100.64.0.0/10", "pcx-1", false, false, false},
      {"host bits: not a network", none, "10.1.0.1/16", "pcx-1", false, false, false},
      {"host bits to tgw", none, "10.1.0.1/16", "tgw-1", true, false, false},
      {"ipv6 default to igw", none, "::/0", "igw-1", true, false, false},
      {"ipv6 ula", none, "fd00::/8", "pcx-1", true, false, false},
      {"prefix list to vgw", none, "pl-1", "vgw-1", true, false, false},
      {"prefix list to endpoint", none, "pl-1", "vpce-1", false, false, false},
      {"inside rfc1918 to tgw", none, "10.1.0.0/16", "tgw-1", true, true, false},
      {"tgw filter off", [](RouteTable& t) { t.setFilterTgwRoutes({{"filter_tgw_routes", false}}); }, "10.1.0.0/16",
       "tgw-1", false, true, false},
      {"tgw switch key absent", [](RouteTable& t) { t.setFilterTgwRoutes({{"filter_vgw_routes", false}}); },
       "10.1.0.0/16", "tgw-1", true, true, false},
      {"vgw filter off", [](RouteTable& t) { t.setFilterVgwRoutes({{"filter_vgw_routes", false}}); }, "pl-1", "vgw-1",
       false, false, false},
      {"default to nat, egress off", none, "0.0.0.0/0", "nat-1", false, false, false},
      {"default to nat, egress on", egress, "0.0.0.0/0", "nat-1", true, false, true},
      {"default to igw, egress on", egress, "0.0.0.0/0", "igw-1", false, false, false},
      {"default to eni, egress on", egress, "0.0.0.0/0", "eni-1", true, false, true},
      {"rfc1918 to nat, egress on", egress, "10.1.0.0/16", "nat-1", true, true, false},
      {"prefix list to nat, egress on", egress, "pl-1", "nat-1", true, false, false},
      {"inside a filter network", [](RouteTable& t) { t.addFilters({"10.1.0.0/16"}); }, "10.1.2.0/24", "pcx-1", true,
       true, false},
      {"equal to a filter network", [](RouteTable& t) { t.addFilters({"10.1.0.0/16"}); }, "10.1.0.0/16", "pcx-1",
       true, true, false},
      {"containing a filter network", [](RouteTable& t) { t.addFilters({"10.1.0.0/16"}); }, "10.0.0.0/9", "pcx-1",
       false, true, false},
      {"quad-zero filter before egress rules",
       [](RouteTable& t) {
         // The filter networks are searched before the egress rules, so the route is dropped
         // without the quad-zero flag, which egress alone would have set.
         t.addFilters({"0.0.0.0/0"});
         t.setEnableEgress();
       },
       "0.0.0.0/0", "nat-1", true, false, false},
      {"other-version filter after a containing one", [](RouteTable& t) { t.addFilters({"10.0.0.0/8", "fd00::/8"}); },
       "10.1.0.0/16", "pcx-1", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flags stay on the table once set, so each case needs a new one.
    RouteTable t("rtb-1", Json::array());
    c.configure(t);
    // The decision has to be asked for first, because the two flags below are its side effects.
    EXPECT_EQ(t.isFilterRoute(c.dest, c.target), c.dropped);
    EXPECT_EQ(t.hasRfc1918Route(), c.rfc1918);
    EXPECT_EQ(t.hasQuadZeroNonIgw(), c.quadZero);
  }
}

TEST(FilterRules, OtherVersionFilterIsAnErrorThroughAdd) {
  RouteTable t("rtb-1", Json::array());
  t.addFilters({"fd00::/8"});
  auto r = std::make_shared<Route>(Json{{"DestinationCidrBlock", "10.1.0.0/16"}, {"Origin", "CreateRoute"},
                                        {"State", "active"}},
                                   "pcx-1");
  try {
    t.add(r);
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "10.1.0.0/16 and fd00::/8 are not of the same version");
  }
  EXPECT_TRUE(t.hasRfc1918Route());  // set before the failing search
  EXPECT_TRUE(t.routes.empty());
}

TEST(FilterRules, PartialAddFiltersKeepsTheEntriesBefore) {
  RouteTable t("rtb-1", Json::array());
  EXPECT_THROW(t.addFilters({"10.2.0.0/16", "10.3.0.1/16", "10.4.0.0/16"}), ValueError);
  ASSERT_EQ(t.ipv4Cidrs.size(), 1u);
  EXPECT_EQ(t.ipv4Cidrs[0].text(), "10.2.0.0/16");
}

TEST(FilterRules, Predicates) {
  RouteTable t("rtb-1", Json::array());
  // The default route is recognised by its spelling once surrounding blanks are gone: a trailing
  // newline does no harm, but "/00" does not match.
  EXPECT_TRUE(t.isQuadZeroExactMatch("0.0.0.0/0\n"));
  EXPECT_FALSE(t.isQuadZeroExactMatch("0.0.0.0/00"));
  EXPECT_FALSE(t.isQuadZeroExactMatch("::/0"));
  EXPECT_FALSE(t.isRfc1918SubetMatch("fd00::/8"));
  EXPECT_TRUE(t.isRfc1918SubetMatch("192.168.1.0/24"));
  // Asked directly, the predicate throws on host bits, whereas isFilterRoute copes with such a
  // destination. Likewise an IPv6 text is simply no match, but an IPv6 network object given to
  // isRfc1918 is an error.
  EXPECT_THROW(t.isRfc1918SubetMatch("10.0.0.1/8"), ValueError);
  EXPECT_THROW(t.isRfc1918(net::IpNetwork::parse("fd00::/8")), ValueError);
  // With no expected CIDRs added, nothing counts as being in range.
  EXPECT_FALSE(t.isInExpectedCidrRange("10.0.0.0/8"));
  t.addExpectedCidrs({"10.0.0.0/8"});
  EXPECT_TRUE(t.isInExpectedCidrRange("10.9.0.0/16"));
  const auto n = net::IpNetwork::parse("10.9.0.0/16");
  EXPECT_TRUE(RouteTable::_is_subnet_of(n, n));
  t.addKnownTgwId("tgw-1");
  // There is room for one transit gateway id, so the second call replaces the first.
  t.addKnownTgwId("tgw-2");
  EXPECT_EQ(t.knownTgwId, "tgw-2");
}

}  // namespace
}  // namespace corvane::lib::kettlewyn_az_affinity
