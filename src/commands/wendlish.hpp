#pragma once
// Mode wendlish: one NAT gateway per AZ for the replacing modes.
//
// In every AZ that holds several NAT gateways the routes of the further ones
// are pointed at the AZ's first one; the AZs' first NAT gateways, sized,
// become command 0 of the VPC's history.json, which a later replacing mode
// takes instead of discovering. Nothing is deleted (--cleanup deletes every
// available NAT gateway).
//
// The merge works in the sub-folder pre_merge/ of the VPC backup folder:
// history.json (the NAT gateways as first found), rt/ (their route tables),
// rt/<AZ>/ (the snapshot of one merged AZ) and memento.json (per merged AZ:
// its snapshot with a begin mark, then one route move per further NAT
// gateway). --revert undoes those steps and removes command 0 when it is
// this merge's.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/handler_steps.hpp"
#include "commands/natgw_lookups.hpp"
#include "commands/ulvesta.hpp"
#include "core/gorvinth.hpp"

namespace corvane::aws {
class Ec2Client;
class CloudWatchClient;
}  // namespace corvane::aws

namespace corvane::commands::wendlish {

using Json = nlohmann::ordered_json;

struct Manager : BaseCaseHandler, NatgwLookups<Manager> {
  static constexpr const char* kModule = "corvane.commands.wendlish";
  static constexpr const char* kClassName = "Manager";

  // The merge of the run's VPC (see above); a failure raises, leaving what
  // was recorded.
  static void merge_natgw_deduce_gw_size(const steps::HandlerRun& run);

  static void execute(const Json& config);

  // Undoes every step recorded in pre_merge/memento.json, newest first.
  static void revert_merge_natgw(const std::string& vpc_backup_folder);

  static void revert(const Json& config);
  static void cleanup(const Json& config);

  // The NAT gateway records grouped by "az": the AZs in the order of their
  // first record, each AZ's records in stored order.
  static std::vector<std::pair<std::string, Json>> azGroups(const Json& records);

  // Whether `command` (a history.json record) is what this merge wrote: its
  // NAT gateways lie in the subnets of the first NAT gateways of the AZ
  // groups of the pre-merge records, one each.
  static bool isThisMerge(const Json& command, const Json& preMergeRecords);
};

}  // namespace corvane::commands::wendlish
