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
  // still has a NAT gateway to carry its traffic. A gateway that a killed
  // run made at the creation after the last record, and never recorded, is
  // found where a re-run would find it and recorded first, so that the
  // check before the first change and the undo both take it.
  static void revert(const Json& config);
  // Deletes every available NAT gateway of the VPC.
  static void cleanup(const Json& config);

  // The EIPs this run needs: the spoke gateways its loop deploys (every
  // record, two at most with hs_mode 1, no more than a --cmdcnt limit of 0
  // or more) less those already recorded; never below 0.
  static int eipsNeeded(std::optional<long long> hsMode, int records, int cmdcnt, int deployed);

  // Undoes the newest command group (all groups with `all`). SNAT's group
  // puts the routes of the discovery snapshot back (the VPC's rt/, else the
  // per-AZ merge's pre_merge/rt/) on the NAT gateways that now serve the
  // recorded subnets, right after SNAT goes off. The moves are planned
  // before: a recorded NAT gateway that nothing serves now, while one of
  // its snapshot routes is among `routes` (what the check before the first
  // change found to put back), raises with SNAT left on.
  static void undoSteps(const steps::HandlerRun& run, bool all,
                        const std::vector<lib::kettlewyn::RouteToPutBack>& routes);

  // The undo plan of the records from position `from` to the newest; when
  // SNAT's record is among them, also the discovery snapshot its undo puts
  // routes back from, with the places of the NAT gateways it names (a NAT
  // gateway the per-AZ merge folded into its AZ's kept one goes back to
  // that one). A command 0 that is not a NAT gateway list raises.
  static core::UndoPlan undoPlan(const steps::HandlerRun& run, std::size_t from);
};

}  // namespace corvane::commands::drommick
