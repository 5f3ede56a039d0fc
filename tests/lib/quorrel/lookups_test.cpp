// NAT gateway lookups and NatGwInfo records with recorded EC2 replies: the
// exact requests, the EIP matching rules and the grouping by subnet.
#include <gtest/gtest.h>

#include "fakes/controller/controller_test_support.hpp"
#include "lib/quorrel.hpp"
#include "lib/quorrel/test_replies.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::lib::quorrel {
namespace {

namespace r = testing::replies;
using Lines = std::vector<std::string>;

// Fixture with recorded EC2 replies. The log capture is created after the first reset of process
// state and dropped before the second, so it lives entirely between the two.
class QuorrelLookups : public ::testing::Test {
 protected:
  void SetUp() override { resetProcessState(); logs_ = std::make_unique<fakes::LogCapture>(); }
  void TearDown() override { logs_.reset(); resetProcessState(); }
  // Reads whatever caller_ currently points to, so a test that replaces the caller per case sees
  // that case's requests alone.
  Lines requests() const { return r::requests(*caller_); }

  std::shared_ptr<testing::RecordedQueryCaller> caller_ = std::make_shared<testing::RecordedQueryCaller>();
  // Bound to the caller created with the fixture; replacing caller_ later does not redirect this
  // client, which is why the looping tests build their own.
  aws::Ec2Client ec2_{caller_};
  std::unique_ptr<fakes::LogCapture> logs_;
};

// The two filters expected in each NAT gateway lookup here, in this order; a tag or subnet filter
// follows as number 3.
const std::string kVpcStateFilters =
    "Filter.1.Name=vpc-id Filter.1.Value.1=vpc-1 Filter.2.Name=state Filter.2.Value.1=available";

TEST_F(QuorrelLookups, ExistingNatGatewaysByTagAndAcrossPages) {
  struct Case {
    const char* name;
    Json tag;
    std::string filters;
    Lines log;
  };
  // Null and an empty object both mean that no tag was given, so neither adds a filter or a log
  // line. The colon in "net:a" shows that the value is passed on whole.
  const Case cases[] = {
      {"NoTag", nullptr, kVpcStateFilters, {}},
      {"EmptyTagIsNoTag", Json::object(), kVpcStateFilters, {}},
      {"Tag", Json{{"key", "team"}, {"value", "net:a"}},
       kVpcStateFilters + " Filter.3.Name=tag:team Filter.3.Value.1=net:a",
       {"INFO:  NAT gateway tag specified {'key': 'team', 'value': 'net:a'}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    caller_ = std::make_shared<testing::RecordedQueryCaller>();
    aws::Ec2Client ec2(caller_);
    logs_.reset();
    logs_ = std::make_unique<fakes::LogCapture>();
    // A second page must be asked for: NAT gateways on it would be missed.
    caller_->answer(r::natGateways({{"nat-a", "s1", "1.1.1.1"}}, "tok"));
    caller_->answer(r::natGateways({{"nat-b", "s2", "2.2.2.2"}}));
    Json found = get_existing_natgws(ec2, c.tag, "vpc-1");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]["NatGatewayId"], "nat-a");
    EXPECT_EQ(found[1]["NatGatewayId"], "nat-b");
    // The request for the second page repeats the filters and adds the token from the first reply;
    // the pages are joined in order.
    EXPECT_EQ(requests(), (Lines{"DescribeNatGateways " + c.filters,
                                 "DescribeNatGateways " + c.filters + " NextToken=tok"}));
    EXPECT_EQ(logs_->lines(), c.log);
  }
}

// A tag with a key but no value is logged and then refused with KeyError. No reply is queued,
// since the error has to come before any request.
TEST_F(QuorrelLookups, TagWithoutValueIsRefusedBeforeAnyRequest) {
  EXPECT_THROW(get_existing_natgws(ec2_, Json{{"key", "team"}}, "vpc-1"), KeyError);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(logs_->lines(), (Lines{"INFO:  NAT gateway tag specified {'key': 'team'}"}));
}

TEST_F(QuorrelLookups, NatGatewaysOfASubnetHoldingAnEip) {
  r::Nat twoAddresses{"nat-two", "s1", "9.9.9.9"};
  // One lookup: the NAT gateways EC2 returns, the EIP to look for (none accepts any gateway), the
  // ids expected back and whether a miss is logged.
  struct Case {
    const char* name;
    std::vector<r::Nat> answer;
    std::optional<std::string> eip;
    std::vector<std::string> ids;
    bool notFoundLine;
  };
  r::Nat privateNat{"nat-priv", "s1", std::nullopt};
  // Unlike the private gateway, which merely lacks a public IP, this one is marked as having no
  // address at all.
  r::Nat noAddress{"nat-none", "s1", std::nullopt};
  noAddress.noAddress = true;
  const Case cases[] = {
      {"NoEipTakesAll", {{"nat-a", "s1", "1.1.1.1"}}, std::nullopt, {"nat-a"}, false},
      {"NoEipNothingThere", {}, std::nullopt, {}, false},
      {"OtherAddressOnly", {{"nat-a", "s1", "1.1.1.1"}}, "2.2.2.2", {}, true},
      {"TwoHoldersInEc2Order", {{"nat-b", "s1", "1.1.1.1"}, {"nat-a", "s1", "1.1.1.1"}}, "1.1.1.1",
       {"nat-b", "nat-a"}, false},
      // A private NAT gateway, or one without address, holds no EIP; it
      // does not hide the one that does.
      {"PrivateNatGatewayNeverMatches", {privateNat, {"nat-a", "s1", "1.1.1.1"}}, "1.1.1.1", {"nat-a"}, false},
      {"NoAddressNeverMatches", {noAddress, {"nat-a", "s1", "1.1.1.1"}}, "1.1.1.1", {"nat-a"}, false},
      {"OnlyPrivate", {privateNat}, "1.1.1.1", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    caller_ = std::make_shared<testing::RecordedQueryCaller>();
    aws::Ec2Client ec2(caller_);
    logs_.reset();
    logs_ = std::make_unique<fakes::LogCapture>();
    caller_->answer(r::natGateways(c.answer));
    Json found = get_natgw_by_subnet(ec2, "s1", "vpc-1", c.eip);
    std::vector<std::string> ids;
    // The ids are compared in order: with two holders, nat-b stays ahead of nat-a, so the result
    // keeps EC2's order and is not sorted.
    for (const Json& n : found) ids.push_back(n["NatGatewayId"]);
    EXPECT_EQ(ids, c.ids);
    // The request is the same with or without an EIP, so the EIP is matched against the reply and
    // is not sent as a filter.
    EXPECT_EQ(requests(), (Lines{"DescribeNatGateways " + kVpcStateFilters +
                                 " Filter.3.Name=subnet-id Filter.3.Value.1=s1"}));
    // The EIP is dereferenced only when a miss is expected, and the cases that expect one all set
    // it.
    EXPECT_EQ(logs_->lines(), c.notFoundLine ? Lines{"INFO:  NAT gateway not found in vpc-1/s1 with " + *c.eip}
                                             : Lines{});
  }
}

// Only the first address of a NAT gateway is compared, so an EIP held as a second address counts
// as not found and is logged as such.
TEST_F(QuorrelLookups, EipOnASecondAddressDoesNotMatch) {
  std::string body = r::natGateways({{"nat-a", "s1", "1.1.1.1"}});
  const std::string second = "<item><privateIp>10.0.0.9</privateIp><publicIp>2.2.2.2</publicIp></item>";
  // Puts the second address at the end of the address set. If the closing tag were missing from
  // the reply, insert would throw instead of leaving the body unchanged.
  body.insert(body.find("</natGatewayAddressSet>"), second);
  caller_->answer(body);
  EXPECT_TRUE(get_natgw_by_subnet(ec2_, "s1", "vpc-1", std::string("2.2.2.2")).empty());
  EXPECT_EQ(logs_->lines(), (Lines{"INFO:  NAT gateway not found in vpc-1/s1 with 2.2.2.2"}));
}

// Checks which keys a record needs and what the others default to. Optional fields become null,
// except the rate, which starts at 0.0.
TEST_F(QuorrelLookups, NatGwInfoFields) {
  NatGwInfo plain(Json{{"NatGatewayId", "nat-a"}, {"SubnetId", "s1"},
                       {"NatGatewayAddresses", Json::array({Json{{"PublicIp", "1.1.1.1"}}})}});
  EXPECT_TRUE(plain.subnet_cidr.is_null());
  EXPECT_TRUE(plain.plumetta.is_null());
  EXPECT_TRUE(plain.initial_gateway_size.is_null());
  EXPECT_TRUE(plain.az.is_null());
  EXPECT_EQ(plain.bps, 0.0);
  EXPECT_EQ(plain.target_spoke, nullptr);
  EXPECT_EQ(plain.eip(), "1.1.1.1");

  NatGwInfo stored(Json{{"NatGatewayId", "nat-a"}, {"SubnetId", "s1"}, {"NatGatewayAddresses", Json::array()},
                        {"bps", nullptr}, {"plumetta", "c5.large"}, {"initial_plumetta", "t3.medium"}});
  // A stored null is kept: the default of 0.0 applies when the key is missing, not when it holds
  // null.
  EXPECT_TRUE(stored.bps.is_null());
  EXPECT_EQ(stored.plumetta, "c5.large");
  // The field is filled from the key "initial_plumetta", which differs from the field's own name.
  EXPECT_EQ(stored.initial_gateway_size, "t3.medium");
  EXPECT_EQ(stored.eip(), std::nullopt);

  // An empty address list is accepted, as above, but a missing one is an error.
  EXPECT_THROW(NatGwInfo(Json{{"NatGatewayId", "nat-a"}, {"SubnetId", "s1"}}), KeyError);
}

// Records come out grouped by subnet, in the order in which each subnet first appears: A and C of
// s1, then B of s2. Code that pairs results with its input by position would go wrong here.
TEST_F(QuorrelLookups, ExtractGroupsBySubnetWithOneDescribeSubnets) {
  // The stale CIDR and zone must be replaced by the reply's values, while the stored rate and size
  // are carried over.
  Json nat_gws = Json::array(
      {Json{{"NatGatewayId", "A"}, {"SubnetId", "s1"}, {"NatGatewayAddresses", Json::array()},
            {"subnet_cidr", "stale"}, {"az", "stale"}, {"bps", 5.0}, {"plumetta", "c5.large"}},
       Json{{"NatGatewayId", "B"}, {"SubnetId", "s2"}, {"NatGatewayAddresses", Json::array()}},
       Json{{"NatGatewayId", "C"}, {"SubnetId", "s1"}, {"NatGatewayAddresses", Json::array()}}});
  // The reply lists s2 before s1, so subnets have to be matched by id and not by position.
  caller_->answer(r::subnets({{"s2", "10.0.2.0/24", "eu-west-1b"}, {"s1", "10.0.1.0/24", "eu-west-1a"}}));
  NatGwInfoList infos = extract_natgw_infos(ec2_, nat_gws);
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0]->nat_gw_id, "A");
  EXPECT_EQ(infos[1]->nat_gw_id, "C");
  EXPECT_EQ(infos[2]->nat_gw_id, "B");
  EXPECT_EQ(infos[0]->subnet_cidr, "10.0.1.0/24");
  EXPECT_EQ(infos[0]->az, "eu-west-1a");
  EXPECT_EQ(infos[0]->bps, 5.0);
  EXPECT_EQ(infos[0]->plumetta, "c5.large");
  EXPECT_EQ(infos[2]->subnet_cidr, "10.0.2.0/24");
  // Each subnet is asked for once, although two NAT gateways share s1.
  EXPECT_EQ(requests(), (Lines{"DescribeSubnets SubnetId.1=s1 SubnetId.2=s2"}));

  // Nothing to complete: nothing is asked.
  EXPECT_TRUE(extract_natgw_infos(ec2_, Json::array()).empty());
  // Still the one call from before: an empty input returns early, and no reply is queued for
  // another request.
  EXPECT_EQ(caller_->calls().size(), 1u);
}

// With two NAT gateways in s1, the later one, nat-b, replaces nat-a, so the result holds one
// record per subnet.
TEST_F(QuorrelLookups, NatGwInfosOnePerSubnetLastWins) {
  caller_->answer(r::natGateways({{"nat-a", "s1", "1.1.1.1"}, {"nat-b", "s1", "2.2.2.2"}, {"nat-c", "s2", "3.3.3.3"}}));
  caller_->answer(r::subnets({{"s1", "10.0.1.0/24", "a"}, {"s2", "10.0.2.0/24", "b"}}));
  NatGwInfoList infos = get_natgw_infos(ec2_, "vpc-1");
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0]->nat_gw_id, "nat-b");
  EXPECT_EQ(infos[0]->subnet_cidr, "10.0.1.0/24");
  // The reply does carry a zone, but this lookup fills in the CIDR alone, unlike
  // extract_natgw_infos above.
  EXPECT_TRUE(infos[0]->az.is_null());
  EXPECT_EQ(infos[1]->nat_gw_id, "nat-c");
  EXPECT_EQ(requests().back(), "DescribeSubnets SubnetId.1=s1 SubnetId.2=s2");
}

TEST_F(QuorrelLookups, RefreshFollowsReCreationAndKeepsRecordsApart) {
  Json records = Json::array(
      {// re-created under a new id with the same EIP
       Json{{"nat_gw_id", "nat-old"}, {"subnet_id", "s1"}, {"eip", "1.1.1.1"}, {"bps", 1.0}},
       // virtual: untouched, no request
       Json{{"nat_gw_id", "nat-virtual-2"}, {"subnet_id", "s9"}, {"eip", nullptr}},
       // two records in one subnet without EIP: the one whose NAT gateway
       // is still there keeps it, the other takes the remaining one
       Json{{"nat_gw_id", "nat-gone"}, {"subnet_id", "s2"}, {"eip", nullptr}},
       Json{{"nat_gw_id", "nat-y"}, {"subnet_id", "s2"}, {"eip", nullptr}},
       // nothing serves it any more: unchanged
       Json{{"nat_gw_id", "nat-z"}, {"subnet_id", "s3"}, {"eip", "3.3.3.3"}}});
  // Copies, because the refresh edits records in place and the originals would be gone by the time
  // of the comparison.
  const Json virtualBefore = records[1];
  const Json lostBefore = records[4];
  r::Nat renewed{"nat-new", "s1", "1.1.1.1"};
  renewed.privateIp = "10.0.1.77";
  // One reply per non-virtual record, in record order: s1, s2 twice, then s3. The two records in
  // s2 each make their own request.
  caller_->answer(r::natGateways({renewed}));
  // nat-y comes first in the reply, yet nat-gone must not take it, because a later record already
  // holds that id. Simply taking the first gateway would leave both records pointing at nat-y.
  caller_->answer(r::natGateways({{"nat-y", "s2", "5.5.5.5"}, {"nat-x", "s2", "6.6.6.6"}}));
  caller_->answer(r::natGateways({{"nat-y", "s2", "5.5.5.5"}, {"nat-x", "s2", "6.6.6.6"}}));
  caller_->answer(r::natGateways({}));
  Json& out = refresh_natgw_records(ec2_, "vpc-1", records, EipMatch::RecordedEip, kLoggerName);
  // The return value is the caller's own object, not a copy.
  EXPECT_EQ(&out, &records);
  // The recorded EIP leads to the new id. The rate stays, and the private IP, which the old record
  // did not have, is added.
  EXPECT_EQ(records[0], (Json{{"nat_gw_id", "nat-new"}, {"subnet_id", "s1"}, {"eip", "1.1.1.1"}, {"bps", 1.0},
                              {"private_ip", "10.0.1.77"}}));
  EXPECT_EQ(records[1], virtualBefore);
  EXPECT_EQ(records[2]["nat_gw_id"], "nat-x");
  // The record had no EIP before; it takes on that of the gateway it is now matched to.
  EXPECT_EQ(records[2]["eip"], "6.6.6.6");
  EXPECT_EQ(records[3]["nat_gw_id"], "nat-y");
  EXPECT_EQ(records[3]["eip"], "5.5.5.5");
  EXPECT_EQ(records[4], lostBefore);
  // Five records but four requests, as the virtual one makes none.
  EXPECT_EQ(caller_->calls().size(), 4u);
  EXPECT_EQ(logs_->lines(), (Lines{"INFO:  NAT gateway not found in vpc-1/s3 with 3.3.3.3"}));
}

}  // namespace
}  // namespace corvane::lib::quorrel
