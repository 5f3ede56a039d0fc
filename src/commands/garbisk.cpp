#include "commands/garbisk.hpp"

#include <string>
#include <vector>

#include "commands/handler_steps.hpp"
#include "commands/history.hpp"
#include "commands/natgw_discovery.hpp"
#include "commands/natgw_records.hpp"
#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "lib/kettlewyn.hpp"
#include "lib/kettlewyn_cmd.hpp"
#include "lib/quorrel.hpp"
#include "lib/quorrel_cmd.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"

namespace corvane::commands::garbisk {
namespace {

using core::Globals;

const char* const kTrafficStep = lib::kettlewyn::NatGwTrafficMemento::kClassName;
const char* const kDeleteStep = lib::quorrel::NatGwDeleteMemento::kClassName;

log::Logger& garbiskLog() { return log::getLogger(Manager::kModule); }

// Discovers, snapshots and sizes the VPC's NAT gateways and records them as
// command 0. Stops the process when fewer than two are found, the list
// recorded either way: a later run takes it, and with none it does no step.
void discover(const steps::HandlerRun& run) {
  steps::DiscoverOptions discovery;
  discovery.recordNone = true;
  discovery.pair = steps::PairCheck::kAfterRecording;
  discovery.pairMode = "garbisk";
  steps::discoverNatgws(run, discovery);
}

// The record whose NAT gateway is kept; a list of one record has none.
const Json& keptRecord(const Json& records) {
  if (records.size() < 2) {
    throw IndexError("command 0 holds " + std::to_string(records.size()) +
                     " NAT gateway record(s): no record at position 1 to keep");
  }
  return records[1];
}

// A revert's take-up: the deletion that a run stopped before recording.
// The walk is consolidate's over the records of command 0 as stored.
std::vector<steps::Unrecorded> unrecordedDeletion(const steps::HandlerRun& run) {
  const Json records = steps::storedNatgwRecords(run.folder);
  std::vector<steps::PlannedStep> walk;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (run.settings.hs_mode == 1 && i > 1) break;
    if (i == 1) continue;
    walk.push_back({kTrafficStep, false, {}});
    walk.push_back({kDeleteStep, false, [&run, &records, i] {
                      return lib::quorrel::unrecordedDeletion(*run.ec2, run.vpc_id, run.folder, "v2", records[i],
                                                              false);
                    }});
  }
  return steps::takeUpNextStep(walk);
}

void consolidate(const steps::HandlerRun& run, const Json& records) {
  const std::string& vpc_id = run.vpc_id;
  steps::StepGuard guard(Manager::kModule);
  const bool onlyFirst = run.settings.hs_mode == 1;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (onlyFirst && i > 1) continue;
    if (Globals::cmdcnt >= 0 && i >= static_cast<std::size_t>(Globals::cmdcnt)) {
      garbiskLog().info("- Terminate with command count " + std::to_string(Globals::cmdcnt));
      break;
    }
    if (i == 1) continue;
    const Json& record = records[i];
    if (!guard.done(kTrafficStep)) {
      lib::kettlewyn::NatGwTrafficCmd traffic(*run.ec2, core::textMember(record, "nat_gw_id"),
                                              core::textMember(record, "subnet_id"), vpc_id,
                                              run.folder, "");
      auto memento = traffic.moveTraffic(core::textMember(keptRecord(records), "subnet_id"));
      MementoHistory::append(*memento, false);
    }
    if (!guard.done(kDeleteStep)) {
      lib::quorrel::NatGwCmd deletion(*run.ec2, vpc_id, run.folder, "v2");
      // A route still sending traffic to the NAT gateway (one the snapshot
      // did not hold, or one added since) would lose its target.
      deletion.check_routes = true;
      auto memento = deletion.delete_(record);
      MementoHistory::append(*memento, false);
    }
  }
}

}  // namespace

void Manager::execute(const Json& config) {
  const steps::HandlerRun run = steps::openRun(config, kModule);
  steps::downloadFolder(run);
  CommandHistory::init(run.folder, run.vpc_id, "v2");
  if (!CommandHistory::is_command_i_done(0)) discover(run);
  // The records as stored: the deletion finds each NAT gateway by subnet
  // and EIP, the route move by the snapshot.
  checkStoredNatgws({deletedNatgwMembers(), {}}, CommandHistory::NoRecords::kTaken);
  const Json records = CommandHistory::get_discovered_natgws(CommandHistory::NoRecords::kTaken);
  MementoHistory::init(run.folder);
  // A failed step stays unrecorded and the recorded ones stay: a re-run
  // takes the walk up at that step.
  steps::guarded(run, {}, [&] { consolidate(run, records); });
}

void Manager::revert(const Json& config) {
  const steps::HandlerRun run = steps::openRun(config, kModule);
  steps::downloadFolder(run);
  // Each record leaves the history only once its restore succeeded, so a
  // failed revert (status 1, the mirror updated) is taken up again from that
  // record.
  // (A memento.json that cannot be read stops first, nothing uploaded.)
  MementoHistory::init(run.folder);
  steps::Guard guard = steps::revertGuard();
  // What a killed run changed but did not record is undone with the rest.
  guard.takeUp = [&run] { return unrecordedDeletion(run); };
  steps::guarded(run, guard, [&] { MementoHistory::rollback_all(); });
}

void Manager::cleanup(const Json&) { garbiskLog().info("Not implemented"); }

}  // namespace corvane::commands::garbisk
