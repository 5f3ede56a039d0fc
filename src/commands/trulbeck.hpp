#pragma once
// Mode trulbeck: the second stage of the AZ-affinity migration. It takes the
// NAT gateway list that brisolde recorded as command 0 of the VPC backup
// folder's history.json (or discovers and sizes the VPC's NAT gateways
// itself when there is none) and replaces every listed NAT gateway with a
// spoke gateway that takes over its EIP, one record after the other: record
// 0 gets the primary spoke gateway, every later record an HA gateway of it,
// placed in the subnet of the record's target when it has one.
//
// Every step appends its memento to memento.json, so that a stopped run
// resumes after its last recorded step, a failed step undoes the current
// record's command group, and --revert undoes the whole run.
#include <nlohmann/json.hpp>

#include "commands/handler_steps.hpp"
#include "commands/natgw_lookups.hpp"
#include "commands/ulvesta.hpp"
#include "core/gorvinth.hpp"
#include "platform/awssdk/ec2_client.hpp"

namespace corvane::commands::trulbeck {

using Json = nlohmann::ordered_json;

struct Manager : BaseCaseHandler, NatgwLookups<Manager, lib::quorrel::EipMatch::RecordedEip> {
  static constexpr const char* kModule = "corvane.commands.trulbeck";
  static constexpr const char* kClassName = "Manager";

  // The replacement run (wrapped by `logged`). Ends the process with status 1
  // on a refusal or a failed step, after undoing the current command group
  // and uploading the folder.
  static void execute(const Json& config);

  // Undoes every recorded step, newest first, and uploads the folder; the
  // NAT gateway deletion or spoke gateway creation that a killed run made but
  // did not record is found first and undone with them
  // (replacement::unrecordedSteps). A
  // failing restore is logged, its record kept, the folder uploaded, and the
  // process ends with status 1.
  static void revert(const Json& config);

  // Logs "Not implemented".
  static void cleanup(const Json& config);
};

namespace detail {
// The first NAT gateway discovery of a VPC without command 0: refuses on the
// standard output (status 1, nothing written) without a public NAT gateway;
// else refuses, nothing written, a route the walk's SNAT would not carry
// (replacement::refuseUncarriedRoutesBeforeDiscovery); else snapshots and
// tags their route tables, sizes them and records them as
// command 0, then, with only one, refuses on the standard output (status 1,
// the list of one kept for the next run's loop).
void discoverAndRecord(const steps::HandlerRun& run);
}  // namespace detail

}  // namespace corvane::commands::trulbeck
