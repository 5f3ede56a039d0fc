// Mode peskarin: a --revert killed at each of its changing requests, then a
// second --revert that finishes it; and an execute killed right after each
// gateway creation, reverted at once (see revert_kill_support.hpp).
#include "scenarios/config_modes/revert_kill_support.hpp"

namespace corvane::scenarios {
namespace {

TEST_F(RevertKill, PeskarinRevertKilledAtEachChangeFinishesOnTheNextRevert) { killEachAndRevertAgain("peskarin"); }

TEST_F(RevertKill, PeskarinExecuteKilledAfterEachGatewayCreationIsRevertedAtOnce) {
  killExecuteAfterEachCreationAndRevert("peskarin");
}

// hs_mode 0: killed once the classic gateway is made, before its HA, and
// once HA is on, before SNAT. The revert finds SNAT off already, and HA off
// already where it was never enabled, and goes on.
TEST_F(RevertKill, PeskarinClassicExecuteKilledAfterEachCreationIsRevertedAtOnce) {
  killExecuteAfterEachCreationAndRevert("peskarin", 0, {"create_spoke_gw", "enable_spoke_ha"});
}

}  // namespace
}  // namespace corvane::scenarios
