#pragma once
// Checks that the single-VPC flow makes before its first change, so that a
// run it cannot finish cleanly stops while nothing is changed yet: names that
// become backup file names, the backup folder, and what an earlier run left.
#include <optional>
#include <string>
#include <vector>

#include "platform/awssdk/ec2_client.hpp"
#include "platform/text/json_text.hpp"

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

// "temp-gw1" or "temp-gw2" when a NatGateway record carries that Name tag,
// as the flow tags its temporary NAT gateways; none otherwise.
std::optional<std::string> temporaryName(const text::Json& natGateway);

// The ids of the VPC's pending or available NAT gateways named (Name tag)
// "temp-gw1" or "temp-gw2", as a run of the flow creates them, in EC2's
// order; empty when there are none.
std::vector<std::string> temporaryNatGatewaysIn(aws::Ec2Client& client, const std::string& vpc);

// The ids of the VPC's available private NAT gateways, in EC2's order: one
// DescribeNatGateways.
std::vector<std::string> privateNatGatewaysIn(aws::Ec2Client& client, const std::string& vpc);

// Single-IP SNAT points every default route (0.0.0.0/0) of the VPC that
// goes to a NAT gateway at the new spoke gateway, a blackhole one too. Of
// `tables` (a DescribeRouteTables reply), each 0.0.0.0/0 that is a
// blackhole and does not go to an internet gateway would become live:
// prints "  **Error** route 0.0.0.0/0 to <target> in <rtb> cannot be
// carried: <why>; nothing was changed" for each, then ends the process with
// status 1 (ProcessExit). Does nothing when there is none.
void refuseDefaultRoutesSnatWouldMakeLive(const text::Json& tables);

// Of `tables` (a DescribeRouteTables reply), each live 0.0.0.0/0 to a NAT
// gateway that is neither one the run replaces (`replaced`) nor a private
// one (`privateNats`, whose tables are backed up for rollback): SNAT would
// take it from a NAT gateway the run leaves in place (one that --nat-gw-tag
// leaves out), and rollback could not tell where it went. Prints "  **Error**
// route 0.0.0.0/0 to <nat> in <rtb> cannot be carried: <why>; nothing was
// changed" for each, then ends the process with status 1 (ProcessExit).
void refuseDefaultRoutesOfNatGatewaysLeftInPlace(const text::Json& tables,
                                                 const std::vector<std::string>& replaced,
                                                 const std::vector<std::string>& privateNats);

// The ids of the tables of `tables` (a DescribeRouteTables reply) whose
// 0.0.0.0/0 goes to one of `natGatewayIds`, in EC2's order.
std::vector<std::string> tablesWithDefaultRouteTo(const text::Json& tables,
                                                  const std::vector<std::string>& natGatewayIds);

}  // namespace corvane::app
