/*
 * Turns CloudWatch byte counts into gateway sizes. DetermineGwSizeCmd::execute builds the records
 * and hands them to determine_gw_size, which measures each one, adds the fail-over share, then the
 * 20% headroom, and sorts by the result. Each step overwrites bps in records that the lists share
 * through pointers, so the order of the steps decides the figures. getInstanceSize then turns a
 * bps into a size name. A failed metric request or an empty size table ends the process through
 * ProcessExit.
 */
#include "lib/plumetta.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "lib/haverlock.hpp"
#include "platform/awssdk/cloudwatch_client.hpp"
#include "platform/base/clock.hpp"
#include "platform/log/trace.hpp"
#include "platform/text/number_text.hpp"

namespace corvane::lib::plumetta {
namespace {

log::Logger& sizingLog() { return log::getLogger(kLoggerName); }

constexpr int kWindowDays = 360;

// The rules and the sort read bps through here, since the field is JSON: null counts as no
// traffic, and text or another kind raises instead of being sized as 0.
double bpsOf(const NatGwInfo& info) {
  if (info.bps.is_number()) return info.bps.get<double>();
  if (info.bps.is_null()) return 0.0;
  throw TypeError("bps of " + info.nat_gw_id + " is " + core::kindOf(info.bps) + ", not a number");
}

double sumOf(const Json& datapoint) {
  const Json& sum = core::member(datapoint, "Sum");
  if (!sum.is_number()) throw TypeError("Sum is " + core::kindOf(sum) + ", not a number");
  return sum.get<double>();
}

const Json& datapointsOf(const Json& reply) {
  const Json& points = core::listMember(reply, "Datapoints");
  return points;
}

Json metricRequest(const std::string& metric, const std::string& natGwId, const std::string& start,
                   const std::string& end, long long period) {
  return Json{{"Namespace", "AWS/NATGateway"},
              {"MetricName", metric},
              {"Dimensions", Json::array({Json{{"Name", "NatGatewayId"}, {"Value", natGwId}}})},
              {"StartTime", start},
              {"EndTime", end},
              {"Period", period},
              {"Statistics", Json::array({"Sum"})}};
}

void logBps(const NatGwInfo& info) {
  sizingLog().info("  " + info.nat_gw_id + " maximum bps " + text::floatText(bpsOf(info)));
}

}  // namespace

void init_bps(aws::CloudWatchClient& cw_client, NatGwInfoList& natGwInfos) {
  sizingLog().info("- Collect initial bps of NAT gateway(s)");
  const auto startTime = clock().now() - std::chrono::hours(24 * kWindowDays);
  const std::string start = aws::CloudWatchClient::timeParam(startTime);
  for (auto& info : natGwInfos)
    info->bps = get_metric(cw_client, start, aws::CloudWatchClient::timeParam(clock().now()), 1, info->nat_gw_id);
}

double get_metric(aws::CloudWatchClient& cw_client, const std::string& start_time,
                  const std::string& end_time, int day, const std::string& natGwId) {
  // day is widened before the multiplication, so a large value does not overflow int. It must be
  // at least 1, because the rate is divided by this period.
  const long long period = static_cast<long long>(day) * 24 * 60 * 60;
  Json responseDest, responseSrc;
  try {
    responseDest = cw_client.getMetricStatistics(
        metricRequest("BytesInFromDestination", natGwId, start_time, end_time, period));
    responseSrc = cw_client.getMetricStatistics(
        metricRequest("BytesInFromSource", natGwId, start_time, end_time, period));
  } catch (const std::exception& e) {
    sizingLog().error(e.what());
    log::writeTrace(e);
    throw ProcessExit{1};
  }
  const double max = sumMetric(datapointsOf(responseSrc), datapointsOf(responseDest));
  // For example, a busiest day of 10,800,000,000 bytes gives 86,400,000,000 bits over 86,400
  // seconds, or 1,000,000 bps.
  const double bitPerSec = text::roundHalfEven2(8 * max / static_cast<double>(period));
  sizingLog().info("  " + natGwId + " maximum bps " + text::floatText(bitPerSec) + " in last 12 months");
  return bitPerSec;
}

double sumMetric(const Json& srcs, const Json& dsts) {
  // One datapoint without a timestamp sends both lists to pairing by position. An empty list
  // passes, so traffic that only one metric reports still counts.
  auto timed = [](const Json& list) {
    for (const Json& p : list)
      if (!core::findMember(p, "Timestamp")) return false;
    return true;
  };
  double max = 0.0;
  if (timed(srcs) && timed(dsts)) {
    // Periods in time order; each period's two sums, a missing one 0.
    std::map<std::string, double> totals;
    // Sources of 100 on day 1 and 300 on day 2 with destinations of 400 on day 1 and 50 on day 2
    // total 500 and 350, so 500 wins, whatever the order within either list.
    for (const Json* list : {&srcs, &dsts})
      for (const Json& p : *list) totals[core::member(p, "Timestamp").dump()] += sumOf(p);
    for (const auto& [when, sum] : totals)
      if (sum > max) max = sum;
    return max;
  }
  const std::size_t pairs = std::min(srcs.size(), dsts.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    const double sum = sumOf(srcs[i]) + sumOf(dsts[i]);
    if (sum > max) max = sum;
  }
  return max;
}

std::vector<double> find_largest_n_bps(std::vector<double>& bps_list, std::size_t n) {
  // Zero means the whole list rather than none of it, so a caller that wants nothing for zero has
  // to test for it first.
  if (n == 0) return bps_list;
  std::stable_sort(bps_list.begin(), bps_list.end(), std::greater<double>());
  return std::vector<double>(bps_list.begin(), bps_list.begin() + std::min(n, bps_list.size()));
}

NatGwInfoList& apply_failover_bps_rule(NatGwInfoList& natGwInfos) {
  if (natGwInfos.size() < 2) return natGwInfos;
  sizingLog().info("- Add failover bps");
  std::vector<double> bps_list;
  for (const auto& info : natGwInfos) bps_list.push_back(bpsOf(*info));
  const std::vector<double> max2 = find_largest_n_bps(bps_list, 2);
  for (auto& info : natGwInfos) {
    const double bps = bpsOf(*info);
    // With 100, 300 and 200 the records become 400, 500 and 500. If two share the largest value,
    // both top figures are equal and each gets the other's. The exact comparison works because the
    // list holds copies of these same numbers, taken before any record changed.
    info->bps = text::roundHalfEven2(bps + (bps == max2[0] ? max2[1] : max2[0]));
    logBps(*info);
  }
  return natGwInfos;
}

NatGwInfoList& apply_twenty_percent_bps_rule(NatGwInfoList& natGwInfos) {
  sizingLog().info("- Apply 20% rule");
  for (auto& info : natGwInfos) {
    info->bps = text::roundHalfEven2(bpsOf(*info) * 1.2);
    logBps(*info);
  }
  return natGwInfos;
}

NatGwInfoList& apply_two_spoke_bps_rule(NatGwInfoList& natGwInfos, std::size_t m) {
  if (m < 1 || m > natGwInfos.size())
    throw ValueError("the two-spoke rule needs between 1 and " + std::to_string(natGwInfos.size()) +
                     " leading records, not " + std::to_string(m));
  std::vector<double> distribute_bps_list;
  for (std::size_t i = m; i < natGwInfos.size(); ++i) distribute_bps_list.push_back(bpsOf(*natGwInfos[i]));
  // Rounds up without floating point. With m = 2 and values 10, 20, 50, 30, 40, three are left to
  // distribute, n is 2, and the first two records each gain 50 + 40, ending at 100 and 110.
  const std::size_t n = (distribute_bps_list.size() + m - 1) / m;
  double sum_bps = 0.0;
  if (n > 0)
    for (double v : find_largest_n_bps(distribute_bps_list, n)) sum_bps += v;
  for (std::size_t i = 0; i < m; ++i) natGwInfos[i]->bps = bpsOf(*natGwInfos[i]) + sum_bps;
  return natGwInfos;
}

std::string getInstanceSize(const std::string& nat_gw_id, double bps) {
  log::Logger& logger = sizingLog();
  const core::GatewaySizeTable& table = core::Globals::GATEWAY_SIZE_TABLE;
  if (table.empty()) {
    logger.error("  **Error** the gateway size table is empty");
    throw ProcessExit{1};
  }
  const core::GatewaySize* chosen = nullptr;
  // Takes the first fit in table order, so the smallest suitable size is found only while the
  // table runs from low to high throughput. The fallback to the last entry relies on that too.
  for (const auto& entry : table)
    if (entry.second >= bps) {
      chosen = &entry;
      break;
    }
  if (!chosen) {
    chosen = &table.back();
    logger.info("  **Alert** " + nat_gw_id + " maximum bps " + text::floatText(bps) + " exceeds largest VM " +
                chosen->first + " guaranteed throughput " + text::fixed2(chosen->second));
  }
  logger.info("  use " + chosen->first + " for " + nat_gw_id + " with " + text::floatText(bps) + " bps");
  return chosen->first;
}

NatGwInfoList determine_gw_size(aws::CloudWatchClient& cw_client, int num_of_spoke, NatGwInfoList natGwInfos) {
  init_bps(cw_client, natGwInfos);
  apply_failover_bps_rule(natGwInfos);
  apply_twenty_percent_bps_rule(natGwInfos);
  // Copies pointers, not records: a size set through sorted shows in natGwInfos and in the
  // caller's list as well.
  NatGwInfoList sorted = natGwInfos;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return bpsOf(*a) < bpsOf(*b); });
  sizingLog().info("- Assign instance size");
  // Negative counts become 0 before the cast, which would otherwise turn -1 into a huge number and
  // size every record.
  const std::size_t count = std::min(sorted.size(), static_cast<std::size_t>(std::max(num_of_spoke, 0)));
  for (std::size_t i = 0; i < count; ++i) sorted[i]->plumetta = getInstanceSize(sorted[i]->nat_gw_id, bpsOf(*sorted[i]));
  return sorted;
}

void add_initial_size_to_primary_gateway(NatGwInfoList& natGwInfos) {
  // When execute calls this, the figures already include fail-over and headroom, and the first
  // record is the least busy one, since the list arrives sorted.
  double sum = 0.0;
  for (const auto& info : natGwInfos) sum += bpsOf(*info);
  sizingLog().info("- Assign initial instance size for Primary spoke");
  if (natGwInfos.empty()) return;
  natGwInfos[0]->initial_gateway_size = getInstanceSize(natGwInfos[0]->nat_gw_id, sum);
}

std::string spokeSizeOf(const NatGwInfo& info) {
  if (info.plumetta.is_string()) return info.plumetta.get<std::string>();
  // determine_gw_size sets plumetta on the first num_of_spoke records only; one left without it is
  // sized again on each call, with getInstanceSize's log lines each time.
  return getInstanceSize(info.nat_gw_id, bpsOf(info));
}

Json getSubnetWithSpokeGw(const std::string& CID, const std::string& controller_api_url,
                          const std::vector<std::string>& gw_names) {
  quorrel::SpokeSubnetLookupStyle style{kLoggerName, log::ERROR, ""};
  return quorrel::getSubnetWithSpokeGw(CID, controller_api_url, gw_names, style);
}

void DetermineGwSizeCmd::execute() {
  Common::logOperation("DetermineGwSizeCmd");
  log::Logger& logger = sizingLog();
  logger.info("- Gateway size and throughput table:");
  for (const auto& [size, throughput] : core::Globals::GATEWAY_SIZE_TABLE)
    logger.info("  " + size + "\t" + text::floatText(throughput));
  NatGwInfoList infos = quorrel::extract_natgw_infos(ec2_client, nat_gws);
  auto sized = std::make_shared<NatGwInfoList>(determine_gw_size(cw_client, num_of_spoke, std::move(infos)));
  add_initial_size_to_primary_gateway(*sized);
  // Set last, so a failure while sizing leaves the previous value, or none, in place.
  natGwInfos = std::move(sized);
}

}  // namespace corvane::lib::plumetta
