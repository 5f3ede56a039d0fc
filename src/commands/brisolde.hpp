#pragma once
// Mode brisolde: the first stage of the AZ-affinity migration. For one VPC
// it records the NAT gateways (1_pre_merge), removes NAT routes other than
// the default route (2_cleanup), gives every further AZ of each shared
// NAT-reaching route table a copy of its own (3_az_affinity), moves the
// routes of each AZ's further NAT gateways to the AZ's first one (4_merge),
// and, when an AZ with private subnets has no NAT gateway left, writes the
// list of NAT gateways for mode trulbeck with virtual NAT gateways
// ("nat-virtual-<n>") for such AZs (the VPC backup folder's history.json).
// Each step keeps its records in its own step folder, so a stopped run
// resumes, and --revert undoes steps 4, 3 and 2 in that order.
//
// The mode never talks to the controller. A failure after the S3 download
// logs "  **Error** <text>", uploads the folder and ends with status 1; a
// fatal stop of a step uploads first too.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/handler_steps.hpp"
#include "commands/natgw_lookups.hpp"
#include "commands/ulvesta.hpp"
#include "core/gorvinth.hpp"

namespace corvane::aws {
class CloudWatchClient;
class Ec2Client;
}  // namespace corvane::aws

namespace corvane::commands::brisolde {

inline constexpr const char* PRE_MERGE = "1_pre_merge";
inline constexpr const char* RT_CLEANUP = "2_cleanup";
inline constexpr const char* AZ_AFFINITY = "3_az_affinity";
inline constexpr const char* MERGE = "4_merge";

struct Manager : BaseCaseHandler, NatgwLookups<Manager, lib::quorrel::EipMatch::RecordedEip> {
  static constexpr const char* kModule = "corvane.commands.brisolde";
  static constexpr const char* kClassName = "Manager";

  // Seven INFO records: "", 45 "=", "", des, "", 45 "=", "".
  static void logOperation(const std::string& des);

  // Step 1: the pre-merge record in 1_pre_merge (also used by step 4 when it
  // finds none). Private NAT gateways are left out with an Alert line.
  // Each step works on the run's VPC, its backup folder and clients.
  static void init_history(const steps::HandlerRun& run);
  // Step 2.
  static void remove_non_quad_zero_natgw_route(const steps::HandlerRun& run);
  // Step 3. corvane::Error when the clone's record stays unfinished (a
  // change was refused), after the record is stored.
  static void clone_route_table_for_az_affinity(const steps::HandlerRun& run);
  // Step 4.
  static void merge_natgw_in_az(const steps::HandlerRun& run);
  // Step 5.
  static void add_virtual_natgw(const steps::HandlerRun& run);

  static void execute(const Json& config);

  // Replays one step folder's records newest first, then deletes it.
  static void revert_rtb_cleanup(const std::string& vpc_backup_folder);
  static void revert_merge_natgw(const std::string& vpc_backup_folder);
  static void revert_clone_route_table_for_az_affinity(const std::string& vpc_backup_folder);
  static void revert(const Json& config);

  // Deletes every available NAT gateway of the VPC, each waited for.
  static void cleanup(const Json& config);

  // The redundant NAT gateway records that step 4 hands to step 5.
  static Json _to_delete_natgws;
};

namespace detail {
// Takes the pre-merge record into the command history, which the caller
// bound to preMergeFolder: the route tables of the public NAT gateways are
// backed up, then the record is written. Fewer than two NAT gateways: ERROR
// "**Error** requires two Natgw, only <n> is found" and status 1.
void takePreMergeRecord(const std::string& preMergeFolder, const steps::HandlerRun& run);

// The public IPs of the setting vpc.eips: a list (possibly empty) of texts
// that are not empty; otherwise the setting reader's error naming eips.
std::vector<std::string> configuredEips(const core::gorvinth& ca);

// Whether this process checked the configured EIPs with EC2 before step 1
// (execute does when the virtual NAT gateway list is still to be made), so
// step 5 does not ask again.
extern bool eipsCheckedUpFront;
}  // namespace detail

}  // namespace corvane::commands::brisolde
