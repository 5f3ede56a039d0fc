#pragma once
// A dry run set up as a configuration-driven run has it: the process-wide
// setting (read by the run's file writer, the controller sender and the S3
// mirror) and the run's EC2 client holding its changes, as
// lib::AwsClientManager hands it out. For tests that make their own client.
#include "core/Globals.hpp"
#include "platform/awssdk/ec2_client.hpp"

namespace corvane::fakes {

inline void setDryRun(aws::Ec2Client& ec2, bool dry = true) {
  core::Globals::dry_run = dry;
  ec2.holdChanges(dry);
}

}  // namespace corvane::fakes
