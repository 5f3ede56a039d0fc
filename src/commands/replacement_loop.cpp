// The replacement loop and the steps of its two tables (see the header).
#include "commands/replacement_loop.hpp"

#include <string>
#include <utility>
#include <vector>

#include "commands/history.hpp"
#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "core/rollback_exception.hpp"
#include "lib/kettlewyn_cmd.hpp"
#include "lib/quorrel_cmd.hpp"
#include "lib/spoke_cmd.hpp"
#include "lib/tester.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"

namespace corvane::commands::replacement {

namespace {

using Made = std::unique_ptr<core::Memento>;

// --- Records --------------------------------------------------------------------

// The record at `index`, with a message that says which NAT gateway record
// the stored discovery lacks.
const Json& recordAt(const Json& records, std::size_t index) {
  const std::size_t size = records.is_array() ? records.size() : 0;
  if (index >= size) {
    throw IndexError("NAT gateway record " + std::to_string(index) + " is missing: the command history holds " +
                     std::to_string(size) + (size == 1 ? " record" : " records"));
  }
  return records[index];
}

bool isVirtual(const Json& record) {
  const Json* id = core::findMember(record, "nat_gw_id");
  return id && id->is_string() && id->get<std::string>().rfind(core::Globals::VIRTUAL_NATGW, 0) == 0;
}

// trulbeck: the record whose subnet and size a spoke gateway for `record`
// takes: its target's when it has one, else its own.
const Json& placementOf(const Json& record) {
  const Json* target = core::findMember(record, "target_spoke");
  return (target && !target->is_null()) ? *target : record;
}

const std::string& spokeName(const Context& c) {
  if (!c.run.settings.spoke_gw_name) throw KeyError("spoke_gw_name");
  return *c.run.settings.spoke_gw_name;
}

// --- Steps of the tables ------------------------------------------------------------

template <class Snapshot>
Made snapshot(const Context& c, const char* tag) {
  const steps::RunSettings& s = c.run.settings;
  Snapshot cmd(*c.run.ec2, c.run.folder, s.vpc_id, c.records, s.s3BucketValue(), tag,
               "v2");
  return cmd.execute();
}

Made snapshotS1(Context& c, const Json&) { return snapshot<lib::kettlewyn::SnapshotRTCmd>(c, "s1"); }

// The s1 snapshot whose undo only removes it (trulbeck).
Made snapshotOnlyS1(Context& c, const Json&) { return snapshot<lib::kettlewyn::SnapshotRTOnlyCmd>(c, "s1"); }

Made snapshotS2(Context& c, const Json&) { return snapshot<lib::kettlewyn::SnapshotRTCmd>(c, "s2"); }

// Record 0's routes to record 1's NAT gateway, found by its subnet.
Made moveTraffic(Context& c, const Json& r0) {
  const std::string target = core::textMember(recordAt(c.records, 1), "subnet_id");
  lib::kettlewyn::NatGwTrafficCmd cmd(*c.run.ec2, core::textMember(r0, "nat_gw_id"),
                                      core::textMember(r0, "subnet_id"), c.run.settings.vpc_id, c.run.folder, "s1");
  return cmd.moveTraffic(target);
}

// The same, to the NAT gateway of record 1's subnet that holds its EIP.
Made moveTrafficToEip(Context& c, const Json& r0) {
  const Json& r1 = recordAt(c.records, 1);
  lib::kettlewyn::NatGwTrafficCmdV2 cmd(*c.run.ec2, core::textMember(r0, "nat_gw_id"),
                                        core::textMember(r0, "subnet_id"), c.run.settings.vpc_id, c.run.folder,
                                        "s1");
  return cmd.moveTraffic(core::textMember(r1, "subnet_id"), core::textMember(r1, "eip"));
}

// A NAT gateway that routes still lead to is not deleted (check_routes): the
// run stops through the failure path instead of leaving those routes black
// holes. A virtual record has no NAT gateway for a route to lead to.
Made removeNatgw(Context& c, const Json& record) {
  lib::quorrel::NatGwCmd cmd(*c.run.ec2, c.run.settings.vpc_id, c.run.folder, "v2");
  cmd.check_routes = true;
  return cmd.delete_(record);
}

Made removeNatgwV2(Context& c, const Json& record) {
  lib::quorrel::NatGwCmdV2 cmd(*c.run.ec2, c.run.settings.vpc_id, c.run.folder, "v2");
  cmd.check_routes = true;
  return cmd.delete_(record);
}

// A spoke gateway on the record's EIP in the subnet of `placement` (the
// record itself, or trulbeck's target), unless an interrupted run already
// made it; keeps its SpokeInfo for the spoke test.
Made createSpoke(Context& c, const Json& record, const Json& placement, bool primary, const OptText& size) {
  const steps::RunSettings& s = c.run.settings;
  lib::spoke::HsSpokeCmd cmd(s.aws_account_name, s.spoke_gw_name, s.spoke_gw_size, s.vpc_id, s.region, primary);
  auto memento = lib::spoke::createSpokeOnce(cmd, core::textMember(placement, "subnet_cidr"),
                                             core::nullableText(record, "eip"), size, std::nullopt, c.tag,
                                             MementoHistory::history(), c.run.loggerName);
  c.newSpoke = memento->getSpokeInfo();
  return memento;
}

// The primary in record 0's own subnet at its initial size (ostrelun).
Made createPrimary(Context& c, const Json& r0) {
  return createSpoke(c, r0, r0, true, core::nullableText(r0, "initial_size"));
}

// The primary in its placement's subnet at the placement's initial size
// (trulbeck).
Made createPrimaryPlaced(Context& c, const Json& r0) {
  const Json& placement = placementOf(r0);
  return createSpoke(c, r0, placement, true, core::nullableText(placement, "initial_size"));
}

// An HA gateway in the record's own subnet of the size sized for the
// record's traffic (which logs the choice when the sizing did not serve the
// record), or of spoke_gw_size (ostrelun).
Made createHaSized(Context& c, const Json& record) {
  const OptText size = c.run.settings.spoke_gw_size ? OptText() : steps::spokeSizeOfRecord(record);
  return createSpoke(c, record, record, false, size);
}

// An HA gateway in its placement's subnet of the size stored with its
// placement (trulbeck).
Made createHaStored(Context& c, const Json& record) {
  const Json& placement = placementOf(record);
  return createSpoke(c, record, placement, false, core::nullableText(placement, "size"));
}

Made enableSnat(Context& c, const Json&) { return lib::spoke::SnatCmd(spokeName(c)).enable(); }

// --- What a stopped run changed but did not record -----------------------------------

Made deletedUnrecorded(Context& c, const Json& record) {
  return lib::quorrel::unrecordedDeletion(*c.run.ec2, c.run.vpc_id, c.run.folder, "v2", record, false);
}

Made deletedUnrecordedV2(Context& c, const Json& record) {
  return lib::quorrel::unrecordedDeletion(*c.run.ec2, c.run.vpc_id, c.run.folder, "v2", record, true);
}

// The spoke gateway that createSpoke would have made for `record` in the
// subnet of `placement`, listed by the controller but held by no record.
Made createdUnrecorded(Context& c, const Json& record, const Json& placement, bool primary) {
  OptText name = c.run.settings.spoke_gw_name;
  // A revert reads the name only here, when a creation is looked up.
  if (!name) name = steps::readRunSettings(*c.run.ca, steps::kSpokeName, c.run.loggerName).spoke_gw_name;
  if (!name) throw KeyError("spoke_gw_name");
  auto listed = lib::spoke::findUnrecordedSpoke(*name, primary, core::textMember(placement, "subnet_cidr"),
                                                core::nullableText(record, "eip"), MementoHistory::history(),
                                                c.run.vpc_id, true);
  if (!listed) return nullptr;
  log::getLogger(c.run.loggerName)
      .info("  spoke gateway " + core::textMember(*listed, "gw_name") +
            " was made by a run that stopped before recording it; it is removed with the others");
  return std::make_unique<lib::spoke::HsSpokeCreateMemento>(std::move(*listed));
}

Made primaryUnrecorded(Context& c, const Json& r0) { return createdUnrecorded(c, r0, r0, true); }
Made primaryPlacedUnrecorded(Context& c, const Json& r0) { return createdUnrecorded(c, r0, placementOf(r0), true); }
Made haUnrecorded(Context& c, const Json& record) { return createdUnrecorded(c, record, record, false); }
Made haPlacedUnrecorded(Context& c, const Json& record) {
  return createdUnrecorded(c, record, placementOf(record), false);
}

// --- The loop ---------------------------------------------------------------------

// Whether the walk takes record `index`: with hs_mode 1 only records 0 and 1.
bool walkTakes(const steps::RunSettings& settings, std::size_t index) {
  return !(settings.hs_mode == 1 && index > 1);
}

// The records whose NAT gateways the baseline test takes: ostrelun every
// one; trulbeck those that are NAT gateways of their own (neither virtual
// nor paired with a target).
bool everyRecord(const Json&) { return true; }
bool ownNatgwRecord(const Json& record) { return !isVirtual(record) && &placementOf(record) == &record; }

// The baseline test's gateways, in record order.
std::vector<lib::tester::TestGatewayEntry> baselineGateways(const Json& records, const StepTable& table) {
  std::vector<lib::tester::TestGatewayEntry> out;
  for (const Json& record : records) {
    if (!table.baselineTakes(record)) continue;
    const std::string id = core::textMember(record, "nat_gw_id");
    out.push_back({id, id, core::textMember(record, "eip"), core::textMember(record, "private_ip"),
                   core::textMember(record, "subnet_id")});
  }
  return out;
}

class Loop {
 public:
  Loop(const steps::HandlerRun& run, const Json& records, const StepTable& table, const OptText& tag)
      : c_{run, records, tag}, table_(table), guard_(run.loggerName) {}

  // A failure undoes the current group only when memento.json holds a
  // record of it (StepGuard::groupStarted): a failure before a group's first
  // recorded step undoes nothing, so a completed group is never taken back.
  void run() {
    steps::guarded(c_.run, steps::undoing(steps::undoCurrentGroup(c_.run, guard_)), [&] { walk(); });
  }

 private:
  void walk() {
    if (c_.run.settings.testsOn) baselineTest();
    bool stoppedByCount = false;
    for (std::size_t i = 0; i < c_.records.size(); ++i) {
      if (!walkTakes(c_.run.settings, i)) continue;
      const int limit = core::Globals::cmdcnt;
      if (limit >= 0 && i >= static_cast<std::size_t>(limit)) {
        log::getLogger(c_.run.loggerName).info("- Terminate with command count " + std::to_string(limit));
        stoppedByCount = true;
        break;
      }
      guard_.beginGroup();
      c_.newSpoke = nullptr;
      group(i == 0 ? table_.primary : table_.ha, recordAt(c_.records, i));
      spokeTest();
    }
    guard_.beginGroup();
    // A run stopped by the command count leaves records unprocessed; the
    // resize then would stand where the next record's first step belongs,
    // and the run that finishes the records would take it for that step.
    if (!stoppedByCount) resize();
  }

  // The steps of one record; the first carries the begin mark of its group.
  void group(const std::vector<Step>& steps, const Json& record) {
    bool first = true;
    for (const Step& step : steps) {
      if (!guard_.done(step.memento)) MementoHistory::append(*step.act(c_, record), first);
      first = false;
    }
  }

  void baselineTest() {
    if (guard_.done(lib::tester::TestMemento::kClassName)) return;
    const steps::RunSettings& s = c_.run.settings;
    lib::tester::TestCmd cmd(s.input_test_config, s.output_test_config, baselineGateways(c_.records, table_));
    MementoHistory::append(*cmd.execute());
  }

  // Tests the spoke gateway this run created for the record, if any.
  void spokeTest() {
    if (!c_.run.settings.testsOn || c_.newSpoke.is_null()) return;
    const steps::RunSettings& s = c_.run.settings;
    lib::tester::Test::generate_test_config(s.input_test_config, s.output_test_config, c_.newSpoke);
    if (!lib::tester::Test::run_test()) throw core::TessaroRollbackException("EC2 test failure");
  }

  void resize() {
    if (c_.run.settings.spoke_gw_size) return;
    const Json& r0 = recordAt(c_.records, 0);
    if (core::member(r0, "size") == core::member(r0, "initial_size")) return;
    if (guard_.done(lib::spoke::ResizeSpokeGatewayMemento::kClassName)) return;
    lib::spoke::ResizeSpokeGatewayCmd cmd(spokeName(c_), core::textMember(r0, "initial_size"),
                                          core::textMember(r0, "size"));
    MementoHistory::append(*cmd.execute());
  }

  Context c_;
  const StepTable& table_;
  steps::StepGuard guard_;
};

// A walk of `count` records deletes a NAT gateway and turns SNAT on: not
// with --cmdcnt 0, nor with fewer than two records.
bool walkChanges(std::size_t count) { return core::Globals::cmdcnt != 0 && count >= 2; }

}  // namespace

void refuseUncarriedRoutes(const steps::HandlerRun& run, const Json& records) {
  if (!records.is_array() || !walkChanges(records.size())) return;
  std::vector<std::string> deleted;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!walkTakes(run.settings, i) || isVirtual(records[i])) continue;
    const Json* id = core::findMember(records[i], "nat_gw_id");
    if (id && id->is_string()) deleted.push_back(id->get<std::string>());
  }
  steps::refuseRoutesSnatCannotCarry(run, deleted);
}

void refuseUncarriedRoutesBeforeDiscovery(const steps::HandlerRun& run, const Json& natgws,
                                          const steps::InOrder& inOrder) {
  if (!walkChanges(natgws.size())) return;
  std::vector<std::string> deleted;
  if (walkTakes(run.settings, natgws.size() - 1)) {
    for (const Json& natgw : natgws) deleted.push_back(core::textMember(natgw, "NatGatewayId"));
  } else {
    // Which ones the walk takes is the sizing's order.
    const lib::quorrel::NatGwInfoList& infos = inOrder();
    for (std::size_t i = 0; i < infos.size() && walkTakes(run.settings, i); ++i)
      deleted.push_back(infos[i]->nat_gw_id);
  }
  steps::refuseRoutesSnatCannotCarry(run, deleted);
}

const StepTable& ostrelunSteps() {
  static const StepTable table{
      {{lib::kettlewyn::SnapshotRTMemento::kClassName, snapshotS1},
       {lib::kettlewyn::NatGwTrafficMemento::kClassName, moveTraffic},
       {lib::quorrel::NatGwDeleteMemento::kClassName, removeNatgw, deletedUnrecorded},
       {lib::spoke::HsSpokeCreateMemento::kClassName, createPrimary, primaryUnrecorded},
       {lib::kettlewyn::SnapshotRTMemento::kClassName, snapshotS2},
       {lib::spoke::SnatEnableMemento::kClassName, enableSnat}},
      {{lib::quorrel::NatGwDeleteMemento::kClassName, removeNatgw, deletedUnrecorded},
       {lib::spoke::HsSpokeCreateMemento::kClassName, createHaSized, haUnrecorded}},
      everyRecord,
      {{{"nat_gw_id", kText},
        {"subnet_id", kText},
        {"eip", kText | kNoValue},
        {"subnet_cidr", kText},
        {"size", kText | kNoValue},
        {"initial_size", kText | kNoValue},
        // An HA gateway without a stored size is sized from its traffic.
        {"bps", kNumber | kNoValue, "size", kText}},
       {}}};
  return table;
}

const StepTable& trulbeckSteps() {
  static const StepTable table{
      {{lib::kettlewyn::SnapshotRTOnlyMemento::kClassName, snapshotOnlyS1},
       {lib::kettlewyn::NatGwTrafficMemento::kClassName, moveTrafficToEip},
       {lib::quorrel::NatGwDeleteV2Memento::kClassName, removeNatgwV2, deletedUnrecordedV2},
       {lib::spoke::HsSpokeCreateMemento::kClassName, createPrimaryPlaced, primaryPlacedUnrecorded},
       {lib::kettlewyn::SnapshotRTMemento::kClassName, snapshotS2},
       {lib::spoke::SnatEnableMemento::kClassName, enableSnat}},
      {{lib::quorrel::NatGwDeleteV2Memento::kClassName, removeNatgwV2, deletedUnrecordedV2},
       {lib::spoke::HsSpokeCreateMemento::kClassName, createHaStored, haPlacedUnrecorded}},
      ownNatgwRecord,
      {{{"nat_gw_id", kText},
        {"subnet_id", kText},
        {"eip", kText | kNoValue},
        {"az", kText | kNoValue},
        {"size", kText | kNoValue},
        {"initial_size", kText | kNoValue},
        {"target_spoke", kNatgwRecord | kNoValue | kAbsent},
        // A record with a target places its spoke gateway in the target's subnet.
        {"subnet_cidr", kText, "target_spoke", kNatgwRecord}},
       {{"subnet_cidr", kText}, {"size", kText | kNoValue}, {"initial_size", kText | kNoValue}}}};
  return table;
}

std::vector<steps::Unrecorded> unrecordedSteps(const steps::HandlerRun& run, const StepTable& table) {
  const Json records = steps::storedNatgwRecords(MementoHistory::backup_dir());
  Context context{run, records, std::nullopt};
  std::vector<steps::PlannedStep> walk;
  const Json& history = MementoHistory::history();
  const Json* first = history.empty() ? nullptr : core::findMember(history[0], "classname");
  if (first && *first == Json(lib::tester::TestMemento::kClassName))
    walk.push_back({lib::tester::TestMemento::kClassName, false, {}});
  for (std::size_t i = 0; i < records.size() && walkTakes(run.settings, i); ++i) {
    bool begin = true;
    for (const Step& step : i == 0 ? table.primary : table.ha) {
      std::function<Made()> takeUp;
      if (step.takeUp) takeUp = [&context, &step, i] { return step.takeUp(context, context.records[i]); };
      walk.push_back({step.memento, begin, std::move(takeUp)});
      begin = false;
    }
  }
  return steps::takeUpNextStep(walk);
}

void run(const steps::HandlerRun& run, const Json& records, const StepTable& table, const OptText& tag) {
  Loop(run, records, table, tag).run();
}

}  // namespace corvane::commands::replacement
