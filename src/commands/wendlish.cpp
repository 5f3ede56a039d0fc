#include "commands/wendlish.hpp"

#include <set>
#include <utility>
#include <vector>

#include "commands/handler_steps.hpp"
#include "commands/history.hpp"
#include "commands/natgw_discovery.hpp"
#include "commands/natgw_records.hpp"
#include "core/record_access.hpp"
#include "lib/brackwen.hpp"
#include "lib/kettlewyn.hpp"
#include "lib/kettlewyn_cmd.hpp"
#include "lib/plumetta.hpp"
#include "lib/quorrel.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::commands::wendlish {

namespace {

const char* const kMergeLogger = Manager::kModule;
const std::string kMergeSnapshotStep = lib::kettlewyn::SnapshotRTOnlyMemento::kClassName;
const std::string kMergeMoveStep = lib::kettlewyn::NatGwTrafficMemento::kClassName;

log::Logger& mergeLogger() { return log::getLogger(kMergeLogger); }

std::string preMergeFolder(const std::string& vpc_backup_folder) {
  return vpc_backup_folder + "/pre_merge";
}

// The banner around "Store ... <folder>/history.json".
void logStoreBlock(const std::string& line) {
  const std::string rule(45, '-');
  for (const std::string& text :
       {std::string(), rule, std::string(), line, std::string(), rule, std::string()})
    mergeLogger().info(text);
}

// What the sizer takes of a kept NAT gateway: its record in the shape of an
// EC2 description.
Json sizerInput(const Json& record) {
  Json address = Json::object();
  address["PublicIp"] = core::member(record, "eip");
  Json natgw = Json::object();
  natgw["NatGatewayId"] = core::member(record, "nat_gw_id");
  natgw["SubnetId"] = core::member(record, "subnet_id");
  natgw["NatGatewayAddresses"] = Json::array({address});
  natgw["subnet_cidr"] = core::member(record, "subnet_cidr");
  natgw["plumetta"] = "";
  natgw["initial_plumetta"] = core::member(record, "initial_size");
  natgw["bps"] = core::member(record, "bps");
  return natgw;
}

}  // namespace

std::vector<std::pair<std::string, Json>> Manager::azGroups(const Json& records) {
  std::vector<std::pair<std::string, Json>> groups;
  for (const Json& record : records) {
    const std::string az = text::str(core::member(record, "az"));
    auto it = groups.begin();
    while (it != groups.end() && it->first != az) ++it;
    if (it == groups.end()) {
      groups.emplace_back(az, Json::array());
      it = groups.end() - 1;
    }
    it->second.push_back(record);
  }
  return groups;
}

bool Manager::isThisMerge(const Json& command, const Json& preMergeRecords) {
  const Json* natgws = core::findMember(command, "natgws");
  if (natgws == nullptr || !natgws->is_array()) return false;
  std::multiset<std::string> kept;
  for (const Json& record : *natgws) kept.insert(text::str(core::member(record, "subnet_id")));
  std::multiset<std::string> firsts;
  for (const auto& group : azGroups(preMergeRecords))
    firsts.insert(text::str(core::member(group.second.front(), "subnet_id")));
  return !firsts.empty() && kept == firsts;
}

namespace {

// The records of a VPC's command 0 that isThisMerge() compares: checked
// when it is the only command and holds a list, as isThisMerge() reads it.
void checkMergedRecords(const Json& history, const std::string& path) {
  if (history.size() != 1 || !history.front().is_object()) return;
  const Json* natgws = core::findMember(history.front(), "natgws");
  if (natgws != nullptr && natgws->is_array()) checkNatgwRecords(*natgws, path, {{{"subnet_id", kText}}, {}});
}

// The pre-merge record: every NAT gateway as EC2 describes it, unsized;
// fewer than two end the run with an ERROR before it is written.
void discoverPreMerge(const steps::HandlerRun& run, const std::string& pre) {
  steps::DiscoverOptions discovery;
  discovery.folder = pre;
  discovery.routeTag = run.settings.tag_route_table;
  discovery.stopWhenNone = false;
  discovery.afterBackup = [&] { logStoreBlock("Store original NATgw info " + pre + "/history.json"); };
  discovery.size = false;
  discovery.pair = steps::PairCheck::kBeforeRecording;
  discovery.pairLogged = true;
  steps::discoverNatgws(run, discovery);
}

// The routes of an AZ's further NAT gateways to its first one, behind the
// AZ's snapshot (a begin mark); each step skipped when recorded.
void mergeAz(const steps::HandlerRun& run, const std::string& pre, const std::string& az, const Json& members,
             steps::StepGuard& guard) {
  const Json& first = members.front();
  if (!guard.done(kMergeSnapshotStep)) {
    lib::kettlewyn::SnapshotRTOnlyCmd snapshot(*run.ec2, pre, run.vpc_id, members, run.settings.s3BucketValue(), az,
                                               "v2");
    auto memento = snapshot.execute();
    MementoHistory::append(*memento, true);
  }
  for (std::size_t k = 1; k < members.size(); ++k) {
    const Json& redundant = members[k];
    if (!guard.done(kMergeMoveStep)) {
      lib::kettlewyn::NatGwTrafficCmd move(*run.ec2, core::textMember(redundant, "nat_gw_id"),
                                           core::textMember(redundant, "subnet_id"), run.vpc_id, pre, az);
      auto memento = move.moveTraffic(core::textMember(first, "subnet_id"));
      MementoHistory::append(*memento, false);
    }
    mergeLogger().info("- Add " + text::str(core::member(redundant, "nat_gw_id")) + " bps " +
                       text::str(core::member(redundant, "bps")) + " to " +
                       text::str(core::member(first, "nat_gw_id")));
  }
}

}  // namespace

void Manager::merge_natgw_deduce_gw_size(const steps::HandlerRun& run) {
  const std::string pre = preMergeFolder(run.folder);
  CommandHistory::init(pre, run.vpc_id, "v2");
  if (!CommandHistory::is_command_i_done(0)) discoverPreMerge(run, pre);
  // A pre-merge record that a step cannot read stops the run here, before
  // the first route moves: the moves, their lines and the sizer read these.
  checkStoredNatgws(preMergeShape(kNumber | kNoValue));
  // A copy: the command history moves to the VPC backup folder next, and the
  // refreshed ids are not to be written into the pre-merge history.
  const Json records = get_natgw_infos(*run.ec2, run.vpc_id);

  CommandHistory::init(run.folder, run.vpc_id, "v2");
  if (CommandHistory::is_command_i_done(0)) return;

  const auto groups = azGroups(records);
  if (groups.size() < 2) {
    mergeLogger().error("**Error** requires at least two Natgw in different AZ, only " +
                        std::to_string(groups.size()) + " is found");
    throw ProcessExit{1};
  }

  MementoHistory::init(pre);
  steps::StepGuard guard(kMergeLogger);
  for (const auto& [az, members] : groups)
    if (members.size() >= 2) mergeAz(run, pre, az, members, guard);

  Json descriptions = Json::array();
  for (const auto& group : groups) descriptions.push_back(sizerInput(group.second.front()));
  const int spokes = steps::numberOfSpokes(run.settings, static_cast<int>(descriptions.size()));
  lib::plumetta::DetermineGwSizeCmd sizer(*run.ec2, *run.cw, spokes, descriptions);
  sizer.execute();
  logStoreBlock("Store merged NATgw info " + run.folder + "/history.json");
  CommandHistory::log_discover_natgw_cmd(*sizer.getNatGwInfo());
}

void Manager::execute(const Json& config) {
  with_logging<Manager>("execute", config, [&] {
    const steps::HandlerRun run =
        steps::openRun(config, kMergeLogger, steps::kController | steps::kRouteTag);
    const core::gorvinth& ca = *run.ca;
    steps::loginController(run);
    steps::ensureControllerAccount(ca);
    steps::downloadFolder(run);
    // A failed step (a route move refused, say) is not recorded: the run
    // stops with its line and status 1, what was recorded goes to the
    // mirror, and a re-run takes the step up again.
    steps::guarded(run, {}, [&] { merge_natgw_deduce_gw_size(run); });
  });
}

void Manager::revert_merge_natgw(const std::string& vpc_backup_folder) {
  // revert() has read the history already (before anything is undone).
  const std::string pre = preMergeFolder(vpc_backup_folder);
  if (MementoHistory::backup_dir() != pre) MementoHistory::init(pre);
  MementoHistory::rollback_all();
}

void Manager::revert(const Json& config) {
  with_logging<Manager>("revert", config, [&] {
    const steps::HandlerRun run = steps::openRun(config, kMergeLogger);
    const std::string& vpc = run.vpc_id;
    steps::downloadFolder(run);
    // The files are read before anything is undone: one that cannot be read
    // stops the revert with nothing uploaded, so the mirror keeps its copy.
    MementoHistory::init(preMergeFolder(run.folder));
    CommandHistory::init(preMergeFolder(run.folder), vpc, "v2");
    const Json preMergeRecords = CommandHistory::get_discovered_natgws();
    // What tells this merge's command 0 from another's is read after the
    // moves are undone: the records of both are checked first.
    checkStoredNatgws({{{"subnet_id", kText}, {"az", kText}}, {}});
    CommandHistory::init(run.folder, vpc, "v2");
    checkMergedRecords(CommandHistory::history(), run.folder + "/history.json");
    // A move that cannot be undone ends the revert (status 1) with its
    // record kept and command 0 in place; the mirror gets what is left.
    steps::guarded(run, steps::revertGuard(), [&] {
      revert_merge_natgw(run.folder);
      const Json& history = CommandHistory::history();
      // Command 0 may be another mode's discovery (it came first, and the
      // merge then wrote nothing) or carry another mode's later records: kept.
      if (!history.empty()) {
        if (history.size() == 1 && isThisMerge(history.front(), preMergeRecords))
          CommandHistory::pop();
        else
          mergeLogger().warning("  **Alert** command 0 is not this merge's, kept");
      }
    });
  });
}

void Manager::cleanup(const Json& config) {
  const core::gorvinth ca(config);
  const steps::RunSettings settings = steps::readRunSettings(ca, steps::kNoMore);
  lib::AwsClientManager clients(config);
  auto ec2 = clients.getEc2Client();
  steps::cleanUpNatgws(*ec2, settings.vpc_id, settings.region, kMergeLogger);
}

}  // namespace corvane::commands::wendlish
