// Sets of HS spoke gateways and their removal by family, and classic spoke
// gateways over the version-1 API.
#include "core/run_state.hpp"
#include "lib/exception.hpp"
#include "lib/spoke_cmd.hpp"
#include "spoke_fixture.hpp"

namespace corvane::lib::spoke::testing {
namespace {

class Family : public SpokeTest {
 protected:
  // NAT gateway records of VPC vpc-1 in three subnets.
  quorrel::NatGwInfoList records(Json size = "t3.small") const {
    // The order matters: with no gateway yet, the first record's subnet gets the primary and later
    // ones get HA gateways. A null size gives records without one, which deploy only under a fixed
    // size.
    return {record("nat-0", "10.0.1.0/24", size), record("nat-1", "10.0.2.0/24", size),
            record("nat-2", "10.0.3.0/24", size)};
  }
  void deploy(int num, const quorrel::NatGwInfoList& infos, OptText fixed = std::nullopt) {
    deployHsSpoke(cid(), url(), std::string("acct"), "spoke-a", fixed, std::string("vpc-1"),
                  std::string("eu-west-1"), infos, num);
  }
  // Suits HS creations only: gw_subnet is dereferenced unchecked, and the classic create_spoke_gw
  // request carries public_subnet instead.
  std::vector<std::string> creations() const {
    std::vector<std::string> out;
    for (const auto& r : controller_->requests())
      if (r.action().rfind("create_", 0) == 0) out.push_back(r.action() + " " + *r.formValue("gw_subnet"));
    return out;
  }
};

TEST_F(Family, AForeignGatewayWhoseNameExtendsThePrimaryIsNeitherOccupyingNorDeleted) {
  addPrimary("spoke-a", "vpc-1", "10.0.1.0/24");
  addPrimary("spoke-ab", "vpc-2", "10.0.2.0/24");
  deploy(3, records());
  EXPECT_EQ(creations(), (std::vector<std::string>{"create_multicloud_ha_gateway 10.0.2.0/24",
                                                   "create_multicloud_ha_gateway 10.0.3.0/24"}));
  EXPECT_EQ(lines()[0], "INFO:- Deploy HS Spoke");
  EXPECT_EQ(lines()[1], "INFO:  Found existing spoke gateways ['spoke-a']");
  EXPECT_EQ(lines()[2], "INFO:  subnet 10.0.1.0/24 already has a spoke gw spoke-a");
  EXPECT_EQ(lines()[3], "INFO:  deploy spoke gateway in 10.0.2.0/24 for nat-1");

  controller_->clearRequests();
  DeployHsSpokeGwCmd(std::nullopt, std::string("spoke-a")).undo();
  std::vector<std::string> deleted;
  for (const auto& r : controller_->requests())
    if (r.action() == "delete_multicloud_gateway") deleted.push_back(*r.formValue("gw_name"));
  // HA gateways go first and the primary last. The prefix "spoke-a" also matches spoke-ab, so a
  // deletion by name prefix alone would have taken that one too.
  EXPECT_EQ(deleted, (std::vector<std::string>{"spoke-a-hagw", "spoke-a-hagw-2", "spoke-a"}));
  EXPECT_EQ(controller_->gatewayNames(), (std::vector<std::string>{"spoke-ab"}));
}

TEST_F(Family, APrefixMatchOfUnknownVpcIsLeftAloneWithAWarning) {
  // The record has no VPC, and no gateway is named exactly spoke-a, so there is nothing to prove
  // that spoke-a-old belongs to the family.
  controller_->addGateway({{"gw_name", "spoke-a-old"}, {"gw_subnet_cidr", "10.0.1.0/24"}});
  deleteAllHsSpokes(cid(), url(), "spoke-a");
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "INFO:- Delete HS spoke",
                         "INFO:  found spoke gateways: ['spoke-a-old']",
                         "INFO:  deleting HA on spoke gateway spoke-a",
                         "WARNING:  **Alert** spoke gateway spoke-a-old is left alone: its name begins with "
                         "spoke-a but its VPC cannot be matched with that gateway's",
                         "INFO:  no HA spoke gateway found",
                         "INFO:  spoke gateway spoke-a is not at the controller: deleted already"}));
  // The listing alone settles it: no deletion is sent, not even for the primary that the listing
  // lacks.
  EXPECT_EQ(actions(), (std::vector<std::string>{"list_primary_and_ha_spoke_gateways"}));
  const auto listing = controller_->requests()[0];
  EXPECT_EQ(listing.method, "POST");
  EXPECT_EQ(listing.path, "/v2/api");
  EXPECT_EQ(listing.form, (fakes::Fields{{"CID", cid()}, {"action", "list_primary_and_ha_spoke_gateways"}}));
}

TEST_F(Family, ARepeatedDeploymentFillsOnlyTheGaps) {
  deploy(2, records());
  EXPECT_EQ(creations(), (std::vector<std::string>{"create_multicloud_primary_gateway 10.0.1.0/24",
                                                   "create_multicloud_ha_gateway 10.0.2.0/24"}));
  controller_->clearRequests();
  deploy(3, records());
  // The first two subnets are occupied by the earlier deployment, so of three wanted gateways one
  // is missing. It is an HA gateway because the primary was made in the first round.
  EXPECT_EQ(creations(), (std::vector<std::string>{"create_multicloud_ha_gateway 10.0.3.0/24"}));
}

TEST_F(Family, ARefusedListingRaisesBeforeAnyDeployment) {
  controller_->refuseNext("list_primary_and_ha_spoke_gateways", "busy");
  EXPECT_THROW(deploy(2, records()), TessaroException);
  // A refused listing taken for an empty one would make all subnets look free and lead to a second
  // primary.
  EXPECT_EQ(actions(), (std::vector<std::string>{"list_primary_and_ha_spoke_gateways"}));
}

TEST_F(Family, TooFewRecordsOrNoSizeRefusesBeforeAnyRequest) {
  // Four gateways need four records and there are three; the next call asks for one out of none.
  EXPECT_THROW(deploy(4, records()), ValueError);
  EXPECT_THROW(deploy(1, {}), ValueError);
  auto infos = records(nullptr);
  // Only record 0 gets a size, so checking just the first record would miss the gap in record 1.
  infos[0]->plumetta = "t3.small";
  EXPECT_THROW(deploy(2, infos), ValueError);  // record 1 has no size
  // Covers all three refusals above: the sizes are checked before the primary is created, so no
  // half-made family is left behind.
  EXPECT_TRUE(controller_->requests().empty());
  deploy(2, infos, std::string("c5.large"));  // a fixed size needs none
  // The fixed size also wins over the t3.small that record 0 carries.
  for (const auto& r : controller_->requests())
    if (r.action().rfind("create_", 0) == 0) { EXPECT_EQ(r.formValue("gw_size"), "c5.large"); }
  EXPECT_EQ(creations().size(), 2u);
}

// A refused deletion raises at once, naming the gateway and the reason: the
// primary is not sent for deletion while an HA gateway of it stays. Once
// the refusal is gone the same call deletes both, primary last.
TEST_F(Family, ARefusedHaDeletionRaisesAndKeepsThePrimaryUntilARepeatDeletesBoth) {
  addPrimary("spoke-a", "vpc-1", "10.0.1.0/24");
  addHa("spoke-a-hagw", "spoke-a", "vpc-1", "10.0.2.0/24");
  // The refusal hits the first deletion sent, which is that of the HA gateway.
  controller_->refuseNext("delete_multicloud_gateway", "busy");
  try {
    deleteAllHsSpokes(cid(), url(), "spoke-a");
    // Unlike FAIL, this does not leave the test, so the checks after the catch still run.
    ADD_FAILURE() << "no refusal raised";
  } catch (const TessaroException& e) {
    EXPECT_STREQ(e.what(), "the controller refused to delete spoke gateway spoke-a-hagw: busy");
  }
  EXPECT_EQ(actions(), (std::vector<std::string>{"list_primary_and_ha_spoke_gateways", "delete_multicloud_gateway"}));
  EXPECT_EQ(lines().back(), "ERROR:  {'return': False, 'reason': 'busy'}");
  EXPECT_EQ(controller_->gatewayNames(), (std::vector<std::string>{"spoke-a", "spoke-a-hagw"}));

  controller_->clearRequests();
  deleteAllHsSpokes(cid(), url(), "spoke-a");
  std::vector<std::string> deleted;
  for (const auto& r : controller_->requests())
    if (r.action() == "delete_multicloud_gateway") deleted.push_back(*r.formValue("gw_name"));
  EXPECT_EQ(deleted, (std::vector<std::string>{"spoke-a-hagw", "spoke-a"}));
  EXPECT_TRUE(controller_->gatewayNames().empty());
}

TEST_F(Family, DryRunSendsOnlyTheThreeQueries) {
  addPrimary("spoke-a", "vpc-1", "10.0.1.0/24");
  core::Globals::dry_run = true;
  deploy(3, records());
  DeployHsSpokeGwCmd(std::nullopt, std::string("spoke-a")).undo();
  // The two HA creations and the deletion are held back, while the look-ups still go to the
  // controller.
  EXPECT_EQ(actions(), (std::vector<std::string>{"list_primary_and_ha_spoke_gateways", "get_gateway_info",
                                                 "list_primary_and_ha_spoke_gateways"}));
  controller_->clearRequests();
  // No spoke-z exists, so a primary is due; its dry run replaces the creation with a look-up
  // through list_vpcs_summary.
  deployHsSpoke(cid(), url(), std::string("acct"), "spoke-z", std::nullopt, std::string("vpc-1"),
                std::string("eu-west-1"), records(), 1);
  EXPECT_EQ(actions(), (std::vector<std::string>{"list_primary_and_ha_spoke_gateways", "list_vpcs_summary"}));
  EXPECT_EQ(controller_->gatewayNames(), (std::vector<std::string>{"spoke-a"}));
}

class Classic : public SpokeTest {
 protected:
  // There is no count here: the first record gives the gateway, the second, if present, its HA,
  // and further ones are ignored.
  void deploy(const quorrel::NatGwInfoList& infos, OptText fixed = std::nullopt) {
    DeployClassicSpokeGwCmd(std::string("acct"), std::string("c"), fixed, std::string("vpc-1"),
                            std::string("eu-west-1"), infos)
        .execute();
  }
};

TEST_F(Classic, OneOrTwoRequestsWithTheirFields) {
  deploy({record("nat-0", "10.0.1.0/24", "t3.small")});
  ASSERT_EQ(controller_->requests().size(), 1u);
  const auto create = controller_->requests()[0];
  EXPECT_EQ(create.path, "/v1/api");
  EXPECT_EQ(create.form, (fakes::Fields{{"CID", cid()}, {"action", "create_spoke_gw"}, {"account_name", "acct"},
                                        {"gw_name", "c"}, {"gw_size", "t3.small"}, {"public_subnet", "10.0.1.0/24"},
                                        {"vpc_id", "vpc-1"}, {"region", "eu-west-1"}, {"cloud_type", "1"},
                                        {"reuse_eip", "off"}}));
  // Removes c so that the name is free for the next deployment; clearing afterwards keeps these
  // deletion requests out of the comparison.
  DeployClassicSpokeGwCmd(std::nullopt, std::string("c")).undo();
  controller_->clearRequests();
  deploy({record("nat-0", "10.0.1.0/24", "t3.small"), record("nat-1", "10.0.2.0/24"),
          record("nat-2", "10.0.3.0/24")},
         std::string(""));
  EXPECT_EQ(actions(), (std::vector<std::string>{"create_spoke_gw", "enable_spoke_ha"}));
  // The fixed size is passed on as given, in place of record 0's t3.small.
  EXPECT_EQ(controller_->requests()[0].formValue("gw_size"), "");
  // The HA request has no size field, which is why record 1 may come without a size. nat-2 leads
  // to no request.
  EXPECT_EQ(controller_->requests()[1].form, (fakes::Fields{{"CID", cid()}, {"action", "enable_spoke_ha"},
                                                            {"account_name", "acct"}, {"gw_name", "c"},
                                                            {"public_subnet", "10.0.2.0/24"}}));
}

TEST_F(Classic, RefusalsNoRecordsAndNoSize) {
  controller_->refuseNext("create_spoke_gw", "no");
  EXPECT_THROW(deploy({record("nat-0", "10.0.1.0/24", "t3.small"), record("nat-1", "10.0.2.0/24")}),
               TessaroException);
  // HA is not requested for a gateway whose creation was refused.
  EXPECT_EQ(actions(), (std::vector<std::string>{"create_spoke_gw"}));
  controller_->clearRequests();
  EXPECT_THROW(deploy({}), ValueError);
  EXPECT_THROW(deploy({record("nat-0", "10.0.1.0/24")}), ValueError);
  // Both a missing record and a missing size are found before anything is sent.
  EXPECT_TRUE(controller_->requests().empty());
}

TEST_F(Classic, DeletionGoesOnAfterARefusedHaRemoval) {
  deploy({record("nat-0", "10.0.1.0/24", "t3.small")});
  controller_->clearRequests();
  // Assigning the new capture directly would build it while the old one still exists; the reset
  // keeps the two from overlapping. The fresh capture lacks the deployment's lines, so lines() can
  // be compared whole.
  logs_.reset();
  logs_ = std::make_unique<fakes::LogCapture>();
  DeployClassicSpokeGwCmd(std::nullopt, std::string("c")).undo();
  // One record was deployed, so c has no HA and the controller refuses to disable it. The deletion
  // follows all the same, unlike the HS one, which raises at the first refusal.
  EXPECT_EQ(actions(), (std::vector<std::string>{"disable_spoke_ha", "delete_container"}));
  EXPECT_EQ(controller_->requests()[0].path, "/v1/api");
  EXPECT_EQ(controller_->requests()[0].form,
            (fakes::Fields{{"CID", cid()}, {"action", "disable_spoke_ha"}, {"gw_name", "c"}}));
  EXPECT_EQ(controller_->requests()[1].form,
            (fakes::Fields{{"CID", cid()}, {"action", "delete_container"}, {"cloud_type", "1"}, {"gw_name", "c"}}));
  EXPECT_TRUE(controller_->gatewayNames().empty());
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "INFO:- Disable HA on spoke gateway c",
                         "ERROR:  {'return': False, 'reason': 'HA is not enabled on c.'}",
                         "INFO:- Delete existing spoke gateway c",
                         "INFO:  {'return': True, 'results': 'Gateway c has been deleted.'}"}));
}

// The undo as listed sends what the controller's listing of the VPC leaves
// to do: both requests with HA on, only the deletion without it (a
// deployment cut short before its HA), nothing for a gateway gone; the
// gateways end deleted and no refusal is logged.
TEST_F(Classic, UndoAsListedSendsWhatTheListingLeavesToDo) {
  const struct Row {
    const char* name;
    quorrel::NatGwInfoList infos;  // deployed first; none: nothing deployed
    // Expected requests other than queries, in the order sent.
    std::vector<std::string> changes;
  } rows[] = {
      {"primary and HA", {record("nat-0", "10.0.1.0/24", "t3.small"), record("nat-1", "10.0.2.0/24")},
       {"disable_spoke_ha", "delete_container"}},
      {"primary only", {record("nat-0", "10.0.1.0/24", "t3.small")}, {"delete_container"}},
      {"gone", {}, {}},
  };
  // The undo command below is built from the name alone, so the VPC has to come from the run
  // state.
  core::setRunVpc(std::string("vpc-1"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row relies on the one before having deleted c: the first two create it anew, and the
    // last needs it absent.
    if (!row.infos.empty()) deploy(row.infos);
    controller_->clearRequests();
    logs_.reset();
    logs_ = std::make_unique<fakes::LogCapture>();
    DeployClassicSpokeGwCmd(std::nullopt, std::string("c")).undoAsListed();
    std::vector<std::string> changes;
    // Queries are dropped so that the test does not tie down which look-ups the undo makes.
    for (const std::string& a : actions())
      if (a.rfind("list_", 0) != 0 && a.rfind("get_", 0) != 0) changes.push_back(a);
    EXPECT_EQ(changes, row.changes);
    EXPECT_TRUE(controller_->gatewayNames().empty());
    // For "primary only", a plain undo would log the refused HA removal at ERROR; this check tells
    // the two kinds of undo apart.
    for (const std::string& line : lines()) EXPECT_EQ(line.rfind("ERROR:", 0), std::string::npos) << line;
  }
  // The run VPC outlives the test object, so it is unset for tests that follow in the same
  // process.
  core::setRunVpc(std::nullopt);
}

}  // namespace
}  // namespace corvane::lib::spoke::testing
