// Mode brisolde, step 4: in every AZ with more than one NAT gateway the
// routes of the further ones move to the AZ's first one; the kept NAT
// gateways are sized and recorded in 4_merge, and the redundant ones handed
// to step 5.
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "commands/brisolde.hpp"
#include "commands/handler_steps.hpp"
#include "commands/history.hpp"
#include "core/record_access.hpp"
#include "lib/harnoppe.hpp"
#include "lib/haverlock.hpp"
#include "lib/kettlewyn_cmd.hpp"
#include "lib/plumetta.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/number_text.hpp"

namespace corvane::commands::brisolde {
namespace {

log::Logger& mergeLog() { return log::getLogger(Manager::kModule); }

double bpsOf(const Json& record) {
  const Json& bps = core::member(record, "bps");
  if (!bps.is_number()) throw TypeError("NAT gateway record " + core::textMember(record, "nat_gw_id") +
                                        ": bps is not a number");
  return bps.get<double>();
}

// The kept NAT gateway of an AZ as the sizer takes it.
Json mergedDescription(const Json& record) {
  Json d = Json::object();
  d["NatGatewayId"] = core::member(record, "nat_gw_id");
  d["SubnetId"] = core::member(record, "subnet_id");
  Json address = Json::object();
  address["PublicIp"] = core::member(record, "eip");
  d["NatGatewayAddresses"] = Json::array({address});
  d["subnet_cidr"] = core::member(record, "subnet_cidr");
  d["plumetta"] = "";
  d["initial_plumetta"] = core::member(record, "initial_size");
  d["bps"] = core::member(record, "bps");
  return d;
}

bool newestIsSaveState() {
  const Json& h = MementoHistory::history();
  return !h.empty() && core::member(h.back(), "classname") == lib::SaveStateMemento::kClassName;
}

using AzIndices = std::vector<std::pair<std::string, std::vector<std::size_t>>>;

// The positions of the records by AZ: the AZs in the order of their first
// record.
AzIndices recordsByAz(const Json& records) {
  AzIndices byAz;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string az = core::textMember(records[i], "az");
    auto it = byAz.begin();
    while (it != byAz.end() && it->first != az) ++it;
    if (it == byAz.end()) {
      byAz.emplace_back(az, std::vector<std::size_t>{});
      it = byAz.end() - 1;
    }
    it->second.push_back(i);
  }
  return byAz;
}

// One AZ of several NAT gateways: its snapshot (a begin mark), then the
// routes of each further NAT gateway to the first one (found by its EIP),
// whose bps takes theirs. The further ones join `redundant`.
void mergeAzRecords(const steps::HandlerRun& run, const std::string& mergePath, const std::string& az,
                    const std::vector<std::size_t>& indices, Json& records, steps::StepGuard& guard,
                    Json& redundant) {
  auto& logger = mergeLog();
  lib::Common::logOperation(az);
  logger.info("- " + az + " has multiple NATgws");
  Json azRecords = Json::array();
  for (std::size_t i : indices) {
    logger.info("  " + core::textMember(records[i], "nat_gw_id"));
    azRecords.push_back(records[i]);
  }
  if (!guard.done(lib::kettlewyn::SnapshotRTOnlyMemento::kClassName)) {
    lib::kettlewyn::SnapshotRTOnlyCmd snapshot(*run.ec2, mergePath, run.vpc_id, azRecords, run.settings.s3BucketValue(),
                                               az, "v2");
    MementoHistory::append(*snapshot.execute(), true);
  }
  Json& first = records[indices[0]];
  for (std::size_t k = 1; k < indices.size(); ++k) {
    const Json& r = records[indices[k]];
    if (!guard.done(lib::kettlewyn::NatGwTrafficMemento::kClassName)) {
      lib::kettlewyn::NatGwTrafficCmdV2 move(*run.ec2, core::textMember(r, "nat_gw_id"),
                                             core::textMember(r, "subnet_id"), run.vpc_id, mergePath, az);
      MementoHistory::append(*move.moveTraffic(core::textMember(first, "subnet_id"), core::textMember(first, "eip")));
    }
    first["bps"] = bpsOf(first) + bpsOf(r);
    logger.info("- Add " + core::textMember(r, "nat_gw_id") + " bps " + text::floatText(bpsOf(r)) + " to " +
                core::textMember(first, "nat_gw_id"));
    redundant.push_back(r);
  }
}

}  // namespace

void Manager::merge_natgw_in_az(const steps::HandlerRun& run) {
  auto& logger = mergeLog();
  logOperation("merge_natgw_in_az");
  const std::string preMergePath = run.folder + "/" + PRE_MERGE;
  CommandHistory::init(preMergePath, run.vpc_id, "v2");
  if (!CommandHistory::is_command_i_done(0)) detail::takePreMergeRecord(preMergePath, run);
  // A copy: the sums below stay out of the pre-merge record.
  Json records = get_natgw_infos(*run.ec2, run.vpc_id);

  const std::string mergePath = run.folder + "/" + MERGE;
  CommandHistory::init(mergePath, run.vpc_id, "v2");
  if (CommandHistory::is_command_i_done(0)) {
    MementoHistory::init(mergePath);
    auto last = MementoHistory::read_last();
    if (last && last->className() == lib::SaveStateMemento::kClassName) {
      _to_delete_natgws = last->restore();
      return;
    }
    logger.error("**Error** failed to restore state from " + mergePath + "/memento.json");
    throw ProcessExit{1};
  }

  lib::Common::logOperation("Idenitify AZ with multiple NATgws, reroute traffic to the first one");
  const AzIndices byAz = recordsByAz(records);
  if (records.size() < 2) {
    logger.error("**Error** requires at least two Natgws, only " + std::to_string(records.size()) + " is found");
    throw ProcessExit{1};
  }

  MementoHistory::init(mergePath);
  steps::StepGuard guard(kModule);
  Json redundant = Json::array();
  for (const auto& [az, indices] : byAz)
    if (indices.size() >= 2) mergeAzRecords(run, mergePath, az, indices, records, guard, redundant);

  Json descriptions = Json::array();
  for (const auto& [az, indices] : byAz) descriptions.push_back(mergedDescription(records[indices[0]]));
  const int spokes = steps::numberOfSpokes(run.settings, static_cast<int>(descriptions.size()));
  lib::plumetta::DetermineGwSizeCmd sizer(*run.ec2, *run.cw, spokes, descriptions);
  sizer.execute();
  lib::Common::logOperation("Store merged NATgw info " + mergePath + "/history.json");
  // The saved redundant list goes first: once command 0 marks the merge as
  // done, a later run finds the list it needs however this run ends.
  if (!newestIsSaveState()) MementoHistory::append(*lib::SaveStateCmd(redundant).save());
  CommandHistory::log_discover_natgw_cmd(*sizer.getNatGwInfo());
  if (!redundant.empty()) {
    logOperation("Redundant Natgw(s) in same AZ");
    for (const Json& r : redundant)
      logger.info("  " + core::textMember(r, "nat_gw_id") + " (" + core::textMember(r, "eip") + ") " +
                  core::textMember(r, "az"));
  }
  _to_delete_natgws = redundant;
}

}  // namespace corvane::commands::brisolde
