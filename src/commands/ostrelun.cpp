#include "commands/ostrelun.hpp"

#include <string>
#include <vector>

#include "commands/history.hpp"
#include "commands/natgw_discovery.hpp"
#include "commands/replacement_loop.hpp"
#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "lib/quorrel.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"

namespace corvane::commands::ostrelun {
namespace {

void executeRun(const Json& config) {
  auto run = steps::openRun(config, kLoggerName,
                            steps::kController | steps::kSpokes | steps::kSpokeTag | steps::kRouteTag |
                                steps::kTests);
  const auto& ca = *run.ca;
  steps::loginController(run);
  steps::ensureControllerAccount(ca);
  steps::downloadFolder(run);
  CommandHistory::init(run.folder, run.vpc_id, "v2");
  const steps::OptText tag = steps::spokeGwTag(run);
  // First run only: an empty list or a list of one stays recorded before the
  // stop. A later run takes it as stored: with no record it replaces nothing
  // (and the resize, which needs record 0 unless spoke_gw_size is set, fails
  // it); with one it fails inside the loop.
  if (!CommandHistory::is_command_i_done(0)) {
    steps::DiscoverOptions discovery;
    discovery.routeTag = run.settings.tag_route_table;
    discovery.recordNone = true;
    discovery.pair = steps::PairCheck::kAfterRecording;
    discovery.pairMode = "ostrelun";
    // Every route the walk's SNAT would not carry is decided before the
    // route tables are tagged.
    discovery.beforeBackupInOrder = [&run](const Json& natgws, const steps::InOrder& inOrder) {
      replacement::refuseUncarriedRoutesBeforeDiscovery(run, natgws, inOrder);
    };
    steps::discoverNatgws(run, discovery);
  }
  // A stored record that a step cannot read stops the run here, unchanged.
  checkStoredNatgws(replacement::ostrelunSteps().records, CommandHistory::NoRecords::kTaken);
  const Json& records = Manager::get_natgw_infos(*run.ec2, run.vpc_id, CommandHistory::NoRecords::kTaken);
  MementoHistory::init(run.folder);
  // Every route to the NAT gateways the walk deletes is SNAT's to take over,
  // decided before the first step: a route it does not take would stop the
  // walk at that NAT gateway's deletion, half of the VPC replaced.
  replacement::refuseUncarriedRoutes(run, records);

  replacement::run(run, records, replacement::ostrelunSteps(), tag);
}

void revertRun(const Json& config) {
  auto run = steps::openRun(config, kLoggerName, steps::kController);
  steps::loginController(run);
  steps::ensureControllerAccount(*run.ca);
  steps::downloadFolder(run);
  // A memento.json that cannot be read stops here, nothing uploaded, so the
  // mirror keeps its copy.
  MementoHistory::init(run.folder);
  // Each record leaves the history only once its restore has succeeded; a
  // failure ends the revert there (status 1), the record kept for the next
  // --revert, and the mirror gets what is left either way.
  steps::Guard guard = steps::revertGuard();
  // What a killed run changed but did not record is undone with the rest.
  guard.takeUp = [&run] { return replacement::unrecordedSteps(run, replacement::ostrelunSteps()); };
  steps::guarded(run, guard, [&] { MementoHistory::rollback_all(); });
}

}  // namespace

void Manager::execute(const Json& config) {
  with_logging<Manager>("execute", config, [&] { executeRun(config); });
}

void Manager::revert(const Json& config) {
  with_logging<Manager>("revert", config, [&] { revertRun(config); });
}

void Manager::cleanup(const Json&) { log::getLogger(kLoggerName).info("Not implemented"); }

}  // namespace corvane::commands::ostrelun
