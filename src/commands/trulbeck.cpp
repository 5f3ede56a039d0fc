// Mode trulbeck: start-up, the NAT gateway list, revert and clean-up. The
// replacement steps are in trulbeck_steps.cpp.
#include "commands/trulbeck.hpp"

#include <iostream>
#include <string>
#include <vector>

#include "commands/history.hpp"
#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "lib/kettlewyn.hpp"
#include "lib/plumetta.hpp"
#include "lib/quorrel.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"

namespace corvane::commands::trulbeck {

namespace {

log::Logger& trulbeckLog() { return log::getLogger(Manager::kModule); }

// A NAT gateway without a public address cannot hand an EIP to a spoke
// gateway: a private one (ConnectivityType "private") or one whose first
// address has no PublicIp.
bool isPrivateNatgw(const Json& natgw) {
  if (natgw.value("ConnectivityType", "") == "private") return true;
  const Json* addresses = core::findMember(natgw, "NatGatewayAddresses");
  if (!addresses || !addresses->is_array() || addresses->empty()) return true;
  const Json& first = (*addresses)[0];
  return !first.is_object() || !first.contains("PublicIp") || first["PublicIp"].is_null();
}

// The refusals go to the standard output only, as the operator's console
// shows them; the process ends with status 1.
[[noreturn]] void refuseOnStdout(const std::string& line) {
  std::cout << line << std::endl;
  throw ProcessExit{1};
}

}  // namespace

Json& Manager::get_natgw_infos(aws::Ec2Client& ec2_client, const core::gorvinth& ca) {
  Json& natGwInfos = CommandHistory::get_discovered_natgws();
  lib::quorrel::NatGwInfoManager().refresh_natgw_infos(ec2_client, core::textMember(ca.settings(), "vpc_id"),
                                                       natGwInfos);
  return natGwInfos;
}

namespace detail {

void discoverAndRecord(const steps::HandlerRun& run) {
  const core::gorvinth& ca = *run.ca;
  const std::string vpc_id = core::textMember(ca.settings(), "vpc_id");
  Json nat_gws = Json::array();
  for (const Json& natgw : lib::quorrel::get_existing_natgws(*run.ec2, nullptr, vpc_id)) {
    if (isPrivateNatgw(natgw)) {
      trulbeckLog().warning("  **Alert** private NAT gateway " + natgw.value("NatGatewayId", "?") +
                            " left in place");
      continue;
    }
    nat_gws.push_back(natgw);
  }
  // Counted before anything is written: a refused run records nothing, so
  // every later run looks again and refuses again until the VPC has two.
  if (nat_gws.empty()) refuseOnStdout("**Error** cleanup has been done, rollback is not allowed!");
  if (nat_gws.size() < 2) refuseOnStdout("**Error** trulbeck requires two Natgw, only 1 is found");

  const int num_of_spoke = steps::numberOfSpokes(ca, static_cast<int>(nat_gws.size()));
  std::vector<std::string> nat_gw_ids;
  for (const Json& natgw : nat_gws) nat_gw_ids.push_back(core::textMember(natgw, "NatGatewayId"));
  lib::kettlewyn::backupAllRtbs(*run.ec2, run.folder, vpc_id, ca["tag_route_table"], nat_gw_ids, "", "v2");
  lib::plumetta::DetermineGwSizeCmd gw_size_cmd(*run.ec2, *run.cw, num_of_spoke, nat_gws);
  gw_size_cmd.execute();
  CommandHistory::log_discover_natgw_cmd(*gw_size_cmd.getNatGwInfo());
}

}  // namespace detail

void Manager::execute(const Json& config) {
  with_logging<Manager>("execute", config, [&] {
    const steps::HandlerRun run = steps::openRun(
        config, kModule, steps::kController | steps::kSpokes | steps::kRouteTag | steps::kTests);
    const std::string password = steps::controllerPassword(*run.ca, kModule);
    steps::loginController(*run.ca, password);
    steps::ensureControllerAccount(*run.ca);
    steps::downloadFolder(run);
    CommandHistory::init(run.folder, core::textMember(run.ca->settings(), "vpc_id"), "v2");
    if (!CommandHistory::is_command_i_done(0)) detail::discoverAndRecord(run);
    Json& natGwInfos = get_natgw_infos(*run.ec2, *run.ca);
    MementoHistory::init(run.folder);
    detail::replaceAll(run, natGwInfos);
  });
}

void Manager::revert(const Json& config) {
  with_logging<Manager>("revert", config, [&] {
    const steps::HandlerRun run = steps::openRun(config, kModule, steps::kController);
    const std::string password = steps::controllerPassword(*run.ca, kModule);
    steps::loginController(*run.ca, password);
    steps::ensureControllerAccount(*run.ca);
    steps::downloadFolder(run);
    // A memento.json that cannot be read stops here, nothing uploaded, so the
    // mirror keeps its copy.
    MementoHistory::init(run.folder);
    // Every restore runs before its record goes, so a failing one keeps its
    // record (and every older one) for the next revert; the mirror gets the
    // folder as it stands either way.
    steps::revertRegion(run, [&] { MementoHistory::rollback_all(); });
  });
}

void Manager::cleanup(const Json& /*config*/) { trulbeckLog().info("Not implemented"); }

}  // namespace corvane::commands::trulbeck
