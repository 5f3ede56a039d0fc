#pragma once
// Mode garbisk: consolidates the NAT gateways of one VPC onto one of them,
// without the controller. The NAT gateway of the second stored record (the
// second least busy) is kept; the routes of every other NAT gateway (with
// hs_mode 1, of the least busy one only) move to it and that NAT gateway is
// deleted. Every step is recorded in memento.json, so a run resumes after the
// last recorded step and --revert re-creates the deleted NAT gateways and
// moves their routes back.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/natgw_lookups.hpp"
#include "commands/ulvesta.hpp"
#include "core/gorvinth.hpp"

namespace corvane::aws {
class Ec2Client;
}

namespace corvane::commands::garbisk {

using Json = nlohmann::ordered_json;

struct Manager : BaseCaseHandler, NatgwLookups<Manager> {
  static constexpr const char* kModule = "corvane.commands.garbisk";
  static constexpr const char* kClassName = "Manager";

  // The consolidation run. A failure after the memento history is loaded
  // is logged, restores nothing (the next run resumes), uploads the folder
  // and ends the process with status 1.
  static void execute(const Json& config);

  // Restores every recorded step, newest first, then uploads the folder.
  // A deletion that a killed run made but did not record (the NAT gateway
  // gone, its backup in nat/) is found first and restored with the others.
  static void revert(const Json& config);

  // Logs "Not implemented".
  static void cleanup(const Json& config);
};

}  // namespace corvane::commands::garbisk
