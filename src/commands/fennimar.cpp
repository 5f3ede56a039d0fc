#include "commands/fennimar.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "commands/handler_steps.hpp"
#include "commands/history.hpp"
#include "commands/natgw_discovery.hpp"
#include "commands/natgw_records.hpp"
#include "core/Globals.hpp"
#include "core/fralvinet.hpp"
#include "core/gorvinth.hpp"
#include "core/record_access.hpp"
#include "lib/aws.hpp"
#include "lib/haverlock.hpp"
#include "lib/kettlewyn.hpp"
#include "lib/kettlewyn_cmd.hpp"
#include "lib/quorrel.hpp"
#include "lib/quorrel_cmd.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::commands::fennimar {
namespace {

using core::Globals;

log::Logger& logger() { return log::getLogger(Manager::kModule); }


// First run of a VPC: discover its available NAT gateways, snapshot the
// route tables that use them into rt/, size them and record them as
// command 0. Stops the process when fewer than two are found (one stays
// recorded).
void discover(const steps::HandlerRun& run) {
  steps::DiscoverOptions discovery;
  discovery.pair = steps::PairCheck::kAfterRecording;
  steps::discoverNatgws(run, discovery);
}

// The settings of every VPC entry, read and checked before the first VPC is
// handled: an entry that lacks a key or holds a value of the wrong kind
// stops the run before anything changes in any VPC.
void checkEveryVpc(const Json& accounts_data) {
  const Json& accounts = core::listMember(accounts_data, "account_info");
  for (std::size_t a = 0; a < accounts.size(); ++a) {
    const Json& regions = core::listMember(accounts[a], "regions");
    for (std::size_t r = 0; r < regions.size(); ++r) {
      const Json& vpcs = core::listMember(regions[r], "vpcs");
      for (std::size_t v = 0; v < vpcs.size(); ++v) {
        try {
          core::ConfigAdaptorMultipleVpcMigration adaptor(accounts_data, a, r, v);
          const core::gorvinth ca(adaptor.getConfig());
          steps::readRunSettings(ca, steps::kNoMore);
        } catch (const KeyError& e) {
          throw KeyError(e.key(), "account_info " + std::to_string(a) + ", region " + std::to_string(r) +
                                      ", VPC entry " + std::to_string(v) + ": no key '" + e.key() + "'");
        }
      }
    }
  }
}

}  // namespace

Manager::Position Manager::positionOf(std::size_t i, bool hsModeOne, int cmdcnt) {
  if (hsModeOne && i > 1) return Position::Skip;
  if (cmdcnt >= 0 && i >= static_cast<std::size_t>(cmdcnt)) return Position::Stop;
  if (i == 1) return Position::Skip;
  return Position::Retire;
}

void Manager::walk(const Json& accounts_data, const VpcStep& step) {
  Json globalOptions = Json::object();
  lib::Common::readGlobalConfigOption(accounts_data, globalOptions);
  const Json& accounts = core::listMember(accounts_data, "account_info");
  for (std::size_t aindex = 0; aindex < accounts.size(); ++aindex) {
    const Json& account = accounts[aindex];
    lib::Common::logAccountHeader(account);
    Json accountOptions = globalOptions;
    lib::Common::readAccountOption(account, accountOptions);
    const Json& regions = core::listMember(account, "regions");
    for (std::size_t rindex = 0; rindex < regions.size(); ++rindex) {
      const Json& region = regions[rindex];
      lib::Common::logRegionHeader(region);
      // One member per distinct vpc_id, in the order the ids first appear;
      // a member stands for the last entry with its id. Complete before the
      // region's first VPC is handled.
      std::vector<std::pair<Json, std::size_t>> vpcsInRegion;
      const Json& vpcs = core::listMember(region, "vpcs");
      for (std::size_t vindex = 0; vindex < vpcs.size(); ++vindex) {
        const Json& vpcId = core::member(vpcs[vindex], "vpc_id");
        bool seen = false;
        for (auto& [id, position] : vpcsInRegion) {
          if (id == vpcId) {
            position = vindex;
            seen = true;
          }
        }
        if (!seen) vpcsInRegion.emplace_back(vpcId, vindex);
      }
      for (const auto& [id, vindex] : vpcsInRegion) {
        core::ConfigAdaptorMultipleVpcMigration adaptor(accounts_data, aindex, rindex, vindex);
        step(adaptor.getConfig());
      }
    }
  }
}

void Manager::execute(const Json& accounts_data) {
  checkEveryVpc(accounts_data);
  walk(accounts_data, [](const Json& config) { execute_single_vpc(config); });
}

void Manager::revert(const Json& accounts_data) {
  checkEveryVpc(accounts_data);
  walk(accounts_data, [](const Json& config) { revert_single_vpc(config); });
}

void Manager::clear_s3(const Json& accounts_data) {
  checkEveryVpc(accounts_data);
  walk(accounts_data, [](const Json& config) { BaseCaseHandler::clear_s3(config); });
}

void Manager::cleanup(const Json&) {
  logger().info(std::string("**Alert** ") + kModule + "." + kClassName + ".cleanup - Not implemented");
}

void Manager::s3_download(const Json&) {
  logger().info(std::string("**Alert** ") + kModule + "." + kClassName +
                ".s3_download - Not implemented");
}

namespace {

// Record `record`'s routes moved to the kept NAT gateway (record 1), then its
// NAT gateway deleted; each step skipped when recorded.
void retireRecord(const steps::HandlerRun& run, const Json& record, const Json& kept, steps::StepGuard& guard) {
  if (!guard.done(lib::kettlewyn::NatGwTrafficMemento::kClassName)) {
    lib::kettlewyn::NatGwTrafficCmd move(*run.ec2, core::textMember(record, "nat_gw_id"),
                                         core::textMember(record, "subnet_id"), run.vpc_id, run.folder, "");
    // The routes go to record 1's own NAT gateway, found in its subnet by
    // its EIP (which a re-created one keeps): the first NAT gateway of
    // that subnet may be one that this walk retires.
    move.move("NatGwTrafficCmd", core::textMember(kept, "subnet_id"), core::nullableText(kept, "eip"));
    MementoHistory::append(*move.saveMemento());
  }
  if (!guard.done(lib::quorrel::NatGwDeleteMemento::kClassName)) {
    // The routes recorded in the snapshot have been moved by now; a
    // route added since (or one the move could not make) would lose its
    // target, so the deletion checks the routes first. It names the NAT
    // gateway that will really be deleted (the one serving the record's
    // subnet with its EIP), which after a revert is not the id the
    // record holds.
    lib::quorrel::NatGwCmd retire(*run.ec2, run.vpc_id, run.folder, "v2");
    retire.check_routes = true;
    MementoHistory::append(*retire.delete_(record));
  }
}

}  // namespace

void Manager::execute_single_vpc(const Json& config) {
  // The clients of this VPC's account and region, and its backup folder,
  // are in place before any step, so that every library call and memento
  // works on this VPC and no other.
  const steps::HandlerRun run = steps::openRun(config, kModule);
  const auto vpc = lib::get_vpc(*run.ec2, run.vpc_id);
  if (!vpc) return;
  lib::Common::logVpcHeader(*vpc);
  steps::downloadFolder(run);
  CommandHistory::init(run.folder, run.vpc_id, "v2");
  if (!CommandHistory::is_command_i_done(0)) discover(run);

  // The records keep the ids of the first run; the library commands find the
  // NAT gateway that serves each record's subnet and EIP now.
  checkStoredNatgws({deletedNatgwMembers(), {}});
  const Json& records = CommandHistory::get_discovered_natgws();
  MementoHistory::init(run.folder);
  const bool hsModeOne = run.settings.hs_mode == 1;
  // A failed step stays unrecorded and the recorded ones stay: a re-run
  // takes the walk up at that step.
  steps::guarded(run, {}, [&] {
    steps::StepGuard guard(kModule);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Position position = positionOf(i, hsModeOne, Globals::cmdcnt);
      if (position == Position::Skip) continue;
      if (position == Position::Stop) {
        logger().info("- Terminate with command count " + std::to_string(Globals::cmdcnt));
        break;
      }
      retireRecord(run, records[i], core::itemOf(records, 1), guard);
    }
  });
}

void Manager::revert_single_vpc(const Json& config) {
  const steps::HandlerRun run = steps::openRun(config, kModule);
  const auto vpc = lib::get_vpc(*run.ec2, run.vpc_id);
  if (!vpc) return;
  lib::Common::logVpcHeader(*vpc);
  steps::downloadFolder(run);
  // Each record goes only once its restore has succeeded: a restore that
  // fails ends the revert (status 1, the mirror updated) with its record
  // (and the older ones) kept, so a later --revert undoes them.
  // (A memento.json that cannot be read stops first, nothing uploaded.)
  MementoHistory::init(run.folder);
  steps::guarded(run, steps::revertGuard(), [&] { MementoHistory::rollback_all(); });
}

}  // namespace corvane::commands::fennimar
