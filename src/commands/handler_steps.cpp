/*
 * Opens a handler run, decides where a resumed run takes up again, and checks, undoes or reports
 * what goes wrong. openRun reads and checks the settings first, then fills a HandlerRun and the
 * process-wide state (client manager, backup folder, VPC id) that library code works from.
 * StepGuard compares each step of the run with the record at the same position in the memento
 * history. The undo helpers turn those records into a plan, check it before a rollback and check
 * the routes after it. Fatal conditions leave as ProcessExit, while other failures reach failRun.
 */
#include "commands/handler_steps.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "core/run_state.hpp"
#include "lib/kettlewyn.hpp"
#include "lib/plumetta.hpp"
#include "lib/quorrel.hpp"
#include "lib/quorrel_routes.hpp"
#include "lib/s3.hpp"
#include "lib/spoke.hpp"
#include "lib/yorvick.hpp"
#include "lib/zelphard.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/ec2_filters.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"
#include "platform/log/trace.hpp"
#include "platform/text/json_text.hpp"
#include "platform/text/stored_json.hpp"

namespace corvane::commands::steps {

namespace {

// A setting that must be text, through the run's one setting reader.
std::string settingText(const core::gorvinth& ca, const std::string& name) {
  return core::textSetting(ca.settings(), name);
}

// The spoke gateway tag as the gateways get it (spokeGwTag's rules).
OptText pairedSpokeGwTag(const OptText& configured, const std::string& loggerName);

// The role names are read only for their check; RunSettings has no field for them, so later code
// must take them from the settings object.
void readControllerSettings(const core::gorvinth& ca, RunSettings& s) {
  const Json& all = ca.settings();
  s.controller_ip = core::hostSetting(all, "controller_ip");
  s.controller_user = core::textSetting(all, "controller_user");
  s.controller_password_env = core::textSetting(all, "controller_password_env");
  s.aws_account_name = core::textSetting(all, "aws_account_name");
  // The controller's roles are needed; a gateway role may be empty or
  // no value (none), but a number or a list is no role name.
  for (const char* role : {"ctrl_role_app", "ctrl_role_ec2"}) core::textSetting(all, role);
  for (const char* role : {"gateway_role_app", "gateway_role_ec2"})
    if (ca.has(role)) core::optionalTextSetting(all, role, true);
}

// An absent setting and an explicit null both leave tag_route_table null, but only absence, and
// only with kRouteTag, sets routeTagMissing. With kRouteTagIfPresent alone, absence goes unmarked.
void readRouteTag(const core::gorvinth& ca, unsigned uses, RunSettings& s) {
  if (!ca.has("tag_route_table")) {
    s.routeTagMissing = (uses & kRouteTag) != 0;
    return;
  }
  const Json& tag = core::setting(ca.settings(), "tag_route_table");
  if (tag.is_null()) return;
  if (!tag.is_object()) core::refuseSetting("tag_route_table", tag, "a mapping of key and value");
  // A tag's value may be empty; its key may not.
  for (const char* part : {"key", "value"}) {
    const Json* text = core::findMember(tag, part);
    const bool mayBeEmpty = std::string(part) == "value";
    // {"key": "env", "value": ""} passes here, while an empty key, a number or a missing part is
    // refused.
    if (text == nullptr || !text->is_string() || (!mayBeEmpty && text->get<std::string>().empty()))
      throw ValueError(std::string("setting 'tag_route_table' needs a text under '") + part + "'");
  }
  s.tag_route_table = tag;
}

}  // namespace

// --- Start-up -------------------------------------------------------------------

RunSettings readRunSettings(const core::gorvinth& ca, unsigned uses, const std::string& loggerName) {
  const Json& all = ca.settings();
  RunSettings s;
  // The reads run in this order and the first refusal throws, so a configuration with several bad
  // settings reports one at a time.
  s.vpc_id = core::textSetting(all, "vpc_id");
  s.region = core::regionSetting(all, "region");
  s.hs_mode = core::modeNumberSetting(all, "hs_mode");
  s.s3_bucket = core::optionalTextSetting(all, "s3_bucket");
  // Called for its check alone: the result is dropped, and a configuration without the key passes.
  if (ca.has("workflow_account")) core::workflowAccount(all);
  if (uses & kController) readControllerSettings(ca, s);
  if (uses & (kSpokes | kSpokeName)) s.spoke_gw_name = core::textSetting(all, "spoke_gw_name");
  if (uses & kSpokes) s.spoke_gw_size = core::optionalTextSetting(all, "spoke_gw_size");
  if (uses & kSpokeTag)
    s.spoke_gw_tag = pairedSpokeGwTag(core::optionalTextSetting(all, "spoke_gw_tag", true), loggerName);
  if (uses & (kRouteTag | kRouteTagIfPresent)) readRouteTag(ca, uses, s);
  if (uses & kTests) {
    // An absent enable_test counts as off, because switchSetting is asked only when the key
    // exists.
    s.testsOn = ca.has("enable_test") && core::switchSetting(all, "enable_test");
    if (s.testsOn) {
      s.input_test_config = core::textSetting(all, "input_test_config");
      s.output_test_config = core::textSetting(all, "output_test_config");
    }
  }
  return s;
}

// The steps depend on each other: the settings object comes first, the client manager must exist
// before clients are taken from it, and the folder comes from the settings' backup descriptor. The
// shared pointers let copies of the HandlerRun use the same settings object and clients.
HandlerRun openRun(const Json& config, const std::string& loggerName, unsigned uses) {
  HandlerRun run;
  run.loggerName = loggerName;
  run.ca = std::make_shared<core::gorvinth>(config);
  run.settings = readRunSettings(*run.ca, uses, loggerName);
  run.vpc_id = run.settings.vpc_id;
  if (uses & kController) run.password = controllerPassword(*run.ca, loggerName);
  run.clients = std::make_shared<lib::AwsClientManager>(config);
  core::Globals::aws_client_manager = run.clients;
  run.folder = run.ca->backup_descriptor.getAbsolutePath();
  core::setVpcBackupFolder(run.folder);
  // A memento's undo touches a spoke gateway only when the controller places
  // it in this VPC.
  core::setRunVpc(run.vpc_id);
  run.ec2 = run.clients->getEc2Client();
  run.cw = run.clients->getCwClient();
  run.s3 = run.clients->getS3Client();
  return run;
}

std::string controllerPassword(const core::gorvinth& ca, const std::string& loggerName) {
  const std::string name = settingText(ca, "controller_password_env");
  // An empty name is treated like an unset variable and never reaches getenv.
  const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
  if (value == nullptr || *value == '\0') {
    log::getLogger(loggerName).error("**Error** environment variable " + name + " is not set");
    throw ProcessExit{1};
  }
  // The return copies the text into a string, so the caller does not depend on environment memory
  // that a later change could overwrite.
  return value;
}

void loginController(const core::gorvinth& ca, const std::string& password) {
  const std::string ip = settingText(ca, "controller_ip");
  const auto session = lib::getCid(ip, settingText(ca, "controller_user"), password);
  // Both globals are written only after getCid has returned, so a login that throws leaves their
  // earlier values in place.
  core::Globals::CID = session.second;
  core::Globals::controller_ip = ip;
}

void loginController(const HandlerRun& run) { loginController(*run.ca, run.password); }

void ensureControllerAccount(const core::gorvinth& ca) {
  lib::CreateTessaroAccount account(ca);
  account.execute();
}

void downloadFolder(const HandlerRun& run) {
  lib::S3BackupCmdV2 backup(run.s3.get(), run.ca->backup_descriptor);
  backup.download();
}

void uploadFolder(const HandlerRun& run) {
  lib::S3BackupCmdV2 backup(run.s3.get(), run.ca->backup_descriptor);
  backup.upload();
}

// --- Settings ---------------------------------------------------------------------

namespace {

// Splits on commas and joins the items two by two. For example ",env,prod,team,net" loses its
// leading comma, gives four items and becomes "env:prod,team:net".
OptText pairedSpokeGwTag(const OptText& configured, const std::string& loggerName) {
  if (!configured) return std::nullopt;
  const std::string tag = *configured;
  // One colon anywhere turns pairing off for the whole text: "a:b,c" is returned as it stands,
  // without the check for an odd count.
  if (tag.find(':') != std::string::npos) return tag;
  std::string::size_type start = tag.find_first_not_of(',');
  // A text of commas alone leaves an empty rest. The loop below still counts that as one item, so
  // it ends in the mismatch stop.
  const std::string rest = start == std::string::npos ? std::string() : tag.substr(start);
  std::vector<std::string> items;
  std::string::size_type from = 0;
  while (true) {
    const auto comma = rest.find(',', from);
    // The piece after the last comma is kept even when empty, so "a,b,c," has four items and gives
    // "a:b,c:".
    if (comma == std::string::npos) {
      items.push_back(rest.substr(from));
      break;
    }
    items.push_back(rest.substr(from, comma - from));
    from = comma + 1;
  }
  if (items.size() % 2 != 0) {
    log::getLogger(loggerName).error("spoke_gw_tag: " + tag + " mismatched");
    throw ProcessExit{1};
  }
  std::string out;
  for (std::size_t i = 0; i < items.size(); i += 2) out += "," + items[i] + ":" + items[i + 1];
  // The count is even and at least two here, so out holds at least one pair and its first
  // character is the extra comma.
  return out.substr(1);
}

}  // namespace

OptText spokeGwTag(const HandlerRun& run) { return run.settings.spoke_gw_tag; }

int numberOfSpokes(const RunSettings& settings, int n) {
  // An hs_mode without a value is not equal to 2, so it gets the limit too. With a limit of 2 and
  // n of 5, mode 2 gives 5 and any other mode gives 2.
  if (settings.hs_mode == 2) return n;
  return core::Globals::HS_LIMIT < n ? core::Globals::HS_LIMIT : n;
}

OptText spokeSizeOfRecord(const Json& record) {
  const Json& size = core::member(record, "size");
  if (size.is_string()) return size.get<std::string>();
  // Without a text size, the record is reshaped into the JSON that NatGwInfo takes, so the sizing
  // works from the stored bps instead of a new measurement. The address list stays empty, as the
  // record's EIP is not passed on.
  Json info = {{"NatGatewayId", core::member(record, "nat_gw_id")},
               {"SubnetId", core::member(record, "subnet_id")},
               {"NatGatewayAddresses", Json::array()},
               {"plumetta", size},
               {"bps", core::member(record, "bps")}};
  return lib::plumetta::spokeSizeOf(lib::quorrel::NatGwInfo(info));
}

// --- Memento guard -------------------------------------------------------------------

StepGuard::StepGuard(std::string loggerName)
    : loggerName_(std::move(loggerName)), guard_(MementoHistory::is_memento_exist()) {}

bool StepGuard::groupStarted() const {
  // Positions count from 0. If a group begins at position 3 and the history holds three records,
  // they all belong to earlier steps; a fourth record makes this true.
  return groupBegun_ && MementoHistory::history().size() > groupStart_;
}

bool StepGuard::done(const std::string& expected) { return done(std::vector<std::string>{expected}); }

bool StepGuard::done(const std::vector<std::string>& expected) {
  // The position moves on whether or not the step is recorded, to stay level with guard_, which
  // next() advances. Each step therefore needs exactly one done() call, in the order in which the
  // steps are recorded; an extra or skipped call would compare later steps with the wrong record.
  const std::size_t at = position_++;
  if (!guard_.next()) return false;
  const Json& history = MementoHistory::history();
  // A position past the end, or a record without a classname, leaves found null. No expected name
  // can then match, and the call ends in the mismatch stop.
  const Json* found = at < history.size() ? core::findMember(history[at], "classname") : nullptr;
  const std::string foundName = found && found->is_string() ? found->get<std::string>() : text::str(found ? *found : Json());
  for (const auto& name : expected)
    if (found && found->is_string() && foundName == name) return true;
  std::string wanted;
  for (const auto& name : expected) wanted += (wanted.empty() ? "" : " or ") + name;
  log::getLogger(loggerName_).error("  **Error** memento history does not match this run (position " +
                                    std::to_string(at) + ": expected " + wanted + ", found " + foundName + ")");
  // Both histories must be unwritten by this process. Once either was saved, the folder may differ
  // from the mirror, so the ordinary stop is thrown and a revert still uploads.
  if (!MementoHistory::savedInThisProcess() && !CommandHistory::savedInThisProcess()) throw UnchangedStop{{1}};
  throw ProcessExit{1};
}

// --- Before deleting a NAT gateway -------------------------------------------------------

void refuseWhileRouted(aws::Ec2Client& ec2, const std::string& vpc_id, const std::vector<std::string>& nat_gw_ids) {
  // The check guards a deletion; a client that holds its changes deletes
  // nothing, and no route was moved away in such a run.
  if (!ec2.sendsChanges() || nat_gw_ids.empty()) return;
  const lib::quorrel::VpcRouteTables routes(ec2, vpc_id);
  for (const std::string& nat_gw_id : nat_gw_ids) routes.refuseWhileRouted(nat_gw_id);
}

void refuseWhileRouted(aws::Ec2Client& ec2, const std::string& vpc_id, const std::string& nat_gw_id) {
  refuseWhileRouted(ec2, vpc_id, std::vector<std::string>{nat_gw_id});
}

void cleanUpNatgws(aws::Ec2Client& ec2, const std::string& vpc_id, const std::string& region,
                   const std::string& loggerName) {
  // A dry run skips only the route check; the clean-up command below still runs, on a client that
  // holds its changes.
  if (ec2.sendsChanges()) {
    std::vector<std::string> ids;
    // The clean-up leaves private NAT gateways, and the routes to them, alone.
    for (const Json& natgw : lib::quorrel::public_natgws(lib::quorrel::get_existing_natgws(ec2, nullptr, vpc_id)))
      ids.push_back(core::textMember(natgw, "NatGatewayId"));
    try {
      // The whole list is checked before the first deletion, so a single NAT gateway still in use
      // keeps all of them.
      refuseWhileRouted(ec2, vpc_id, ids);
    } catch (const Error& e) {
      log::getLogger(loggerName).error(std::string("  **Error** ") + e.what());
      throw ProcessExit{1};
    }
  }
  lib::quorrel::CleanupNatGwCmd(ec2, nullptr, vpc_id, region).execute();
}

void refuseRoutesSnatCannotCarry(const HandlerRun& run, const std::vector<std::string>& deletedNats) {
  const std::set<std::string> deleted(deletedNats.begin(), deletedNats.end());
  const auto uncarried =
      lib::kettlewyn::routesSnatCannotCarry(run.ec2->describeRouteTables(aws::inVpc(run.vpc_id)), deleted);
  if (uncarried.empty()) return;
  log::Logger& logger = log::getLogger(run.loggerName);
  // Every refused route is logged before the stop, so the operator sees the full list in one run.
  for (const auto& r : uncarried) logger.error(r.refusal());
  throw ProcessExit{1};
}

// --- Stops ----------------------------------------------------------------------------------

void stopWithLine(const std::string& line) {
  // std::endl flushes, so the line is out before the exception starts to end the process.
  std::cout << line << std::endl;
  throw ProcessExit{1};
}

// --- The guarded runner --------------------------------------------------------------------

Undo undoCurrentGroup(const HandlerRun& run, const StepGuard& guard) {
  // run and guard are captured by reference: both must outlive the returned Undo, and the guard is
  // asked about its state when the failure happens, not when the Undo is made.
  return [&run, &guard](const std::exception&) {
    if (!guard.groupStarted()) return;
    core::UndoPlan plan;
    // The guard only decides whether there is something to undo. The plan's range comes from
    // MementoHistory's own group start, so it covers the group that the rollback below takes back.
    MementoHistory::addToUndoPlan(MementoHistory::groupStart(), plan);
    addCommand0Places(MementoHistory::backup_dir(), plan);
    // A refusal throws here, before the rollback, and failRun logs it. The routes are kept for the
    // comparison after the rollback.
    const auto routes = checkUndoPlan(run, plan);
    MementoHistory::rollback_command_group();
    checkRoutesPutBack(run, routes);
  };
}

std::vector<lib::kettlewyn::RouteToPutBack> checkUndoPlan(const HandlerRun& run, const core::UndoPlan& plan) {
  // An empty plan gives an empty route list, so the later checkRoutesPutBack makes no request
  // either.
  if (plan.empty()) return {};
  return lib::kettlewyn::checkUndoPlan(*run.ec2, run.vpc_id, plan,
                                       [&run] { return lib::spoke::listedGateways(run.vpc_id); });
}

void checkRoutesPutBack(const HandlerRun& run, const std::vector<lib::kettlewyn::RouteToPutBack>& routes) {
  if (routes.empty()) return;
  lib::kettlewyn::checkRoutesPutBack(*run.ec2, run.vpc_id, routes);
}

Json storedCommand0(const std::string& folder) {
  const std::string path = folder + "/history.json";
  std::error_code ec;
  // With the error_code overload, a path that cannot be examined counts as missing and gives null
  // instead of throwing. A file that exists but cannot be parsed still raises below.
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  const Json history = text::loadStoredJson(path);
  if (!history.is_array() || history.empty()) return nullptr;
  return history.front();
}

Json storedNatgwRecords(const std::string& folder) {
  Json first;
  try {
    first = storedCommand0(folder);
  } catch (const std::exception&) {
    return Json::array();
  }
  const Json* natgws = first.is_object() ? core::findMember(first, "natgws") : nullptr;
  if (natgws == nullptr || !natgws->is_array()) return Json::array();
  return *natgws;
}

void addCommand0Places(const std::string& folder, core::UndoPlan& plan) {
  for (const Json& record : storedNatgwRecords(folder)) {
    const Json* id = core::findMember(record, "nat_gw_id");
    const Json* subnet = core::findMember(record, "subnet_id");
    const Json* eip = core::findMember(record, "eip");
    // A record without a text id or subnet is skipped, since it names no place. A missing EIP does
    // not drop the record; the place is added without one.
    if (!id || !id->is_string() || !subnet || !subnet->is_string()) continue;
    plan.addPlace(id->get<std::string>(), subnet->get<std::string>(),
                  eip && eip->is_string() ? std::optional<std::string>(eip->get<std::string>()) : std::nullopt);
  }
}

core::UndoPlan historyPlan() {
  core::UndoPlan plan;
  // Starts at record 0 and so covers every group, whereas undoCurrentGroup plans only the newest
  // one.
  MementoHistory::addToUndoPlan(0, plan);
  addCommand0Places(MementoHistory::backup_dir(), plan);
  return plan;
}

core::UndoPlan planWith(core::UndoPlan plan, const std::vector<Unrecorded>& taken) {
  // The mementos are only read here and stay owned by taken, because guarded() still has to append
  // them to the history once the check has passed.
  for (const Unrecorded& step : taken) step.memento->addToUndoPlan(plan);
  return plan;
}

// Walks the plan and the records side by side. With four planned steps and two records, steps 0
// and 1 are compared by class, step 2 is asked for its change, and step 3 is never looked at. The
// result therefore holds at most one step.
std::vector<Unrecorded> takeUpNextStep(const std::vector<PlannedStep>& walk) {
  const Json& records = MementoHistory::history();
  std::vector<Unrecorded> taken;
  for (std::size_t i = 0; i < walk.size(); ++i) {
    if (i < records.size()) {
      const Json* name = core::findMember(records[i], "classname");
      // The comparison is between JSON values, so a classname that is not text counts as another
      // run's record and ends the search with nothing taken.
      if (name == nullptr || *name != Json(walk[i].memento)) return taken;
      continue;
    }
    if (!walk[i].takeUp) return taken;
    // A null memento means that the step's change was not found. The search still ends here, as
    // later steps cannot have run before this one.
    if (auto memento = walk[i].takeUp()) taken.push_back({std::move(memento), walk[i].begin});
    return taken;
  }
  return taken;
}

void failRun(const HandlerRun& run, const std::exception& failure, const Guard& guard) {
  auto& logger = log::getLogger(run.loggerName);
  if (!guard.quiet || !guard.quiet(failure)) {
    const std::string text = guard.explain ? guard.explain(failure) : std::string(failure.what());
    logger.error("  **Error** " + text);
    if (guard.explain)
      log::writeTrace(Error(text));
    else
      log::writeTrace(failure);
  }
  if (guard.undo) {
    // A failure of the undo is logged and goes no further, so the upload below still takes place
    // and the process still ends with status 1.
    try {
      guard.undo(failure);
    } catch (const std::exception& second) {
      logger.error(std::string("  **Error** ") + second.what());
      log::writeTrace(second);
    }
  }
  // Comes after the undo, so the mirror receives the folder as the undo left it. An upload that
  // throws here replaces the ProcessExit below.
  if (guard.uploads != Uploads::kNone) uploadFolder(run);
  // guarded() calls this from inside a catch block, so its own ProcessExit handler does not see
  // this throw and the folder is not uploaded a second time.
  throw ProcessExit{1};
}

}  // namespace corvane::commands::steps
