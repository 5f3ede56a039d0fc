#pragma once
// Mode drommick: spoke gateways with new EIPs beside a VPC's NAT gateways.
//
// A run logs in, discovers the NAT gateways once (command 0 of history.json:
// route-table snapshot in rt/, sizes), checks that the account has an EIP
// for every spoke gateway still to deploy, deploys the primary spoke gateway
// in record 0's subnet and an HA gateway in each further record's subnet
// (records 0 and 1 only with hs_mode 1), each on a new EIP the controller
// allocates, enables single-IP SNAT on the primary and, with tests enabled,
// tests the spoke gateways. The NAT gateways stay; --cleanup deletes them.
//
// memento.json holds, in order: the primary (begin mark), the HA gateways,
// then SNAT (begin mark). A re-run skips what is recorded, position by
// position, and stops before any change when a stored record is not the
// step's class. A refused creation undoes the spoke gateways, a failed test
// undoes SNAT; undoing SNAT puts the discovery snapshot's routes back, since
// SNAT took the default routes.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/handler_steps.hpp"
#include "commands/natgw_lookups.hpp"
#include "commands/ulvesta.hpp"
#include "core/gorvinth.hpp"

namespace corvane::aws {
class Ec2Client;
}

namespace corvane::commands::drommick {

using Json = nlohmann::ordered_json;

struct Manager : BaseCaseHandler, NatgwLookups<Manager> {
  static constexpr const char* kModule = "corvane.commands.drommick";
  static constexpr const char* kClassName = "Manager";

  static void execute(const Json& config);
  // Undoes every recorded step, newest first, after checking that the VPC
  // still has a NAT gateway to carry its traffic.
  static void revert(const Json& config);
  // Deletes every available NAT gateway of the VPC.
  static void cleanup(const Json& config);

  // The EIPs this run needs: the spoke gateways its loop deploys (every
  // record, two at most with hs_mode 1, no more than a --cmdcnt limit of 0
  // or more) less those already recorded; never below 0.
  static int eipsNeeded(std::optional<long long> hsMode, int records, int cmdcnt, int deployed);

  // Undoes the newest command group (all groups with `all`). Right after
  // SNAT is undone, the routes of the discovery snapshot are put back: the
  // VPC's rt/, else the per-AZ merge's pre_merge/rt/.
  static void undoSteps(const steps::HandlerRun& run, bool all);

  // Points the routes of the discovery snapshot back at the NAT gateways
  // that now serve the recorded subnets. The snapshot is read and checked
  // whole first (checkSnapshotRoutes).
  static void restoreSnapshotRoutes(const steps::HandlerRun& run);

  // Reads and checks, changing nothing, what restoreSnapshotRoutes works
  // from: every file of the discovery snapshot (missing or unreadable, or
  // not the tables command 0 says it holds, or of a table outside the VPC:
  // it raises), and an available NAT gateway for the routes of every
  // recorded one. A discovery snapshot that was never taken (no command 0)
  // has nothing to check. Runs before SNAT is undone, which takes the
  // default routes these files put back.
  static void checkSnapshotRoutes(const steps::HandlerRun& run);
};

}  // namespace corvane::commands::drommick
