#pragma once
// The replacement loop of the modes that replace a VPC's NAT gateways by
// spoke gateways on their EIPs, one NAT gateway record at a time (ostrelun,
// trulbeck). One loop walks the records; a mode's step table names the steps
// of each record's command group, and so carries what the modes do
// differently.
//
//   [tests on]      baseline test                                 TestMemento
//   record 0        the table's `primary` steps, the first with the begin
//                   mark, then the spoke test
//   record i >= 1   the table's `ha` steps, the first with the begin mark,
//                   then the spoke test (only record 1 with hs_mode 1)
//   after the loop  resize of the primary to record 0's size      ResizeSpokeGatewayMemento
//                   (only without spoke_gw_size, when record 0's
//                   initial_size and size differ, and not after a stop by
//                   the command count: the next run still has records)
//
//   step                         ostrelun                 trulbeck
//   s1 snapshot (B)              SnapshotRTMemento        SnapshotRTOnlyMemento
//   routes to record 1's NAT     NatGwTrafficMemento      NatGwTrafficMemento (to its EIP)
//   NAT gateway removal          NatGwDeleteMemento       NatGwDeleteV2Memento
//   primary spoke gateway        HsSpokeCreateMemento     HsSpokeCreateMemento
//   s2 snapshot                  SnapshotRTMemento        SnapshotRTMemento
//   single-IP SNAT               SnatEnableMemento        SnatEnableMemento
//   record i: removal (B)        NatGwDeleteMemento       NatGwDeleteV2Memento
//   record i: HA spoke gateway   sized for its traffic    its stored size
//                                unless spoke_gw_size     (or its target's)
//                                is set; with the tag     no tag
//
//   baseline test takes          every record             records neither virtual
//                                                         nor with a target
//
// ostrelun uses every record as it is: its spoke gateway goes into the
// record's own subnet. trulbeck's steps place a record's spoke gateway in
// the subnet of its target (target_spoke) at the target's size when it has
// one, else in the record's own subnet. Every step stands behind the
// memento guard (steps::StepGuard), which skips the steps an earlier run
// recorded and checks that each one it skips is the step named here.
//
// Success: every step is recorded in memento.json (the records, the resize)
// or was recorded before, and the folder is uploaded.
// Failure of any step: the steps of the record in hand that memento.json
// holds (appended now or by an earlier run) are undone, newest first, and
// their records dropped; a completed record's steps, the baseline test and
// the steps of records before stay, as does a failure before the first
// record or in a group with no recorded step. Then the folder is uploaded
// and the process ends with status 1 (steps::guarded with
// steps::undoCurrentGroup). A stop (ProcessExit) passes on with nothing
// undone and nothing uploaded.
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/handler_steps.hpp"
#include "commands/natgw_discovery.hpp"
#include "commands/natgw_records.hpp"
#include "core/memento_base.hpp"

namespace corvane::commands::replacement {

using Json = nlohmann::ordered_json;
using steps::OptText;

// What the steps of a run share.
struct Context {
  const steps::HandlerRun& run;
  const Json& records;       // the refreshed NAT gateway records
  OptText tag;               // the spoke gateway tag, sent with every creation
  Json newSpoke = nullptr;   // SpokeInfo of the gateway created for the record in hand
};

// One step of a record's command group: the class of the memento it appends
// (what the guard checks a recorded step against) and the action, which runs
// only when the step is not recorded yet and gives the memento to append.
struct Step {
  const char* memento;
  std::unique_ptr<core::Memento> (*act)(Context& context, const Json& record);
  // For a step whose change a revert must find when a run stopped before
  // recording it (a NAT gateway deletion, a spoke gateway creation): that
  // change, found by reads only with the look-up a resumed run makes, as the
  // memento the step records; nullptr when it was not made. None for the
  // other steps.
  std::unique_ptr<core::Memento> (*takeUp)(Context& context, const Json& record) = nullptr;
};

struct StepTable {
  std::vector<Step> primary;  // record 0
  std::vector<Step> ha;       // every further record
  // Whether the baseline test takes the record's NAT gateway.
  bool (*baselineTakes)(const Json& record);
  // What the steps read of each stored record: checked whole
  // (checkStoredNatgws) before the run's first change.
  RecordShape records;
};

const StepTable& ostrelunSteps();
const StepTable& trulbeckSteps();

// Before the walk's first change: every route to the NAT gateways the walk
// deletes, and every blackhole default route, that the walk's single-IP SNAT
// would not carry stops the run (steps::refuseRoutesSnatCannotCarry: the
// ERROR lines, status 1). The walk deletes the NAT gateway of each record it
// takes (records 0 and 1 only with hs_mode 1; a virtual record has none).
// A walk that deletes nothing and turns no SNAT on asks nothing: --cmdcnt 0,
// or fewer than two records (record 0's steps need record 1).
void refuseUncarriedRoutes(const steps::HandlerRun& run, const Json& records);

// The same check on a first run's discovery, before its backup tags a table
// (DiscoverOptions::beforeBackupInOrder): `natgws` the EC2 descriptions
// kept, `inOrder` the records' order, asked for only when the walk takes
// some of them (hs_mode 1 with three or more). Fewer than two asks nothing:
// the run stops once they are recorded.
void refuseUncarriedRoutesBeforeDiscovery(const steps::HandlerRun& run, const Json& natgws,
                                          const steps::InOrder& inOrder);

// A revert's take-up (steps::Guard::takeUp) for `table`: the step after the
// ones memento.json holds, in the walk above over the records of command 0
// as stored (the baseline test counted when the history begins with it),
// when a run stopped between its change and its record. The spoke gateway
// name is read from the settings only when a creation is looked up.
std::vector<steps::Unrecorded> unrecordedSteps(const steps::HandlerRun& run, const StepTable& table);

// Walks `records` with `table` as stated above. `tag` is the spoke gateway
// tag (no value: none).
void run(const steps::HandlerRun& run, const Json& records, const StepTable& table, const OptText& tag);

}  // namespace corvane::commands::replacement
