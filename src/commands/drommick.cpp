#include "commands/drommick.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include "commands/history.hpp"
#include "commands/natgw_discovery.hpp"
#include "commands/natgw_records.hpp"
#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "core/rollback_exception.hpp"
#include "lib/brackwen.hpp"
#include "lib/haverlock.hpp"
#include "lib/kettlewyn.hpp"
#include "lib/kettlewyn_revert.hpp"
#include "lib/quorrel.hpp"
#include "lib/spoke.hpp"
#include "lib/spoke_cmd.hpp"
#include "lib/tester.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/json_text.hpp"
#include "platform/text/stored_json.hpp"

namespace corvane::commands::drommick {

namespace {

namespace fs = std::filesystem;
using steps::OptText;

const char* const kLogger = Manager::kModule;
const std::string kSpokeStep = lib::spoke::HsSpokeCreateMemento::kClassName;
const std::string kSnatStep = lib::spoke::SnatEnableMemento::kClassName;

log::Logger& logger() { return log::getLogger(kLogger); }

// The NAT gateway records of command 0 (`first`, read from `path`); an
// empty list when there is no command 0. A command 0 without a list of
// records, or a record without the ids the revert moves routes by, is
// refused: taken for "no discovery", SNAT would go with no route put back.
Json storedRecords(const Json& first, const std::string& path) {
  if (first.is_null()) return Json::array();
  const Json* natgws = first.is_object() ? core::findMember(first, "natgws") : nullptr;
  if (natgws == nullptr || !natgws->is_array())
    throw ValueError("command 0 of " + path + " is not a NAT gateway discovery: 'natgws' must be a list");
  checkNatgwRecords(*natgws, path, {{{"nat_gw_id", kText}, {"subnet_id", kText}}, {}});
  return *natgws;
}

// The same of the command 0 of `folder`'s history.json.
Json storedRecords(const std::string& folder) {
  return storedRecords(steps::storedCommand0(folder), folder + "/history.json");
}

// The folder whose rt/ holds the discovery snapshot: the VPC's, else the
// per-AZ merge's pre_merge (its snapshot, or with neither snapshot there,
// its discovery).
std::string snapshotBase(const std::string& folder) {
  std::error_code ec;
  const std::string pre = folder + "/pre_merge";
  if (fs::is_directory(folder + "/rt", ec)) return folder;
  if (fs::is_directory(pre + "/rt", ec)) return pre;
  if (!fs::exists(folder + "/history.json", ec) && fs::exists(pre + "/history.json", ec)) return pre;
  return folder;
}

// One move of the snapshot routes: from the recorded NAT gateway to the one
// that now serves its subnet.
struct RouteMove {
  std::string from, to;
};

}  // namespace

int Manager::eipsNeeded(std::optional<long long> hsMode, int records, int cmdcnt, int deployed) {
  int deploys = hsMode == 1 ? std::min(records, 2) : records;
  if (cmdcnt >= 0) deploys = std::min(deploys, cmdcnt);
  return std::max(0, deploys - deployed);
}

namespace {

// The moves that put the discovery snapshot's routes back: from each recorded NAT gateway to the one that now
// serves its subnet (the per-AZ merge's kept one of its AZ, for a NAT
// gateway the merge folded into it); a NAT gateway with none serving moves
// nothing, unless one of its snapshot routes is among `routes` (what the
// check before the first change found to put back): that raises, before
// SNAT goes off.
std::vector<RouteMove> plannedMoves(const steps::HandlerRun& run, std::string& base,
                                    const std::vector<lib::kettlewyn::RouteToPutBack>& routes) {
  base = snapshotBase(run.folder);
  const Json stored = storedRecords(base);
  // No discovery, no snapshot: SNAT took no route that a snapshot holds.
  if (stored.empty()) return {};
  const std::string& vpc = run.vpc_id;
  Json current = stored;
  lib::quorrel::refresh_natgw_records(*run.ec2, vpc, current, lib::quorrel::EipMatch::AnySubnetNatgw, kLogger);
  // The per-AZ merge's snapshot predates the merge: a route of a NAT gateway
  // the merge folded into its AZ's kept one goes back to that kept one.
  Json kept = base == run.folder ? Json::array() : storedRecords(run.folder);
  if (!kept.empty())
    lib::quorrel::refresh_natgw_records(*run.ec2, vpc, kept, lib::quorrel::EipMatch::AnySubnetNatgw, kLogger);
  std::set<std::string> available;
  for (const Json& natgw : lib::quorrel::public_natgws(lib::quorrel::get_existing_natgws(*run.ec2, nullptr, vpc)))
    available.insert(core::textMember(natgw, "NatGatewayId"));
  std::vector<RouteMove> moves;
  std::set<std::string> unserved;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const Json& oldId = core::member(stored[i], "nat_gw_id");
    if (!oldId.is_string()) continue;
    const Json* target = &current[i];
    for (const Json& k : kept)
      if (core::findMember(k, "az") && core::member(k, "az") == core::member(stored[i], "az"))
        target = &k;
    const Json& newId = core::member(*target, "nat_gw_id");
    if (newId.is_string() && available.count(newId.get<std::string>()))
      moves.push_back({oldId.get<std::string>(), newId.get<std::string>()});
    else
      unserved.insert(oldId.get<std::string>());
  }
  if (unserved.empty() || routes.empty()) return moves;
  std::set<std::pair<std::string, std::string>> duties;
  for (const auto& r : routes) duties.insert({r.rtbId, r.destination.value});
  std::vector<std::string> stranded;
  for (const auto& t : lib::kettlewyn::readSnapshotFiles(base + "/rt"))
    for (const Json& route : core::listMember(t.table, "Routes")) {
      const Json* nat = core::findMember(route, "NatGatewayId");
      auto dest = lib::kettlewyn::routeDestination(route);
      if (nat && nat->is_string() && unserved.count(nat->get<std::string>()) && dest &&
          duties.count({t.rtbId, dest->value}))
        stranded.push_back(dest->value + " in " + t.rtbId + " (" + nat->get<std::string>() + ")");
    }
  if (!stranded.empty()) {
    std::string list;
    for (const std::string& s : stranded) list += (list.empty() ? "" : ", ") + s;
    throw Error("no available NAT gateway takes back the routes of " + base + "/rt: " + list +
                "; SNAT is left on, every record is kept");
  }
  return moves;
}

}  // namespace

core::UndoPlan Manager::undoPlan(const steps::HandlerRun& run, std::size_t from) {
  core::UndoPlan plan;
  MementoHistory::addToUndoPlan(from, plan);
  const Json& history = MementoHistory::history();
  bool snat = false;
  for (std::size_t i = from; i < history.size(); ++i)
    snat = snat || core::member(history[i], "classname") == Json(kSnatStep);
  if (!snat) return plan;
  const std::string base = snapshotBase(run.folder);
  const Json stored = storedRecords(base);
  if (stored.empty()) return plan;
  plan.addSnapshot(base + "/rt");
  // A NAT gateway the per-AZ merge folded into its AZ's kept one: its routes
  // go back to the kept one, so that one's subnet and EIP are its place.
  if (base != run.folder) {
    const Json kept = storedRecords(run.folder);
    for (const Json& record : stored)
      for (const Json& k : kept) {
        const Json* az = core::findMember(k, "az");
        if (!az || !core::findMember(record, "az") || *az != core::member(record, "az")) continue;
        plan.places.emplace(core::textMember(record, "nat_gw_id"),
                            core::UndoPlan::NatPlace{core::textMember(k, "subnet_id"), core::optionalText(k, "eip")});
      }
  }
  steps::addCommand0Places(base, plan);
  return plan;
}

void Manager::undoSteps(const steps::HandlerRun& run, bool all,
                        const std::vector<lib::kettlewyn::RouteToPutBack>& routes) {
  do {
    const Json& history = MementoHistory::history();
    const bool snatGroup =
        !history.empty() && core::member(history.back(), "classname") == Json(kSnatStep);
    if (snatGroup) {
      // SNAT carries a begin mark: its group is itself. Switching it off
      // takes the default routes through the gateway with it, so the
      // snapshot routes go back onto their NAT gateways first, while SNAT
      // still carries the egress: a refused move leaves SNAT on and every
      // table with a way out, and SNAT goes off only once every route is
      // back. A failure of either keeps the record.
      std::string base;
      const std::vector<RouteMove> moves = plannedMoves(run, base, routes);
      MementoHistory::restore_last(
          [&] {
            try {
              for (const RouteMove& move : moves)
                lib::kettlewyn::restore_route_to_new_natgw_from_backup(*run.ec2, move.from, move.to, base, "");
            } catch (const Error& e) {
              throw Error(std::string(e.what()) + "; SNAT is left on");
            }
          },
          MementoHistory::AlsoUndo::kBeforeRestore);
    } else {
      MementoHistory::rollback_command_group();
    }
  } while (all && !MementoHistory::isEmpty());
}

namespace {

// First run only: discovers and records the NAT gateways. The route table
// backups reach the mirror at once, also when there is no NAT gateway (the
// stop then follows the upload, nothing recorded); one NAT gateway stays
// recorded before the stop.
void discover(const steps::HandlerRun& run) {
  steps::DiscoverOptions discovery;
  discovery.routeTag = run.settings.tag_route_table;
  bool none = false;
  discovery.stopWhenNone = false;
  discovery.beforeBackup = [&](const Json& natgws) { none = natgws.empty(); };
  discovery.afterBackup = [&] {
    steps::uploadFolder(run);
    if (none) steps::stopWithLine(steps::kCleanupDoneLine);
  };
  discovery.pair = steps::PairCheck::kAfterRecording;
  steps::discoverNatgws(run, discovery);
}

// The spoke gateways of the records: the primary (begin mark) in record 0's
// subnet, an HA gateway in each further record's (records 0 and 1 only with
// hs_mode 1), up to a --cmdcnt stop. Gives the SpokeInfo of every gateway,
// stored or made now, in record order; `countStop` tells whether the count
// stopped the walk. The guard and the walk both go through memento.json
// position by position: the guard checks the class of every stored step,
// the walk hands the stored record out.
std::vector<Json> deploySpokes(const steps::HandlerRun& run, const Json& records, steps::StepGuard& guard,
                               bool& countStop) {
  MementoWalk walk = MementoHistory::get_memento();
  std::vector<Json> spokeInfos;
  const bool twoOnly = run.settings.hs_mode == 1;
  const steps::RunSettings& s = run.settings;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (twoOnly && i > 1) continue;
    if (core::Globals::cmdcnt >= 0 && i >= static_cast<std::size_t>(core::Globals::cmdcnt)) {
      logger().info("- Terminate with command count " + std::to_string(core::Globals::cmdcnt));
      countStop = true;
      break;
    }
    const bool done = guard.done(kSpokeStep);
    const std::optional<Json> stored = walk.next();
    if (done && stored) {
      spokeInfos.push_back(core::member(core::member(*stored, "attributes"), "spoke_info"));
      continue;
    }
    const Json& record = records[i];
    lib::spoke::HsSpokeCmd cmd(s.aws_account_name, s.spoke_gw_name, s.spoke_gw_size, run.vpc_id, s.region, i == 0);
    auto memento = lib::spoke::createSpokeOnce(cmd, core::textMember(record, "subnet_cidr"), std::nullopt,
                                               steps::spokeSizeOfRecord(record), std::nullopt, std::nullopt,
                                               MementoHistory::history(), kLogger);
    spokeInfos.push_back(memento->getSpokeInfo());
    MementoHistory::append(*memento, i == 0);
  }
  return spokeInfos;
}

// SNAT on the primary (its own group), then with tests enabled the test of
// every spoke gateway; a failed test asks for the rollback of SNAT.
void enableSnatAndTest(const steps::HandlerRun& run, steps::StepGuard& guard, const std::vector<Json>& spokeInfos) {
  if (!guard.done(kSnatStep)) {
    lib::spoke::SnatCmd snat(*run.settings.spoke_gw_name);
    auto memento = snat.enable();
    MementoHistory::append(*memento, true);
  }
  if (!run.settings.testsOn) return;
  const std::string& input = run.settings.input_test_config;
  const std::string& output = run.settings.output_test_config;
  if (!spokeInfos.empty()) lib::tester::Test::generate_test_configs(input, output, spokeInfos);
  if (!lib::tester::Test::run_test()) throw core::TessaroRollbackException("EC2 test failure");
}

}  // namespace

// Neither execute nor revert opens a per-VPC log: their lines go to the
// console and the main log only.
void Manager::execute(const Json& config) {
  const steps::HandlerRun run = steps::openRun(
      config, kLogger, steps::kController | steps::kSpokes | steps::kRouteTag | steps::kTests);
  const core::gorvinth& ca = *run.ca;
  steps::loginController(run);
  steps::ensureControllerAccount(ca);
  steps::downloadFolder(run);
  CommandHistory::init(run.folder, run.vpc_id, "v2");
  // The NAT gateways stay, and SNAT takes only default routes: what it
  // cannot carry is a blackhole default route, which it would make live.
  // Decided before the first change (the discovery tags the route tables).
  steps::refuseRoutesSnatCannotCarry(run, {});
  if (!CommandHistory::is_command_i_done(0)) discover(run);

  // A stored record that a step cannot read stops the run here, unchanged.
  checkStoredNatgws({{{"nat_gw_id", kText},
                      {"subnet_id", kText},
                      {"eip", kText | kNoValue},
                      {"subnet_cidr", kText},
                      {"size", kText | kNoValue},
                      {"bps", kNumber | kNoValue, "size", kText}},
                     {}});
  Json& records = get_natgw_infos(*run.ec2, run.vpc_id);
  MementoHistory::init(run.folder);
  lib::Common::checkEipUsage(
      *run.ec2, eipsNeeded(run.settings.hs_mode, static_cast<int>(records.size()), core::Globals::cmdcnt,
                           MementoHistory::getDeployedSpokeCount()));

  // A failure that asks for a rollback (a refused creation, a failed test)
  // undoes the newest group: the spoke gateways, or SNAT with the snapshot
  // routes, and logs nothing of its own. Any other failure keeps every
  // record.
  const auto asksRollback = [](const std::exception& failure) {
    return dynamic_cast<const core::TessaroRollbackException*>(&failure) != nullptr;
  };
  steps::Guard rollback = steps::undoing([&run, asksRollback](const std::exception& failure) {
    if (!asksRollback(failure)) return;
    // SNAT carries a begin mark and is its own group.
    const Json& history = MementoHistory::history();
    const std::size_t from = !history.empty() && core::member(history.back(), "classname") == Json(kSnatStep)
                                 ? history.size() - 1
                                 : MementoHistory::groupStart();
    const auto routes = steps::checkUndoPlan(run, undoPlan(run, from));
    undoSteps(run, false, routes);
    steps::checkRoutesPutBack(run, routes);
  });
  rollback.quiet = asksRollback;
  steps::guarded(run, rollback, [&] {
    steps::StepGuard guard(kLogger);
    bool countStop = false;
    const std::vector<Json> spokeInfos = deploySpokes(run, records, guard, countStop);
    // A count stop leaves SNAT and the test to the run that deploys the
    // rest: SNAT recorded now would stand where a spoke gateway belongs.
    if (!countStop) enableSnatAndTest(run, guard, spokeInfos);
  });
}

namespace {

// A gateway that a run killed between its creation and its record made: the
// creation step after the last recorded one (SNAT, recorded after every
// gateway, closes them) finds it where a resumed run would, in its record's
// subnet, and takes it up as that run would have recorded it, so that it
// goes with the others. Nothing is looked up when no creation step is open;
// a listing the controller refuses stops the revert before its first change.
std::vector<steps::Unrecorded> takeUpUnrecordedSpoke(const steps::HandlerRun& run) {
  std::vector<steps::Unrecorded> taken;
  const Json& history = MementoHistory::history();
  for (const Json& record : history)
    if (core::member(record, "classname") == Json(kSnatStep)) return taken;
  const std::size_t next = history.size();
  if (run.settings.hs_mode == 1 && next > 1) return taken;
  const Json records = storedRecords(run.folder);
  if (next >= records.size()) return taken;
  const std::string name = core::textSetting(run.ca->settings(), "spoke_gw_name");
  const std::string cidr = core::readStored(run.folder + "/history.json",
                                            [&] { return core::textMember(records[next], "subnet_cidr"); });
  auto listed = lib::spoke::findUnrecordedSpoke(name, next == 0, cidr, std::nullopt, history, run.vpc_id, true);
  if (!listed) return taken;
  // SNAT follows the last creation. On at the primary, it tells of a run
  // that went past every creation and whose records were lost since, not of
  // a creation that a kill left unrecorded: nothing is taken up.
  const auto primary = lib::spoke::gatewayForUndo(core::Globals::CID, lib::spoke::controllerUrlV2(), name);
  const Json* snat = primary ? core::findMember(*primary, "enable_nat") : nullptr;
  if (primary && !(snat && *snat == Json("no"))) return taken;
  logger().info("  spoke gateway " + core::textMember(*listed, "gw_name") +
                " was made by a run that stopped before recording it; it is removed with the others");
  taken.push_back({std::make_unique<lib::spoke::HsSpokeCreateMemento>(std::move(*listed)), next == 0});
  return taken;
}

}  // namespace

void Manager::revert(const Json& config) {
  const steps::HandlerRun run = steps::openRun(config, kLogger, steps::kController);
  const core::gorvinth& ca = *run.ca;
  steps::loginController(run);
  steps::ensureControllerAccount(ca);
  // Without a public NAT gateway, undoing SNAT and the spoke gateways would
  // leave the VPC without egress (a private one gives none).
  if (lib::quorrel::public_natgws(lib::quorrel::get_existing_natgws(*run.ec2, nullptr, run.vpc_id)).empty())
    steps::stopWithLine(steps::kCleanupDoneLine);
  steps::downloadFolder(run);
  // A record whose undo fails stays with every older one (status 1), and
  // the mirror gets what is left either way.
  // (A memento.json that cannot be read stops first, nothing uploaded.)
  MementoHistory::init(run.folder);
  std::vector<lib::kettlewyn::RouteToPutBack> routes;
  steps::Guard guard = steps::revertGuard([&run] { return undoPlan(run, 0); });
  guard.takeUp = [&run] { return takeUpUnrecordedSpoke(run); };
  guard.checked = [&routes](const std::vector<lib::kettlewyn::RouteToPutBack>& found) { routes = found; };
  steps::guarded(run, guard, [&] {
    if (!MementoHistory::isEmpty()) undoSteps(run, true, routes);
  });
}

void Manager::cleanup(const Json& config) {
  const core::gorvinth ca(config);
  const steps::RunSettings settings = steps::readRunSettings(ca, steps::kNoMore);
  lib::AwsClientManager clients(config);
  auto ec2 = clients.getEc2Client();
  steps::cleanUpNatgws(*ec2, settings.vpc_id, settings.region, kLogger);
}

}  // namespace corvane::commands::drommick
