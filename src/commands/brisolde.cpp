// Mode brisolde: the run itself (execute, cleanup), the banner, the NAT
// gateway refresh, and steps 1 to 3 (pre-merge record, route clean-up, AZ
// clone).
#include "commands/brisolde.hpp"

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/brisolde_store.hpp"
#include "commands/handler_steps.hpp"
#include "commands/history.hpp"
#include "commands/natgw_discovery.hpp"
#include "commands/natgw_records.hpp"
#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "lib/brackwen.hpp"
#include "lib/haverlock.hpp"
#include "lib/ip.hpp"
#include "lib/kettlewyn.hpp"
#include "lib/kettlewyn_az_affinity/calvoris.hpp"
#include "lib/kettlewyn_cmd.hpp"
#include "lib/quorrel.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"
#include "platform/log/logging.hpp"

namespace corvane::commands::brisolde {

Json Manager::_to_delete_natgws = Json::array();
bool detail::eipsCheckedUpFront = false;

std::vector<std::string> detail::configuredEips(const core::gorvinth& ca) {
  const Json& vpcSection = ca["vpc"];
  const Json& eips = core::setting(vpcSection, "eips");
  if (!eips.is_array()) core::refuseSetting("eips", eips, "a list of public IPs");
  std::vector<std::string> out;
  for (const Json& e : eips) {
    if (!e.is_string() || e.get<std::string>().empty())
      throw TypeError("setting 'eips' holds " + core::kindOf(e) + " in its list: a public IP is needed");
    out.push_back(e.get<std::string>());
  }
  return out;
}

namespace {

const bool kResetHooked = [] {
  registerResetHook("corvane.commands.brisolde.Manager", [] {
    Manager::_to_delete_natgws = Json::array();
    detail::eipsCheckedUpFront = false;
  });
  return true;
}();

log::Logger& brisoldeLog() { return log::getLogger(Manager::kModule); }

}  // namespace

void Manager::logOperation(const std::string& des) {
  auto& logger = brisoldeLog();
  const std::string rule(45, '=');
  for (const std::string& line : {std::string(), rule, std::string(), des, std::string(), rule, std::string()})
    logger.info(line);
}

// Takes the pre-merge record into the current command history (bound to
// preMergeFolder): backup of the route tables, then the record; fewer than
// two NAT gateways end the run.
void detail::takePreMergeRecord(const std::string& preMergeFolder, const steps::HandlerRun& run) {
  // The public NAT gateways (each private one reported) as EC2 describes
  // them, unsized; fewer than two end the run with an ERROR before the
  // record is written.
  steps::DiscoverOptions discovery;
  discovery.folder = preMergeFolder;
  discovery.routeTag = run.settings.tag_route_table;
  discovery.stopWhenNone = false;
  discovery.afterBackup = [&] {
    lib::Common::logOperation("Store original NATgw info " + preMergeFolder + "/history.json");
    CommandHistory::init(preMergeFolder, run.vpc_id, "v2");
  };
  discovery.size = false;
  discovery.pair = steps::PairCheck::kBeforeRecording;
  discovery.pairLogged = true;
  steps::discoverNatgws(run, discovery);
}

void Manager::init_history(const steps::HandlerRun& run) {
  const std::string preMergeFolder = run.folder + "/" + PRE_MERGE;
  CommandHistory::init(preMergeFolder, run.vpc_id, "v2");
  if (!CommandHistory::is_command_i_done(0)) detail::takePreMergeRecord(preMergeFolder, run);
  // A pre-merge record that a later step cannot read stops the run here,
  // before step 2 changes a table: the route clean-up, the merge's moves,
  // its lines and the sizer read these.
  checkStoredNatgws(preMergeShape(kNumber));
}

void Manager::remove_non_quad_zero_natgw_route(const steps::HandlerRun& run) {
  logOperation("remove_non_quad_zero_natgw_route");
  const std::string cleanupRtFolder = run.folder + "/" + RT_CLEANUP;
  MementoHistory::init(cleanupRtFolder);
  Json& natGwInfos = get_natgw_infos(*run.ec2, run.vpc_id);
  // Only the recorded NAT gateways (as refreshed) lose their non-default
  // routes: those are the routes the snapshot holds and the revert brings
  // back.
  std::vector<std::string> nat_gw_ids;
  for (const Json& r : natGwInfos) nat_gw_ids.push_back(core::textMember(r, "nat_gw_id"));

  steps::StepGuard guard(kModule);
  if (!guard.done(lib::kettlewyn::SnapshotRTMemento::kClassName)) {
    lib::kettlewyn::SnapshotRTCmd snapshot(*run.ec2, cleanupRtFolder, run.vpc_id, natGwInfos, run.settings.s3BucketValue(),
                                           "", "v2");
    MementoHistory::append(*snapshot.execute(), true);
  }
  if (!guard.done(lib::kettlewyn::RouteTableCleanupMemento::kClassName)) {
    lib::kettlewyn::RouteTableCleanupCmd cleanup(*run.ec2, run.vpc_id, nat_gw_ids);
    MementoHistory::append(*cleanup.execute());
  }
}

void Manager::clone_route_table_for_az_affinity(const steps::HandlerRun& run) {
  logOperation("clone_route_table_for_az_affinity");
  MementoHistory::init(run.folder + "/" + AZ_AFFINITY);
  CloneMementoStore store;
  // A refused change leaves the record unfinished: the run stops here, so
  // that nothing is merged on a half-split VPC, and a re-run finishes it.
  if (!lib::kettlewyn_az_affinity::RouteTableAzCloneCmd(*run.ec2).clone(run.vpc_id, store))
    throw Error("the AZ clone of " + run.vpc_id + " is unfinished (a change was refused); run again to finish it");
}

void Manager::execute(const Json& config) {
  with_logging<Manager>("execute", config, [&] {
    const steps::HandlerRun run = steps::openRun(config, kModule, steps::kRouteTagIfPresent);
    const std::vector<std::string> eips = detail::configuredEips(*run.ca);
    steps::downloadFolder(run);
    // The EIPs the virtual NAT gateways take over are checked before step 1
    // changes routes and tables, as long as their list is still to be made
    // (afterwards trulbeck's spoke gateways hold them).
    std::error_code noFile;
    if (!std::filesystem::exists(run.folder + "/history.json", noFile)) {
      if (!eips.empty()) lib::ip::check_eips(*run.ec2, eips);
      detail::eipsCheckedUpFront = true;
    }
    // Each step keeps its records: a failure or a step's fatal stop ends
    // the run there, and a re-run resumes.
    steps::guarded(run, {}, [&] {
      init_history(run);
      remove_non_quad_zero_natgw_route(run);
      clone_route_table_for_az_affinity(run);
      merge_natgw_in_az(run);
      add_virtual_natgw(run);
    });
  });
}

void Manager::cleanup(const Json& config) {
  const core::gorvinth ca(config);
  const steps::RunSettings settings = steps::readRunSettings(ca, steps::kNoMore);
  lib::AwsClientManager clients(config);
  auto ec2 = clients.getEc2Client();
  steps::cleanUpNatgws(*ec2, settings.vpc_id, settings.region, kModule);
}

}  // namespace corvane::commands::brisolde
