#include "commands/peskarin.hpp"

#include <map>
#include <optional>
#include <set>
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
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/ec2_filters.hpp"
#include "platform/awssdk/ec2_records.hpp"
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

// Where the NAT gateways that the snapshot's routes name stood, by id: the
// subnet and EIP EC2 gives for each that is no longer available (EC2 still
// describes a deleted NAT gateway for a while). peskarin keeps no record of
// its NAT gateways, so this is where a gone one's routes go back to: the NAT
// gateway made again in that subnet on that EIP. A snapshot that cannot be
// read gives none (the revert's check names it).
std::map<std::string, core::UndoPlan::NatPlace> gonePlaces(aws::Ec2Client& ec2, const std::string& vpc_id,
                                                           const std::string& snapshot, const Json& available) {
  std::set<std::string> gone;
  try {
    for (const auto& t : lib::kettlewyn::readSnapshotFiles(snapshot))
      for (const Json& route : core::listMember(t.table, "Routes"))
        if (const Json* nat = core::findMember(route, "NatGatewayId"); nat && nat->is_string()) gone.insert(*nat);
  } catch (const std::exception&) {
    return {};
  }
  for (const std::string& id : idsOf(available)) gone.erase(id);
  std::map<std::string, core::UndoPlan::NatPlace> places;
  if (gone.empty()) return places;
  const Json described = ec2.describeNatGateways(aws::NatGatewayQuery().vpc(vpc_id).params());
  for (const Json& natgw : core::listMember(described, "NatGateways")) {
    const Json* id = core::findMember(natgw, "NatGatewayId");
    const Json* subnet = core::findMember(natgw, "SubnetId");
    if (!id || !id->is_string() || !gone.count(*id) || !subnet || !subnet->is_string()) continue;
    places.emplace(*id, core::UndoPlan::NatPlace{*subnet, aws::natGatewayPublicIp(natgw)});
  }
  return places;
}

// The available NAT gateway that stands in `place` (on its EIP when it names
// one); no value when none does.
std::optional<std::string> natAt(const Json& available, const core::UndoPlan::NatPlace& place) {
  for (const Json& natgw : available)
    if (core::member(natgw, "SubnetId") == Json(place.subnet) &&
        (!place.eip || aws::natGatewayPublicIp(natgw) == place.eip))
      return core::textMember(natgw, "NatGatewayId");
  return std::nullopt;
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
  std::map<std::string, core::UndoPlan::NatPlace> places;
  steps::Guard guard = steps::revertGuard([&] {
    core::UndoPlan plan;
    plan.kept = "the spoke gateways are kept";
    plan.addSnapshot(snapshot);
    places = gonePlaces(*run.ec2, vpc_id, snapshot, natgws);
    for (const auto& [id, place] : places) plan.addPlace(id, place.subnet, place.eip);
    lib::spoke::addFamilyToUndoPlan(name, vpc_id, plan);
    return plan;
  });
  guard.explain = [&vpc_id](const std::exception& e) {
    return "the revert of " + vpc_id + " was not finished: " + e.what() +
           "; run --revert again once the cause is cleared";
  };
  steps::guarded(run, guard, [&] {
    // Refused by the controller: raised, and no route moves while SNAT
    // still holds them. The gateway is looked up first (in this VPC; SNAT
    // off already, as a deployment cut short before SNAT leaves it, or the
    // gateway gone is the undo done): an HS primary in the HS listing, a
    // classic gateway in the listing of every gateway.
    if (deploysHs(run.settings)) {
      lib::spoke::SnatEnableMemento(name).restore();
    } else {
      lib::spoke::SnatCmd(name).undoOnClassic();
    }
    // Turning SNAT off takes the default routes with it: the snapshot
    // routes go back to the NAT gateways, which peskarin never deleted; those
    // of one deleted since, to the one made again in its place.
    for (const std::string& id : idsOf(natgws)) {
      lib::kettlewyn::restore_route_to_new_natgw_from_backup(*run.ec2, id, id, run.folder);
    }
    for (const auto& [id, place] : places)
      if (const auto again = natAt(natgws, place))
        lib::kettlewyn::restore_route_to_new_natgw_from_backup(*run.ec2, id, *again, run.folder);
    if (deploysHs(run.settings)) {
      // The gateways of this VPC only: a gateway of another VPC whose name
      // begins with spoke_gw_name is not one of them.
      lib::spoke::DeployHsSpokeGwCmd(std::nullopt, name, std::nullopt, vpc_id).undo();
    } else {
      lib::spoke::DeployClassicSpokeGwCmd(std::nullopt, name).undoAsListed();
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
