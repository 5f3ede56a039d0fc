// Mode trulbeck: start-up, the NAT gateway list, revert and clean-up. The
// replacement steps are trulbeck's table of the replacement loop (replacement_loop.hpp).
#include "commands/trulbeck.hpp"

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

namespace corvane::commands::trulbeck {

namespace {

log::Logger& trulbeckLog() { return log::getLogger(Manager::kModule); }

}  // namespace

namespace detail {

void discoverAndRecord(const steps::HandlerRun& run) {
  // Private NAT gateways are left out. An empty list or a list of one stays
  // recorded before the stop, so the next run takes it into the loop.
  steps::DiscoverOptions discovery;
  discovery.routeTag = run.settings.tag_route_table;
  discovery.recordNone = true;
  discovery.pair = steps::PairCheck::kAfterRecording;
  discovery.pairMode = "trulbeck";
  // Every route the walk's SNAT would not carry is decided before the route
  // tables are tagged.
  discovery.beforeBackupInOrder = [&run](const Json& natgws, const steps::InOrder& inOrder) {
    replacement::refuseUncarriedRoutesBeforeDiscovery(run, natgws, inOrder);
  };
  steps::discoverNatgws(run, discovery);
}

}  // namespace detail

void Manager::execute(const Json& config) {
  with_logging<Manager>("execute", config, [&] {
    const steps::HandlerRun run = steps::openRun(
        config, kModule, steps::kController | steps::kSpokes | steps::kRouteTag | steps::kTests);
    steps::loginController(run);
    steps::ensureControllerAccount(*run.ca);
    steps::downloadFolder(run);
    CommandHistory::init(run.folder, run.vpc_id, "v2");
    if (!CommandHistory::is_command_i_done(0)) detail::discoverAndRecord(run);
    // A stored record that a step cannot read stops the run here, unchanged.
    checkStoredNatgws(replacement::trulbeckSteps().records, CommandHistory::NoRecords::kTaken);
    Json& natGwInfos = get_natgw_infos(*run.ec2, run.vpc_id, CommandHistory::NoRecords::kTaken);
    MementoHistory::init(run.folder);
    // Decided before the first step: a route to a NAT gateway the walk
    // deletes that SNAT does not take would stop the walk at that deletion,
    // part of the VPC replaced; a blackhole default route SNAT would make live.
    replacement::refuseUncarriedRoutes(run, natGwInfos);
    replacement::run(run, natGwInfos, replacement::trulbeckSteps(), std::nullopt);
  });
}

void Manager::revert(const Json& config) {
  with_logging<Manager>("revert", config, [&] {
    const steps::HandlerRun run = steps::openRun(config, kModule, steps::kController);
    steps::loginController(run);
    steps::ensureControllerAccount(*run.ca);
    steps::downloadFolder(run);
    // A memento.json that cannot be read stops here, nothing uploaded, so the
    // mirror keeps its copy.
    MementoHistory::init(run.folder);
    // Every restore runs before its record goes, so a failing one keeps its
    // record (and every older one) for the next revert; the mirror gets the
    // folder as it stands either way.
    steps::Guard guard = steps::revertGuard();
    // What a killed run changed but did not record is undone with the rest.
    guard.takeUp = [&run] { return replacement::unrecordedSteps(run, replacement::trulbeckSteps()); };
    steps::guarded(run, guard, [&] { MementoHistory::rollback_all(); });
  });
}

void Manager::cleanup(const Json& /*config*/) { trulbeckLog().info("Not implemented"); }

}  // namespace corvane::commands::trulbeck
