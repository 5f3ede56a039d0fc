// Gateway look-ups and the deployment of one HS primary or HA gateway.
#include "lib/spoke.hpp"
#include "lib/exception.hpp"
#include "spoke_fixture.hpp"

namespace corvane::lib::spoke::testing {
namespace {

Json summary(const std::string& name, const std::string& cidr) {
  return Json{{"gw_name", name}, {"public_subnet", cidr}, {"private_ip", "10.0.0." + name},
              {"public_ip", "203.0.113." + name}, {"gw_subnet_id", "subnet-" + name}};
}

TEST(GetSpokeInfo, PicksThePrimaryThenTheFirstHaInTheSubnet) {
  Json primary = summary("p", "10.0.1.0/24");
  // Two subnets are shared on purpose: h2 and h3 show that the first HA gateway in list order
  // wins, and h4 that the primary is tried before the HA list.
  primary["hagw_details_list"] = Json::array({summary("h1", "10.0.2.0/24"), summary("h2", "10.0.3.0/24"),
                                              summary("h3", "10.0.3.0/24"), summary("h4", "10.0.1.0/24")});
  const struct { const char* cidr; Json name; } cases[] = {
      {"10.0.1.0/24", "p"}, {"10.0.2.0/24", "h1"}, {"10.0.3.0/24", "h2"}, {"10.0.9.0/24", nullptr}};
  for (const auto& c : cases) EXPECT_EQ(getSpokeInfo(primary, c.cidr)["gw_name"], c.name) << c.cidr;
  // The result renames the listing's fields: private_ip becomes gw_private_ip and public_subnet
  // becomes gw_subnet_cidr.
  EXPECT_EQ(getSpokeInfo(primary, "10.0.2.0/24"),
            (Json{{"gw_private_ip", "10.0.0.h1"}, {"gw_name", "h1"}, {"gw_public_ip", "203.0.113.h1"},
                  {"gw_subnet_id", "subnet-h1"}, {"gw_subnet_cidr", "10.0.2.0/24"}}));
  Json lone = summary("p", "10.0.1.0/24");
  lone["hagw_details_list"] = Json::array();
  // The not-found record holds a null gw_name and no other key, so callers must test the name
  // before reading the rest.
  EXPECT_EQ(getSpokeInfo(lone, "10.0.2.0/24"), (Json{{"gw_name", nullptr}}));
  // A record without its subnet raises instead of passing for "not found".
  EXPECT_THROW(getSpokeInfo(Json{{"gw_name", "p"}}, "10.0.1.0/24"), KeyError);
}

using Lookups = SpokeTest;

TEST_F(Lookups, ListingIsAQueryGetWithEmptyAccountNameAndNoNameWhenNoneIsGiven) {
  addPrimary("p", "vpc-1", "10.0.1.0/24");
  parseReply(list_gateway_info(url(), cid(), "", "no", std::string("p")));
  parseReply(list_gateway_info(url(), cid()));
  const auto requests = controller_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/v2/api");
  EXPECT_TRUE(requests[0].form.empty());
  EXPECT_EQ(requests[0].query, (fakes::Fields{{"action", "list_vpcs_summary"}, {"CID", cid()},
                                              {"account_name", ""}, {"acx_gw_only", "no"},
                                              {"gateway_name", "p"}}));
  // Without a name, gateway_name is left out altogether, while account_name is sent even when
  // empty.
  EXPECT_EQ(requests[1].query.size(), 4u);
}

TEST_F(Lookups, ListingTriesFiveTimesOnTheInjectedSleeperThenRaises) {
  // Exactly as many failures as there are attempts: with four, the fifth attempt would succeed and
  // nothing would be raised.
  controller_->answerNextWith500(5);
  try {
    list_gateway_info(url(), cid(), "", "no", std::string("p"));
    FAIL() << "no exception";
  } catch (const TessaroException& e) {
    EXPECT_EQ(std::string(e.what()),
              "ERROR: Failed to invoke Tessaro API. Max retry exceeded. The following includes all retry "
              "responses: [<Response [500]>, <Response [500]>, <Response [500]>, <Response [500]>, "
              "<Response [500]>]");
  }
  EXPECT_EQ(controller_->requests().size(), 5u);
  // Five attempts have four waits between them, doubling from one second to eight, and none after
  // the last. The injected sleeper records these 15 seconds.
  EXPECT_EQ(time_->sleeps(), (std::vector<std::chrono::milliseconds>{
                                 std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
                                 std::chrono::seconds(8)}));
}

TEST_F(Lookups, SubnetQueryLogsRefusalsAtErrorOnTheSpokeLogger) {
  addPrimary("p", "vpc-1", "10.0.1.0/24");
  // No names means no request at all, just an empty array.
  EXPECT_EQ(getSubnetWithSpokeGw(cid(), url(), {}), Json::array());
  EXPECT_TRUE(controller_->requests().empty());
  // The refused x is logged and skipped, and p after it is still looked up.
  EXPECT_EQ(getSubnetWithSpokeGw(cid(), url(), {"x", "p"}),
            Json::array({Json{{"gw_name", "p"}, {"cidr", "10.0.1.0/24"}}}));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "ERROR:  {'return': False, 'reason': 'Gateway x does not exist.'}"}));
}

using Deploy = SpokeTest;

TEST_F(Deploy, PrimarySendsNineFieldsOnceThenDescribesTheGatewayInItsSubnet) {
  Json info = deployPrimaryHsSpoke(cid(), url(), std::string("acct"), "p", "t3.small", std::string("vpc-1"),
                                   std::string("eu-west-1"), "10.0.1.0/24");
  const auto requests = controller_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  // eip and tag are absent from the form, not sent empty, when the caller gives neither.
  EXPECT_EQ(requests[0].formNames(),
            (std::vector<std::string>{"CID", "action", "cloud_type", "account_name", "vpc_id", "vpc_region",
                                      "gw_name", "gw_size", "gw_subnet"}));
  EXPECT_EQ(requests[0].formValue("cloud_type"), "1");
  EXPECT_EQ(requests[1].action(), "list_vpcs_summary");
  EXPECT_EQ(info, (Json{{"gw_private_ip", "10.0.1.11"}, {"gw_name", "p"}, {"gw_public_ip", "198.51.100.101"},
                        {"gw_subnet_id", "subnet-standin1"}, {"gw_subnet_cidr", "10.0.1.0/24"}}));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "INFO:- Deploy primary spoke p with t3.small in subnet 10.0.1.0/24",
                         "INFO:  Returned: True  Result: Successfully created gateway p."}));

  deployPrimaryHsSpoke(cid(), url(), std::string("acct"), "q", "t3.small", std::string("vpc-1"),
                       std::string("eu-west-1"), "10.0.4.0/24", std::string("203.0.113.50"), std::string("k=v"));
  // Indexes 0 and 1 belong to p, so 2 is the creation of q. Its eleven fields are the nine above
  // plus eip and tag.
  const auto withBoth = controller_->requests()[2];
  EXPECT_EQ(withBoth.formNames().size(), 11u);
  EXPECT_EQ(withBoth.formValue("eip"), "203.0.113.50");
  EXPECT_EQ(withBoth.formNames().back(), "tag");
}

TEST_F(Deploy, HaSendsSevenFieldsAndTheControllerNamesItUnlessANameIsGiven) {
  addPrimary("p", "vpc-1", "10.0.1.0/24");
  EXPECT_EQ(deployHaHsSpoke(cid(), url(), "p", "t3.small", "10.0.2.0/24")["gw_name"], "p-hagw");
  EXPECT_EQ(controller_->requests()[0].formNames(),
            (std::vector<std::string>{"CID", "action", "cloud_type", "primary_gw_name", "gw_size", "gw_subnet",
                                      "autogen_hagw_name"}));
  // The look-up asks for the HA gateway's own name, which the caller never gave, and not for the
  // primary p.
  EXPECT_EQ(controller_->requests()[1].queryValue("gateway_name"), "p-hagw");
  EXPECT_EQ(deployHaHsSpoke(cid(), url(), "p", "t3.small", "10.0.3.0/24")["gw_name"], "p-hagw-2");
  Json named = deployHaHsSpoke(cid(), url(), "p", "t3.small", "10.0.4.0/24", std::nullopt, std::string("p-x"));
  EXPECT_EQ(named["gw_name"], "p-x");
  // Checks that the name given did not disturb the match by subnet.
  EXPECT_EQ(named["gw_subnet_cidr"], "10.0.4.0/24");
  EXPECT_EQ(controller_->requests()[4].formValue("autogen_hagw_name"), "yes");
}

TEST_F(Deploy, RefusedCreationsAreDecidedByTheLookup) {
  addPrimary("p", "vpc-1", "10.0.1.0/24");
  addHa("p-hagw", "p", "vpc-1", "10.0.2.0/24");
  // The HA name is taken: refused, and the primary's listing shows the HA
  // gateway that sits in the subnet.
  Json ha = deployHaHsSpoke(cid(), url(), "p", "t3.small", "10.0.2.0/24", std::nullopt, std::string("p-hagw"));
  // A refused creation does not raise: the existing gateway in the wanted subnet is returned as if
  // it had just been made.
  EXPECT_EQ(ha["gw_name"], "p-hagw");
  EXPECT_EQ(lines().front(), "INFO:- Deploy HS Spoke with t3.small in subnet 10.0.2.0/24");
  EXPECT_EQ(lines()[1],
            "ERROR:  {'return': False, 'reason': 'Gateway p-hagw already exists.', 'results': 'Gateway p-hagw "
            "already exists.'}");
  // Unknown account and no gateway of that name: the not-found record.
  Json none = deployPrimaryHsSpoke(cid(), url(), std::string("nobody"), "z", "t3.small", std::string("vpc-1"),
                                   std::string("eu-west-1"), "10.0.9.0/24");
  // The refusal is not raised here either, so callers learn of the failure from the null name.
  EXPECT_EQ(none, (Json{{"gw_name", nullptr}}));
}

TEST_F(Deploy, DryRunListsForThePrimaryAndSendsNothingForHa) {
  core::Globals::dry_run = true;
  addPrimary("p", "vpc-1", "10.0.1.0/24");
  const auto primary = [&](const std::string& name, const std::string& cidr) {
    return deployPrimaryHsSpoke(cid(), url(), std::string("acct"), name, "t3.small", std::string("vpc-1"),
                                std::string("eu-west-1"), cidr);
  };
  // Three outcomes of a primary's dry run: p in its own subnet gives its record, p asked for in
  // another subnet gives the not-found record, and an unknown name gives a record with just that
  // name.
  EXPECT_EQ(primary("p", "10.0.1.0/24")["gw_name"], "p");
  EXPECT_EQ(primary("p", "10.0.2.0/24"), (Json{{"gw_name", nullptr}}));
  EXPECT_EQ(primary("new", "10.0.2.0/24"), (Json{{"gw_name", "new"}}));
  EXPECT_EQ(actions(), (std::vector<std::string>{"list_vpcs_summary", "list_vpcs_summary", "list_vpcs_summary"}));
  controller_->clearRequests();
  // An HA dry run can only echo the name it was given; without one the result is null, since the
  // controller would have chosen it.
  EXPECT_EQ(deployHaHsSpoke(cid(), url(), "p", "t3.small", "10.0.2.0/24", std::nullopt, std::string("h")),
            (Json{{"gw_name", "h"}}));
  EXPECT_EQ(deployHaHsSpoke(cid(), url(), "p", "t3.small", "10.0.2.0/24"), (Json{{"gw_name", nullptr}}));
  EXPECT_TRUE(controller_->requests().empty());
}

}  // namespace
}  // namespace corvane::lib::spoke::testing
