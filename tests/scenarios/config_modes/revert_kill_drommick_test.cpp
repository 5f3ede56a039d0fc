// Mode drommick: a --revert killed at each of its changing requests, then a
// second --revert that finishes it; and an execute killed right after each
// gateway creation, reverted at once (see revert_kill_support.hpp).
#include "scenarios/config_modes/revert_kill_support.hpp"

namespace corvane::scenarios {
namespace {

TEST_F(RevertKill, DrommickRevertKilledAtEachChangeFinishesOnTheNextRevert) { killEachAndRevertAgain("drommick"); }

TEST_F(RevertKill, DrommickExecuteKilledAfterEachGatewayCreationIsRevertedAtOnce) {
  killExecuteAfterEachCreationAndRevert("drommick");
}

}  // namespace
}  // namespace corvane::scenarios
