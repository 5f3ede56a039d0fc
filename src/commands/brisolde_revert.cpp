// Mode brisolde, --revert: the step folders 4_merge, 3_az_affinity and
// 2_cleanup are replayed newest record first and deleted, and the NAT
// gateway list of step 5 leaves the VPC backup folder's history.json.
// 1_pre_merge stays, so a later run reuses its record.
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "commands/brisolde.hpp"
#include "commands/handler_steps.hpp"
#include "commands/history.hpp"
#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "lib/run_files.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"

namespace corvane::commands::brisolde {
namespace {

log::Logger& revertLog() { return log::getLogger(Manager::kModule); }

// Replays every record of the step folder, newest first; each record leaves
// the history only once its restore has succeeded. The folder goes only
// when nothing is left to replay.
void revertStepFolder(const std::string& vpc_backup_folder, const char* name) {
  const std::string path = vpc_backup_folder + "/" + name;
  MementoHistory::init(path);
  while (!MementoHistory::isEmpty()) MementoHistory::restore_last();
  try {
    revertLog().info("- Delete " + path);
    const std::error_code ec = lib::run_files::removeAll(path);
    if (ec) throw Error("cannot delete " + path + ": " + ec.message());
  } catch (const std::exception& e) {
    revertLog().warning(std::string("  **Alert** ") + e.what());
  }
}

// Whether command 0 is the AZ-affinity NAT gateway list: a list that holds
// a virtual NAT gateway or a paired entry. Another mode's record is not.
bool isAzAffinityList(const Json& command) {
  const Json* natgws = core::findMember(command, "natgws");
  if (natgws == nullptr || !natgws->is_array()) return false;
  for (const Json& r : *natgws) {
    const Json* id = core::findMember(r, "nat_gw_id");
    if (id != nullptr && id->is_string() && id->get<std::string>().starts_with(core::Globals::VIRTUAL_NATGW))
      return true;
    const Json* target = core::findMember(r, "target_spoke");
    if (target != nullptr && !target->is_null()) return true;
  }
  return false;
}

}  // namespace

void Manager::revert_merge_natgw(const std::string& vpc_backup_folder) { revertStepFolder(vpc_backup_folder, MERGE); }

void Manager::revert_clone_route_table_for_az_affinity(const std::string& vpc_backup_folder) {
  revertStepFolder(vpc_backup_folder, AZ_AFFINITY);
}

void Manager::revert_rtb_cleanup(const std::string& vpc_backup_folder) {
  revertStepFolder(vpc_backup_folder, RT_CLEANUP);
}

void Manager::revert(const Json& config) {
  with_logging<Manager>("revert", config, [&] {
    const steps::HandlerRun run = steps::openRun(config, kModule);
    const std::string& vpc_id = run.vpc_id;
    steps::downloadFolder(run);
    // A memento.json that cannot be read, here or in a step folder, stops
    // the revert before anything is undone, nothing uploaded, so the mirror
    // keeps its copy.
    for (const char* step : {MERGE, AZ_AFFINITY, RT_CLEANUP})
      MementoHistory::check_readable(run.folder + "/" + step);
    MementoHistory::init(run.folder);
    // A step folder's record that cannot be undone ends the revert (status
    // 1) with that record and the older ones kept; the mirror gets what is
    // left, on the stop below too.
    // What the step folders' undos do, all of it, checked against the live
    // routes before the first one.
    const auto plan = [&run] {
      core::UndoPlan plan;
      for (const char* step : {MERGE, AZ_AFFINITY, RT_CLEANUP})
        MementoHistory::addFolderToUndoPlan(run.folder + "/" + step, plan);
      steps::addCommand0Places(run.folder + "/" + PRE_MERGE, plan);
      return plan;
    };
    steps::guarded(run, steps::revertGuard(plan), [&] {
      // Mode trulbeck's records sit in the VPC backup folder: its NAT
      // gateways are gone while they stand, and routes put back here would
      // lead nowhere.
      if (!MementoHistory::isEmpty()) {
        revertLog().error("  **Error** " + run.folder + "/memento.json holds " +
                          std::to_string(MementoHistory::history().size()) +
                          " record(s): revert trulbeck first");
        throw ProcessExit{1};
      }
      revert_merge_natgw(run.folder);
      revert_clone_route_table_for_az_affinity(run.folder);
      revert_rtb_cleanup(run.folder);
      CommandHistory::init(run.folder, vpc_id, "v2");
      if (CommandHistory::is_command_i_done(0)) {
        if (isAzAffinityList(CommandHistory::history().back())) {
          CommandHistory::pop();
        } else {
          revertLog().warning("  **Alert** " + run.folder +
                              "/history.json holds no AZ-affinity NAT gateway list, left in place");
        }
      }
    });
  });
}

}  // namespace corvane::commands::brisolde
