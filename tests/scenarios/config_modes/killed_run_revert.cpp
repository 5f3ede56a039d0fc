// A forward run killed right after a changing request, then --revert at once.
#include <gmock/gmock.h>

#include <algorithm>
#include <iostream>

#include "scenarios/config_modes/config_modes_support.hpp"

namespace corvane::scenarios {

void ConfigModeScenario::expectKilledRunReverted(const ConfigVpc& v, const std::string& yaml, const KillAfter& at) {
  std::cout << "[ killed after ] " << at.name << std::endl;
  SCOPED_TRACE("killed right after " + at.name);
  const VpcSnapshot before = snapshot(v);
  const std::size_t runMark = motoMark();
  const RunResult killed = killWhen(configArgs(yaml), at.atController ? atStandin(at.action, true, at.nth)
                                                                      : atMoto(at.action, at.nth, true));
  ASSERT_EQ(killed.status, -1) << killed.out << killed.err;
  const auto changed = changingMotoActionsSince(runMark);
  const auto deleted = std::count(changed.begin(), changed.end(), "DeleteNatGateway");

  controller_->clearRequests();
  const std::size_t revertMark = motoMark();
  const RunResult revert = runConfig(yaml, {"--revert"});
  EXPECT_EQ(revert.status, 0) << revert.out << revert.err;
  const VpcSnapshot now = snapshot(v);
  EXPECT_EQ(now.routes, before.routes);
  EXPECT_EQ(now.natGateways, before.natGateways);
  const auto made = changingMotoActionsSince(revertMark);
  EXPECT_EQ(std::count(made.begin(), made.end(), "CreateNatGateway"), deleted) << "NAT gateways made again";
  EXPECT_THAT(standinGateways(), ::testing::IsEmpty());
  EXPECT_EQ(Json::parse(readText(vpcFolder(v) + "/memento.json"), nullptr, false), Json::array());
  const auto mirrored = s3Objects(s3Prefix(v) + "/memento.json");
  ASSERT_EQ(mirrored.size(), 1u);
  EXPECT_EQ(Json::parse(mirrored.begin()->second, nullptr, false), Json::array());
}

}  // namespace corvane::scenarios
