#pragma once
// Test settings of the single-VPC flow, read from the environment.
//
//   CORVANE_TEST_WAITER_DELAY_MS  pause, in milliseconds, between the polls of
//                                 the NAT gateway waiters (the waiters' own is
//                                 15 s). For test runs against an emulator
//                                 only: it counts only while an EC2 endpoint
//                                 override (AWS_ENDPOINT_URL or
//                                 AWS_ENDPOINT_URL_EC2) is set.
namespace corvane::app {

// Applies the settings above, read from the AWS layer's environment. Without
// an endpoint override a set value is ignored with one "WARNING: ..." line on
// the standard error; with one, a value that is not a whole number of
// milliseconds from 0 to 60000 is refused with a ValueError.
void applyFlowTestSettings();

}  // namespace corvane::app
