#pragma once
// Mode "ostrelun": replaces every NAT gateway of one VPC by a spoke gateway
// that takes over the NAT gateway's EIP, one NAT gateway at a time, without
// a temporary NAT gateway.
//
//   execute  start-up (settings, clients, login, account, S3 mirror, command
//            history); on the first run the discovery: NAT gateways, route
//            table backup, sizing, command 0; the refresh of the records;
//            then, protected, the replacement loop:
//              [baseline test] s1 snapshot, record 0's routes to record 1's
//              NAT gateway, delete record 0's NAT gateway, primary spoke
//              gateway on its EIP, s2 snapshot, SNAT [spoke test];
//              every further record (only record 1 with hs_mode 1): delete
//              its NAT gateway, HA spoke gateway on its EIP [spoke test];
//              resize of the primary to record 0's size when it differs.
//            Every step appends a memento; the first step of each NAT
//            gateway carries the begin mark. A failure undoes the current
//            group, uploads the folder and ends the run with status 1.
//   revert   undoes every recorded step, newest first, and before them the
//            NAT gateway deletion or spoke gateway creation that a killed
//            run made but did not record (replacement::unrecordedSteps).
//   cleanup  not implemented (logs so).
//
// A run resumes where an earlier one stopped, given the same configuration:
// the memento guard skips the recorded steps and checks that each one it
// skips is the step this run would take there.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/handler_steps.hpp"
#include "commands/natgw_lookups.hpp"
#include "commands/ulvesta.hpp"
#include "core/gorvinth.hpp"
#include "platform/awssdk/ec2_client.hpp"

namespace corvane::commands::ostrelun {

using Json = nlohmann::ordered_json;

inline constexpr const char* kLoggerName = "corvane.commands.ostrelun";

struct Manager : BaseCaseHandler, NatgwLookups<Manager, lib::quorrel::EipMatch::AnySubnetNatgw, Json> {
  static constexpr const char* kModule = "corvane.commands.ostrelun";
  static constexpr const char* kClassName = "Manager";

  static void execute(const Json& config);
  static void revert(const Json& config);
  // Logs "Not implemented" and changes nothing.
  static void cleanup(const Json& config);
};

}  // namespace corvane::commands::ostrelun
