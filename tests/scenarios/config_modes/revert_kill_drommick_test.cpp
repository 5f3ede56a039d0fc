// Mode drommick: a --revert killed at each of its changing requests, then a
// second --revert that finishes it (see revert_kill_support.hpp).
#include "scenarios/config_modes/revert_kill_support.hpp"

namespace corvane::scenarios {
namespace {

TEST_F(RevertKill, DrommickRevertKilledAtEachChangeFinishesOnTheNextRevert) { killEachAndRevertAgain("drommick"); }

}  // namespace
}  // namespace corvane::scenarios
