#include "commands/peskarin.hpp"

#include <optional>
#include <string>
#include <vector>

#include "commands/handler_steps.hpp"
#include "commands/natgw_discovery.hpp"
#include "core/Globals.hpp"
#include "core/gorvinth.hpp"
#include "core/record_access.hpp"
#include "lib/haverlock.hpp"
#include "lib/kettlewyn.hpp"
#include "lib/quorrel.hpp"
#include "lib/spoke_cmd.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::commands::peskarin {
namespace {

using OptText = std::optional<std::string>;

log::Logger& peskarinLog() { return log::getLogger(Manager::kModule); }

// HS spoke gateways for hs_mode 1 and 2 (as numbers), classic ones for any
// other value; deployment and revert choose alike.
bool deploysHs(const steps::RunSettings& s) { return s.hs_mode == 1 || s.hs_mode == 2; }

std::vector<std::string> idsOf(const Json& natgws) {
  std::vector<std::string> ids;
  for (const Json& natgw : natgws) ids.push_back(core::textMember(natgw, "NatGatewayId"));
  return ids;
}

[[noreturn]] void stop(const std::string& line) {
  peskarinLog().error(line);
  throw ProcessExit{1};
}

}  // namespace

void Manager::execute(const Json& config) {
  const steps::HandlerRun run =
      steps::openRun(config, kModule, steps::kController | steps::kSpokes | steps::kRouteTag);
  const core::gorvinth& ca = *run.ca;
  const std::string& vpc_id = run.vpc_id;
  steps::loginController(run);

  // Every spoke gateway is placed in the subnet of a NAT gateway. The mirror
  // may hold other modes' files: they come down before the backup, since the
  // upload makes the mirror equal to the local folder. Nothing is recorded.
  int num_of_spoke = 0;
  steps::DiscoverOptions discovery;
  discovery.routeTag = run.settings.tag_route_table;
  discovery.stopWhenNone = false;
  discovery.record = false;
  discovery.beforeBackup = [&](const Json& natgws) {
    if (natgws.empty()) stop("  **Error** no available NAT gateway in " + vpc_id);
    num_of_spoke = steps::numberOfSpokes(run.settings, static_cast<int>(natgws.size()));
    lib::Common::checkEipUsage(*run.ec2, num_of_spoke);
    // The NAT gateways stay, and SNAT takes only default routes: what it
    // cannot carry is a blackhole default route, which it would make live.
    steps::refuseRoutesSnatCannotCarry(run, {});
    steps::ensureControllerAccount(ca);
    steps::downloadFolder(run);
  };
  discovery.afterBackup = [&] { steps::uploadFolder(run); };
  const lib::quorrel::NatGwInfoList infos = steps::discoverNatgws(run, discovery).infos;
  const OptText account = run.settings.aws_account_name;
  const OptText name = run.settings.spoke_gw_name;
  const OptText size = run.settings.spoke_gw_size;
  const OptText region = run.settings.region;
  // Nothing is recorded to undo: a failed deployment or SNAT ends the run
  // with its line and status 1. The upload after the snapshot was the run's
  // only one: the mirror stays as it made it, whatever follows.
  steps::Guard deployment;
  deployment.uploads = steps::Uploads::kNone;
  steps::guarded(run, deployment, [&] {
    if (deploysHs(run.settings)) {
      lib::spoke::DeployHsSpokeGwCmd(account, name, size, vpc_id, region, infos, num_of_spoke).execute();
    } else {
      lib::spoke::DeployClassicSpokeGwCmd(account, name, size, vpc_id, region, infos).execute();
    }
    lib::spoke::SnatCmd(*name).enable();
  });
}

void Manager::revert(const Json& config) {
  const steps::HandlerRun run = steps::openRun(config, kModule, steps::kController | steps::kSpokeName);
  const core::gorvinth& ca = *run.ca;
  const std::string vpc_id = run.vpc_id;
  const std::string name = *run.settings.spoke_gw_name;
  steps::loginController(run);
  steps::ensureControllerAccount(ca);

  // The public NAT gateways: those the deployment stood beside. A private
  // one was never among them, and its routes are not moved, not even onto
  // itself.
  const Json natgws = lib::quorrel::public_natgws(lib::quorrel::get_existing_natgws(*run.ec2, nullptr, vpc_id));
  if (natgws.empty()) steps::stopWithLine(steps::kCleanupDoneLine);
  // The route-table snapshots the deployment took.
  steps::downloadFolder(run);

  // peskarin records no steps, so each undo below checks for itself: it is
  // done (or found done: SNAT off already, a route on its NAT gateway, a
  // gateway gone) or it raises. A raise ends the revert with status 1, the
  // line naming the undo that failed, the folder uploaded; a second --revert,
  // once the cause is cleared, goes through the same undos and finishes.
  // Before SNAT goes off (which takes the default routes) and the gateways
  // go: every route through them must be one the snapshot rt/ puts back on
  // a NAT gateway that is there (see lib/kettlewyn_revert.hpp).
  const std::string snapshot = lib::kettlewyn::snapshotFolder(run.folder, vpc_id, "", "v2");
  steps::Guard guard = steps::revertGuard([&] {
    core::UndoPlan plan;
    plan.kept = "the spoke gateways are kept";
    plan.addSnapshot(snapshot);
    lib::spoke::addFamilyToUndoPlan(name, vpc_id, plan);
    return plan;
  });
  guard.explain = [&vpc_id](const std::exception& e) {
    return "the revert of " + vpc_id + " was not finished: " + e.what() +
           "; run --revert again once the cause is cleared";
  };
  steps::guarded(run, guard, [&] {
    // Refused by the controller: raised, and no route moves while SNAT
    // still holds them. An HS primary is looked up first (in this VPC;
    // SNAT off already or the gateway gone is the undo done); a classic
    // gateway is not in the HS listing, so SNAT is switched off directly.
    if (deploysHs(run.settings)) {
      lib::spoke::SnatEnableMemento(name).restore();
    } else {
      lib::spoke::SnatCmd(name).disable();
    }
    // Turning SNAT off takes the default routes with it: the snapshot
    // routes go back to the NAT gateways, which peskarin never deleted.
    for (const std::string& id : idsOf(natgws)) {
      lib::kettlewyn::restore_route_to_new_natgw_from_backup(*run.ec2, id, id, run.folder);
    }
    if (deploysHs(run.settings)) {
      // The gateways of this VPC only: a gateway of another VPC whose name
      // begins with spoke_gw_name is not one of them.
      lib::spoke::DeployHsSpokeGwCmd(std::nullopt, name, std::nullopt, vpc_id).undo();
    } else {
      lib::spoke::DeployClassicSpokeGwCmd(std::nullopt, name).undo();
    }
  });
}

void Manager::cleanup(const Json& config) {
  const steps::HandlerRun run = steps::openRun(config, kModule);
  const std::string& vpc_id = run.vpc_id;
  // A NAT gateway that routes still send traffic to (SNAT never took them)
  // is not deleted: the VPC would lose that egress.
  steps::cleanUpNatgws(*run.ec2, vpc_id, run.settings.region, kModule);
}

}  // namespace corvane::commands::peskarin
