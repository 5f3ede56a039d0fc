#pragma once
// Gateway sizing: each NAT gateway's busiest day of traffic over the last
// 360 days from CloudWatch as an average rate in bits per second, the
// fail-over and 20 % headroom rules, and the choice of spoke gateway sizes
// from the gateway size table for the least busy NAT gateways. Logs on
// "corvane.lib.plumetta". Nothing here changes AWS, so a dry run sizes as
// any run does.
#include <memory>
#include <string>
#include <vector>

#include "core/abstract_command.hpp"
#include "lib/quorrel.hpp"

namespace corvane::aws {
class CloudWatchClient;
}

namespace corvane::lib::plumetta {

using Json = quorrel::Json;
using quorrel::NatGwInfo;
using quorrel::NatGwInfoList;

inline constexpr const char* kLoggerName = "corvane.lib.plumetta";

// --- Traffic -----------------------------------------------------------------

// "- Collect initial bps of NAT gateway(s)", then each record's bps from
// get_metric over the window from 360 days before now to now (UTC, from the
// process clock; the end read again for each NAT gateway).
void init_bps(aws::CloudWatchClient& cw_client, NatGwInfoList& natGwInfos);

// Sum per period of "BytesInFromDestination" and "BytesInFromSource" of the
// NAT gateway, the largest one as bits per second (8 * bytes / period),
// rounded half-even to two decimals; logged as "  <id> maximum bps <rate> in
// last 12 months". A failed CloudWatch request is logged at ERROR (its
// text), its trace written to the standard error stream, and the process
// ends with status 1 (ProcessExit).
double get_metric(aws::CloudWatchClient& cw_client, const std::string& start_time,
                  const std::string& end_time, int day, const std::string& natGwId);

// The largest sum of the two metrics' Sum in one period, 0.0 when there is
// none. Datapoints are paired by Timestamp, since CloudWatch returns them in
// no set order; a period that only one metric reports counts with 0 for the
// other. Datapoints without Timestamp are paired by position.
double sumMetric(const Json& srcs, const Json& dsts);

// --- Traffic rules -------------------------------------------------------------

// n == 0: bps_list itself, unchanged. Otherwise bps_list sorted in place,
// largest first, and a new list of its first n values.
std::vector<double> find_largest_n_bps(std::vector<double>& bps_list, std::size_t n);

// Every record gets the largest other record's bps added (the holder of the
// largest value gets the second largest), rounded to two decimals. Fewer
// than two records: nothing changes, nothing is logged.
NatGwInfoList& apply_failover_bps_rule(NatGwInfoList& natGwInfos);
// bps * 1.2, rounded to two decimals, for every record.
NatGwInfoList& apply_twenty_percent_bps_rule(NatGwInfoList& natGwInfos);
// Each of the first m records gets the sum of the ceil((count - m) / m)
// largest further values added; no rounding, no log. ValueError when m is
// not between 1 and the number of records.
NatGwInfoList& apply_two_spoke_bps_rule(NatGwInfoList& natGwInfos, std::size_t m = 2);

// --- Size choice ------------------------------------------------------------------

// The first entry of Globals::GATEWAY_SIZE_TABLE whose throughput is at least
// bps; above every entry the last one, after the "  **Alert** ..." line.
// Logs "  use <size> for <id> with <bps> bps". An empty table: ERROR
// "  **Error** the gateway size table is empty" and status 1.
std::string getInstanceSize(const std::string& nat_gw_id, double bps);

// Measures, applies the rules, sorts ascending by bps (stable) and sets
// plumetta on the first num_of_spoke records of the sorted list, which it
// returns. The given list keeps its order.
NatGwInfoList determine_gw_size(aws::CloudWatchClient& cw_client, int num_of_spoke,
                                NatGwInfoList natGwInfos);

// initial_gateway_size of the first record, sized for the sum of all bps.
void add_initial_size_to_primary_gateway(NatGwInfoList& natGwInfos);

// The size of the spoke gateway that serves a record: its plumetta when it
// has one, else the size for its bps.
std::string spokeSizeOf(const NatGwInfo& info);

// The subnets of named spoke gateways (see spoke::getSubnetWithSpokeGw), on
// this module's logger.
Json getSubnetWithSpokeGw(const std::string& CID, const std::string& controller_api_url,
                          const std::vector<std::string>& gw_names);

// --- The command ---------------------------------------------------------------------

class DetermineGwSizeCmd : public core::AbstractCommand {
 public:
  DetermineGwSizeCmd(aws::Ec2Client& ec2_client, aws::CloudWatchClient& cw_client, int num_of_spoke,
                     Json nat_gws)
      : ec2_client(ec2_client), cw_client(cw_client), num_of_spoke(num_of_spoke),
        nat_gws(std::move(nat_gws)) {}
  // Logs the banner and the size table, builds the records with
  // extract_natgw_infos, sizes them and gives the primary its initial size.
  void execute() override;
  void undo() override {}
  // No value (nullptr) before execute.
  const std::shared_ptr<NatGwInfoList>& getNatGwInfo() const { return natGwInfos; }

  aws::Ec2Client& ec2_client;
  aws::CloudWatchClient& cw_client;
  int num_of_spoke;
  Json nat_gws;
  std::shared_ptr<NatGwInfoList> natGwInfos;
};

}  // namespace corvane::lib::plumetta
