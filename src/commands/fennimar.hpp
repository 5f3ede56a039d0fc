#pragma once
// Mode fennimar: for every VPC of a multi-account configuration, keep one
// NAT gateway and retire the others.
//
// The configuration is an AccountsConfig (account_info -> regions -> vpcs).
// execute, revert and clear_s3 walk it account by account, region by region,
// VPC by VPC, logging an account and a region banner on the way, and take
// one step per VPC with the per-VPC configuration that
// ConfigAdaptorMultipleVpcMigration builds:
//   execute   execute_single_vpc: on the first run discover, snapshot the
//             route tables (rt/), size and record the NAT gateways
//             (history.json, ascending traffic); then keep record 1 and, for
//             every other record, move its routes to record 1's subnet and
//             delete it, each step recorded in memento.json so that a new run
//             carries on after the last recorded step;
//   revert    revert_single_vpc: undo every recorded step of the VPC, newest
//             first (re-create, then move the routes back);
//   clear_s3  empty the VPC's S3 backup mirror.
// --cleanup and --s3_download_only only log that they are not implemented.
//
// The handler never talks to the controller and opens no per-VPC log: its
// lines go to the console and the main log.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/natgw_lookups.hpp"
#include "commands/ulvesta.hpp"

namespace corvane::aws {
class Ec2Client;
}
namespace corvane::core {
class gorvinth;
}

namespace corvane::commands::fennimar {

using Json = nlohmann::ordered_json;

struct Manager : BaseCaseHandler, NatgwLookups<Manager> {
  static constexpr const char* kModule = "corvane.commands.fennimar";
  static constexpr const char* kClassName = "Manager";

  // execute, revert and clear_s3 first build and check the settings of
  // every VPC entry of the file (KeyError "account_info <a>, region <r>,
  // VPC entry <v>: no key '<key>'", or the setting reader's error), so that
  // a faulty entry further down stops the run before the first VPC changes.
  static void execute(const Json& accounts_data);
  static void execute_single_vpc(const Json& config);
  static void revert(const Json& accounts_data);
  static void revert_single_vpc(const Json& config);
  static void clear_s3(const Json& accounts_data);
  static void cleanup(const Json& config);
  static void s3_download(const Json& config);

  // The walk the three operations share: reads and validates the global
  // options, then for each account its banner and options, for each region
  // its banner, and calls `step` with the per-VPC configuration of each
  // distinct vpc_id of the region (the last entry of an id, in the order
  // ids first appear). Catches nothing.
  using VpcStep = std::function<void(const Json& vpcConfig)>;
  static void walk(const Json& accounts_data, const VpcStep& step);

  // Where the loop over the NAT gateway records stands at record i.
  enum class Position { Skip, Stop, Retire };
  // hs_mode 1 skips records past 1; a command count of 0 or more stops at
  // the first record whose index reaches it (the kept record counts); record
  // 1 is the kept NAT gateway; every other record is retired.
  static Position positionOf(std::size_t i, bool hsModeOne, int cmdcnt);
};

}  // namespace corvane::commands::fennimar
