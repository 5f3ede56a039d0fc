#pragma once
// Test settings of the single-VPC flow, read from the environment.
//
//   CORVANE_TEST_WAITER_DELAY_MS  pause, in milliseconds, between the polls of
//                                 the NAT gateway waiters (the waiters' own is
//                                 15 s). For test runs against an emulator
//                                 only; operators leave it unset.
namespace corvane::app {

// Applies the settings above; a value that is not a whole number of
// milliseconds from 0 to 60000 is refused with a ValueError.
void applyFlowTestSettings();

}  // namespace corvane::app
