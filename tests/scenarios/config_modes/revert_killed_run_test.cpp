// A run killed right after a NAT gateway deletion or a gateway creation,
// before it recorded the step, then --revert at once: the revert takes up
// what the run did without a record and ends with the VPC as before the run
// (see ConfigModeScenario::expectKilledRunReverted).
#include <gmock/gmock.h>

#include "scenarios/config_modes/config_modes_support.hpp"

namespace corvane::scenarios {
namespace {

class RevertKilledRun : public ConfigModeScenario {
 protected:
  void SetUp() override {
    ConfigModeScenario::SetUp();
    controller_->setApiToken("revert-killed-run-token");
  }

  // For each row, a fresh VPC of three NAT gateways and a run of `mode`
  // (hs_mode 2) killed at the row's point, then reverted.
  void eachRow(const std::string& mode, const std::vector<KillAfter>& rows) {
    for (const KillAfter& row : rows) {
      TearDown();
      SetUp();
      const ConfigVpc v = seed(natsInOwnAzs(3, {300e6, 600e6, 1e6}));
      Json config = vpcConfig(mode, v);
      config["hs_mode"] = 2;
      expectKilledRunReverted(v, writeConfig(config), row);
    }
  }
};

TEST_F(RevertKilledRun, OstrelunKilledAfterEachDeletionAndCreation) {
  eachRow("ostrelun", {{"record 0's DeleteNatGateway", false, "DeleteNatGateway", 1},
                       {"the primary's creation", true, "create_multicloud_primary_gateway", 1},
                       {"record 1's DeleteNatGateway", false, "DeleteNatGateway", 2},
                       {"record 1's HA creation", true, "create_multicloud_ha_gateway", 1},
                       {"record 2's DeleteNatGateway", false, "DeleteNatGateway", 3},
                       {"record 2's HA creation", true, "create_multicloud_ha_gateway", 2}});
}

// garbisk deletes every NAT gateway but record 1's.
TEST_F(RevertKilledRun, GarbiskKilledAfterEachDeletion) {
  eachRow("garbisk", {{"record 0's DeleteNatGateway", false, "DeleteNatGateway", 1},
                      {"record 2's DeleteNatGateway", false, "DeleteNatGateway", 2}});
}

}  // namespace
}  // namespace corvane::scenarios
