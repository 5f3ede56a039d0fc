#pragma once
// Checks that the single-VPC flow makes before its first change, so that a
// run it cannot finish cleanly stops while nothing is changed yet: names that
// become backup file names, the backup folder, and what an earlier run left.
#include <string>
#include <vector>

#include "platform/awssdk/ec2_client.hpp"

namespace corvane::app {

// Throws Error "<what> '<name>' cannot name a backup file: it holds "/", ".."
// or NUL<tail>" when `name`, used as a file name in a backup folder, holds
// "/", ".." or a NUL character (it would lead out of the folder or be cut
// short there); does nothing otherwise.
void requireBackupName(const std::string& name, const std::string& what,
                       const std::string& tail = "");

// Makes sure that the backup files of the run can be written: creates
// `folder` with its missing parents, and writes and removes a probe file in
// it and in each of its `subfolders` that exists (a missing one is created
// later in a folder just shown writable). Throws Error naming the folder and
// the reason, ending "; nothing was changed", when something is in the way.
void requireWritableBackupFolder(const std::string& folder,
                                 const std::vector<std::string>& subfolders);

// The ids of the VPC's pending or available NAT gateways named (Name tag)
// "temp-gw1" or "temp-gw2", as a run of the flow creates them, in EC2's
// order; empty when there are none.
std::vector<std::string> temporaryNatGatewaysIn(aws::Ec2Client& client, const std::string& vpc);

}  // namespace corvane::app
