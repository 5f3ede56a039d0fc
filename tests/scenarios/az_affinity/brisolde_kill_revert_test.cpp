// Mode brisolde killed right after each changing request of a whole run
// (carried out, its answer never read), then reverted at once: the VPC is
// as before, with no table of the AZ clone left. An executable of its own,
// so that ctest runs the long table beside the other scenarios.
#include <gtest/gtest.h>

#include <filesystem>

#include "scenarios/az_affinity/az_affinity_support.hpp"

namespace corvane::scenarios {
namespace {

namespace fs = std::filesystem;

class BrisoldeKillRevert : public AzAffinityScenario {};

TEST_F(BrisoldeKillRevert, RevertAfterAKillAtEachChangingRequestRestoresTheVpc) {
  eachKillAfterAChange([&](const AzFixture& f, const std::string& yaml, const VpcSnapshot& before) {
    const RunResult r = runConfig(yaml, {"--revert"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(snapshot(f.vpc), before);
    EXPECT_TRUE(cloneTables(f).empty()) << ::testing::PrintToString(cloneTables(f));
    for (const char* step : {"2_cleanup", "3_az_affinity", "4_merge"})
      EXPECT_FALSE(fs::exists(vpcFolder(f.vpc) + "/" + step)) << step;
  });
}

}  // namespace
}  // namespace corvane::scenarios
