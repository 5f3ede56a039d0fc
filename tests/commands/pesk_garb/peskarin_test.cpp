// Mode peskarin called as the entry program calls it, against moto and the
// controller stand-in acting in it: spoke gateways with new EIPs beside the
// NAT gateways, the revert that puts the routes back, the clean-up, and the
// stops before any change.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "commands/peskarin.hpp"
#include "commands/pesk_garb/mode_fixture.hpp"
#include "core/Globals.hpp"

namespace corvane::commands::modetest {
namespace {

namespace fs = std::filesystem;
using Peskarin = peskarin::Manager;

class PeskarinTest : public ModeHandlerCallTest {
 protected:
  void SetUp() override {
    ModeHandlerCallTest::SetUp();
    fresh_ = controller_->state();
  }
  // A new case of a table: fresh AWS state and stand-in.
  void freshStart() {
    ModeHandlerCallTest::TearDown();
    controller_->replaceState(fresh_);
    controller_->clearRequests();
    ModeHandlerCallTest::SetUp();
  }
  Json fresh_;

  long count(const std::string& action) const {
    const auto a = actions();
    return std::count(a.begin(), a.end(), action);
  }
  // Whether any controller request of these actions was sent.
  bool sentAny(std::initializer_list<const char*> names) const {
    for (const char* n : names)
      if (count(n) > 0) return true;
    return false;
  }
};

// hs_mode picks the EIPs asked for and the deployment, as a number only.
TEST_F(PeskarinTest, HsModeChoosesTheSpokeGatewaysAsANumber) {
  struct Case {
    const char* name;
    Json hsMode;
    int eipsRequired;
    long primaries, has, classic;
  };
  const Case cases[] = {
      {"2: one per NAT gateway", 2, 2, 1, 1, 0},
      {"1: up to HS_LIMIT", 1, 1, 1, 0, 0},
      {"0: classic with HA", 0, 1, 0, 0, 1},
      {"2.0: the number 2", 2.0, 2, 1, 1, 0},
      // Text equals no number: neither 1 nor 2, so classic with HA, and the
      // EIP count under HS_LIMIT.
      {"text \"2\": classic with HA", "2", 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshStart();
    seed(2);
    core::Globals::HS_LIMIT = 1;
    ASSERT_EQ(run(Peskarin::execute, config("peskarin", c.hsMode)), 0);
    EXPECT_TRUE(logged("INFO:  EIP required: " + std::to_string(c.eipsRequired)));
    EXPECT_EQ(count("create_multicloud_primary_gateway"), c.primaries);
    EXPECT_EQ(count("create_multicloud_ha_gateway"), c.has);
    EXPECT_EQ(count("create_spoke_gw"), c.classic);
    EXPECT_EQ(count("enable_spoke_ha"), c.classic);
    EXPECT_EQ(actions().back(), "enable_snat");
    // The NAT gateways stay; their route tables are snapshotted, tagged and
    // mirrored.
    EXPECT_EQ(availableNatgws().size(), 2u);
    for (const auto& nat : vpc_.nats) EXPECT_TRUE(s3Keys().count("rt/" + nat.routeTable + ".txt")) << nat.routeTable;
    EXPECT_FALSE(fs::exists(vpcFolder() + "/memento.json"));
  }
}

TEST_F(PeskarinTest, RevertPutsTheRoutesBackAndRemovesOnlyThisVpcsGateways) {
  seed(2);
  const auto before = routes();
  ASSERT_EQ(run(Peskarin::execute, config("peskarin", 2)), 0);
  const std::string eni = (*controller_->gateway("spoke"))["aws_interface_id"];
  for (const auto& nat : vpc_.nats) EXPECT_EQ(defaultRoutes()[nat.routeTable], eni) << nat.routeTable;
  // A gateway of another VPC whose name begins with the primary's.
  controller_->addGateway({{"gw_name", "spoke-elsewhere"}, {"vpc_id", "vpc-other"}, {"vpc_size", "t3.small"},
                           {"gw_subnet_cidr", "10.9.0.0/24"}, {"gw_subnet_id", "subnet-o"},
                           {"primary_gw_name", "spoke-elsewhere"}, {"enable_nat", "no"}});
  controller_->clearRequests();
  // Reverted from another machine: the route tables come from the mirror.
  fs::remove_all(vpcFolder());

  ASSERT_EQ(run(Peskarin::revert, config("peskarin", 2)), 0);
  EXPECT_EQ(routes(), before);
  EXPECT_EQ(controller_->gatewayNames(), std::vector<std::string>{"spoke-elsewhere"});
  const auto sent = actions();
  const auto disable = std::find(sent.begin(), sent.end(), "disable_snat");
  ASSERT_NE(disable, sent.end());
  EXPECT_EQ(std::count(disable, sent.end(), "delete_multicloud_gateway"), 2);

  // With the primary gone, the gateways of this VPC are still told by its
  // id: a left-over HA gateway here goes, the other VPC's stays.
  controller_->addGateway({{"gw_name", "spoke-hagw"}, {"vpc_id", vpc_.vpcId}, {"vpc_size", "t3.small"},
                           {"gw_subnet_cidr", vpc_.nats[1].subnetCidr}, {"gw_subnet_id", vpc_.nats[1].subnet},
                           {"primary_gw_name", "spoke"}, {"enable_nat", "no"}});
  ASSERT_EQ(run(Peskarin::revert, config("peskarin", 2)), 0);
  EXPECT_EQ(controller_->gatewayNames(), std::vector<std::string>{"spoke-elsewhere"});
}

TEST_F(PeskarinTest, RevertOfAClassicDeploymentUndoesTheClassicGateway) {
  for (const Json& hsMode : {Json(0), Json(3)}) {
    SCOPED_TRACE(hsMode.dump());
    freshStart();
    seed(2);
    ASSERT_EQ(run(Peskarin::execute, config("peskarin", hsMode)), 0);
    controller_->clearRequests();
    ASSERT_EQ(run(Peskarin::revert, config("peskarin", hsMode)), 0);
    EXPECT_EQ(count("disable_spoke_ha"), 1);
    EXPECT_EQ(count("delete_container"), 1);
    EXPECT_EQ(count("list_primary_and_ha_spoke_gateways"), 0);
  }
}

TEST_F(PeskarinTest, CleanupDeletesTheNatGatewaysAndRevertIsThenRefused) {
  seed(2);
  ASSERT_EQ(run(Peskarin::execute, config("peskarin", 2)), 0);
  ASSERT_EQ(run(Peskarin::cleanup, config("peskarin", 2)), 0);
  EXPECT_TRUE(availableNatgws().empty());
  controller_->clearRequests();

  EXPECT_EQ(run(Peskarin::revert, config("peskarin", 2)), 1);
  EXPECT_EQ(stdoutText(), "**Error** cleanup has been done, rollback is not allowed!\n");
  EXPECT_FALSE(sentAny({"disable_snat", "delete_multicloud_gateway"}));
  EXPECT_TRUE(controller_->gateway("spoke").has_value());
}

// A NAT gateway that routes still use (SNAT never took them) is kept.
TEST_F(PeskarinTest, CleanupRefusesWhileRoutesUseANatGateway) {
  seed(2);
  EXPECT_EQ(run(Peskarin::cleanup, config("peskarin", 2)), 1);
  EXPECT_TRUE(logged("ERROR:  **Error** NAT gateway " + vpc_.nats[0].id + " still carries routes in " + vpc_.nats[0].routeTable));
  EXPECT_EQ(availableNatgws().size(), 2u);
}

// The run brings the mirror down before it uploads: another mode's files in
// the VPC's S3 folder survive.
TEST_F(PeskarinTest, AnotherModesMirrorSurvives) {
  seed(2);
  putS3Object("memento.json", "[]");
  putS3Object("stage/history.json", "[]");
  ASSERT_EQ(run(Peskarin::execute, config("peskarin", 2)), 0);
  EXPECT_TRUE(s3Keys().count("memento.json"));
  EXPECT_TRUE(s3Keys().count("stage/history.json"));
  EXPECT_TRUE(fs::exists(vpcFolder() + "/stage/history.json"));
}

// A failure after the deployment began (SNAT refused) ends the run with its
// line and status 1, the gateways made so far left for --revert, and the
// snapshot in the mirror.
TEST_F(PeskarinTest, RefusedSnatEndsTheRunWithItsLine) {
  seed(2);
  controller_->refuseNext("enable_snat", "gateway busy");
  EXPECT_EQ(run(Peskarin::execute, config("peskarin", 2)), 1);
  // The controller's refusal, then the run's failure line.
  const auto lines = logLines();
  const auto refusal = std::find(lines.begin(), lines.end(), "ERROR:  {'return': False, 'reason': 'gateway busy'}");
  ASSERT_NE(refusal, lines.end()) << logs_->text();
  EXPECT_TRUE(std::any_of(refusal + 1, lines.end(),
                          [](const std::string& line) { return line.starts_with("ERROR:  **Error** "); }))
      << logs_->text();
  EXPECT_EQ(count("create_multicloud_primary_gateway"), 1);
  for (const auto& nat : vpc_.nats) EXPECT_TRUE(s3Keys().count("rt/" + nat.routeTable + ".txt")) << nat.routeTable;
}

// Stops before any change: the exact line, status 1, nothing created,
// tagged, written or uploaded, and no account made at the controller.
TEST_F(PeskarinTest, StopsBeforeAnyChange) {
  struct Case {
    const char* name;
    int nats;
    int extraEips;
    bool unsetPassword;
    std::string line;  // {vpc} stands for the VPC id
  };
  const Case cases[] = {
      {"too few EIPs", 3, 1, false, "ERROR:  **Error** only 1 EIP(s) left, require 3 EIP(s)"},
      {"no NAT gateway", 0, 0, false, "ERROR:  **Error** no available NAT gateway in {vpc}"},
      {"password variable unset", 2, 0, true, "ERROR:**Error** environment variable CORVANE_MODE_TEST_PW is not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshStart();
    seed(c.nats);
    for (int i = 0; i < c.extraEips; ++i) ec2_->allocateAddress({{"Domain", "vpc"}});
    forgetEc2Actions();
    if (c.unsetPassword) ::unsetenv(kPasswordEnv);
    EXPECT_EQ(run(Peskarin::execute, config("peskarin", 2)), 1);
    std::string line = c.line;
    if (auto at = line.find("{vpc}"); at != std::string::npos) line.replace(at, 5, vpc_.vpcId);
    EXPECT_TRUE(logged(line)) << logs_->text();
    EXPECT_FALSE(sentAny({"list_accounts", "setup_account_profile", "create_multicloud_primary_gateway",
                          "create_spoke_gw", "enable_snat"}));
    if (c.unsetPassword) {
      EXPECT_TRUE(actions().empty());
    }
    for (const std::string& action : ec2Actions())
      EXPECT_TRUE(action.rfind("Describe", 0) == 0 || action == "AssumeRole") << action;
    EXPECT_FALSE(fs::exists(vpcFolder()));
    EXPECT_TRUE(s3Keys().empty());
  }
}

}  // namespace
}  // namespace corvane::commands::modetest
