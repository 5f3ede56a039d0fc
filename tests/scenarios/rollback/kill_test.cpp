// Runs killed at exact steps (the request held at moto or the stand-in, then
// SIGKILL): rollback after a killed flow, and a killed rollback run again,
// end as one whole rollback does, or refuse without a change.
#include <filesystem>

#include "scenarios/rollback/rollback_fixture.hpp"

namespace corvane::scenarios {
namespace {

using ::testing::IsEmpty;

using KilledRun = RollbackScenario;

TEST_F(KilledRun, RollbackAfterAFlowKilledAtEachStepRestoresOrRefuses) {
  struct Case {
    const char* name;
    std::string motoAction;  // held at moto, else
    int nth = 1;
    std::string controllerAction{};  // held at the stand-in
    bool restores = true;
  } cases[] = {
      {"first ReplaceRoute", "ReplaceRoute", 1, "", false},
      {"first DeleteNatGateway", "DeleteNatGateway", 1},
      {"second DeleteNatGateway", "DeleteNatGateway", 2},
      {"delete_container", "", 1, "delete_container"},
      {"enable_spoke_ha", "", 1, "enable_spoke_ha"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const SeededVpc v = seedVpc(2, /*privateSubnets=*/true);
    addExistingSpoke(v.vpcId);
    const VpcPicture before = picture(v);
    const SpokePicture spokeBefore = spokePicture();

    std::vector<std::string> args = commonArgs(v.vpcId, true);
    const std::function<bool()> held = holdAt(c.motoAction, c.nth, c.controllerAction);
    const RunResult flow = killWhenHeld(program(), args, "yes\n", held);
    ASSERT_EQ(flow.status, -1);
    const VpcPicture afterKill = picture(v);
    const SpokePicture spokeAfterKill = spokePicture();
    controller_->clearRequests();

    rollbackVpc_ = v.vpcId;
    const RunResult r = runRollback();
    if (!c.restores) {
      // Nothing to rebuild the NAT gateways from: refused before any change.
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_EQ(r.out, "No backups found\n");
      EXPECT_THAT(changingActions(), IsEmpty());
      EXPECT_EQ(picture(v), afterKill);
      EXPECT_EQ(spokePicture(), spokeAfterKill);
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(picture(v), before);
    EXPECT_EQ(spokePicture(), spokeBefore);
  }
}

TEST_F(KilledRun, ARollbackKilledAndRunAgainEndsAsOneRun) {
  struct Case {
    const char* name;
    std::string motoAction;
    int nth = 1;
    std::string controllerAction{};
  } cases[] = {
      {"second CreateNatGateway", "CreateNatGateway", 2},
      {"create_spoke_gw", "", 1, "create_spoke_gw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const auto [v, before, spokeBefore, flowStatus] = migrateFreshVpc();
    ASSERT_EQ(flowStatus, 0);

    const std::function<bool()> held = holdAt(c.motoAction, c.nth, c.controllerAction);
    ASSERT_EQ(killWhenHeld(rollbackProgram(), commonArgs(v.vpcId, true), "", held).status, -1);

    const RunResult r = runRollback();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(picture(v), before);
    EXPECT_EQ(spokePicture(), spokeBefore);
    // Only the two NAT gateways of the backups are on their EIPs: none twice.
    EXPECT_EQ(before.natGateways, picture(v).natGateways);
  }
}

}  // namespace
}  // namespace corvane::scenarios
