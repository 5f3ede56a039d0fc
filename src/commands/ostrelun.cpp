#include "commands/ostrelun.hpp"

#include <iostream>
#include <vector>

#include "commands/history.hpp"
#include "commands/replacement_loop.hpp"
#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "lib/kettlewyn.hpp"
#include "lib/plumetta.hpp"
#include "lib/quorrel.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"

namespace corvane::commands::ostrelun {
namespace {

// The run's own stops go to the standard output, not the log.
[[noreturn]] void stopWithLine(const std::string& line) {
  std::cout << line << std::endl;
  throw ProcessExit{1};
}

// First run only: the VPC's available NAT gateways, the route tables that
// use them backed up and tagged, the spoke gateways sized, and the result
// saved as command 0. Fewer than two NAT gateways stop the run afterwards.
void discover(const steps::HandlerRun& run) {
  const auto& ca = *run.ca;
  const std::string vpc_id = core::textMember(ca.settings(), "vpc_id");
  const Json natgws = lib::quorrel::get_existing_natgws(*run.ec2, nullptr, vpc_id);
  const int n = static_cast<int>(natgws.size());
  const int spokes = steps::numberOfSpokes(ca, n);
  std::vector<std::string> ids;
  for (const auto& natgw : natgws) ids.push_back(natgw.at("NatGatewayId").get<std::string>());
  lib::kettlewyn::backupAllRtbs(*run.ec2, run.folder, vpc_id, ca["tag_route_table"], ids, "", "v2");

  lib::plumetta::DetermineGwSizeCmd sizing(*run.ec2, *run.cw, spokes, natgws);
  sizing.execute();
  const auto& sized = sizing.getNatGwInfo();
  const lib::quorrel::NatGwInfoList empty;
  const auto& infos = sized ? *sized : empty;
  // An empty discovery is not recorded: the next run looks again.
  if (infos.empty()) stopWithLine("**Error** cleanup has been done, rollback is not allowed!");
  CommandHistory::log_discover_natgw_cmd(infos);
  if (infos.size() == 1) stopWithLine("**Error** ostrelun requires two Natgw, only 1 is found");
}

void executeRun(const Json& config) {
  auto run = steps::openRun(config, kLoggerName,
                            steps::kController | steps::kSpokes | steps::kSpokeTag | steps::kRouteTag |
                                steps::kTests);
  const auto& ca = *run.ca;
  const std::string password = steps::controllerPassword(ca, kLoggerName);
  steps::loginController(ca, password);
  steps::ensureControllerAccount(ca);
  steps::downloadFolder(run);
  CommandHistory::init(run.folder, core::textMember(ca.settings(), "vpc_id"), "v2");
  const steps::OptText tag = steps::spokeGwTag(ca, kLoggerName);
  if (!CommandHistory::is_command_i_done(0)) discover(run);
  const Json& records = Manager::get_natgw_infos(*run.ec2, ca);
  MementoHistory::init(run.folder);

  replacement::run(run, records, replacement::ostrelunSteps(), tag);
}

void revertRun(const Json& config) {
  // The password is checked before anything is sent anywhere.
  const core::gorvinth settings(config);
  steps::readRunSettings(settings, steps::kController);
  const std::string password = steps::controllerPassword(settings, kLoggerName);
  auto run = steps::openRun(config, kLoggerName, steps::kController);
  steps::loginController(*run.ca, password);
  steps::ensureControllerAccount(*run.ca);
  steps::downloadFolder(run);
  // A memento.json that cannot be read stops here, nothing uploaded, so the
  // mirror keeps its copy.
  MementoHistory::init(run.folder);
  // Each record leaves the history only once its restore has succeeded; a
  // failure ends the revert there (status 1), the record kept for the next
  // --revert, and the mirror gets what is left either way.
  steps::revertRegion(run, [&] { MementoHistory::rollback_all(); });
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
