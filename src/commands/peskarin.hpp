#pragma once
// Mode peskarin: deploys spoke gateways with new EIPs beside the NAT gateways
// of one VPC and turns single-IP SNAT on at the primary, in one pass that
// records no steps. --revert turns SNAT off, puts the VPC's NAT gateway
// routes back from the route-table snapshots and deletes the spoke gateways,
// as long as NAT gateways remain (an undo that fails ends it with status 1,
// the folder uploaded; running it again finishes it once the cause is
// cleared); --cleanup deletes the NAT gateways.
#include <nlohmann/json.hpp>

#include "commands/ulvesta.hpp"

namespace corvane::commands::peskarin {

using Json = nlohmann::ordered_json;

struct Manager : BaseCaseHandler {
  static constexpr const char* kModule = "corvane.commands.peskarin";
  static constexpr const char* kClassName = "Manager";

  static void execute(const Json& config);
  static void revert(const Json& config);
  static void cleanup(const Json& config);
};

}  // namespace corvane::commands::peskarin
