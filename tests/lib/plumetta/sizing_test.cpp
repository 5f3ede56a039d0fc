// Gateway sizing: traffic from scripted CloudWatch replies, the traffic
// rules, the size choice and the sizing pipeline.
#include <gtest/gtest.h>

#include "core/Globals.hpp"
#include "fakes/controller/controller_test_support.hpp"
#include "fakes/recorded_query/recorded_query_caller.hpp"
#include "lib/plumetta.hpp"
#include "platform/awssdk/cloudwatch_client.hpp"
#include "platform/base/error.hpp"

namespace corvane::lib::plumetta {
namespace {

// One daily datapoint of a scripted reply; the day is written as month-day, such as "01-02", and
// the year is added when the reply or JSON is built.
struct Point {
  const char* day;  // "" for a datapoint without Timestamp
  double sum;
};

// Builds the XML body of a GetMetricStatistics reply with one member per point, in the given
// order. An empty list gives an empty Datapoints element, which stands for a NAT gateway without
// traffic.
std::string metricReply(const std::vector<Point>& points) {
  std::string body =
      "<GetMetricStatisticsResponse xmlns=\"http://monitoring.amazonaws.com/doc/2010-08-01/\">"
      "<GetMetricStatisticsResult><Label>m</Label><Datapoints>";
  for (const auto& p : points) {
    body += "<member>";
    // An empty day leaves the element out entirely; "01-01" becomes 2026-01-01T00:00:00Z.
    if (*p.day) body += std::string("<Timestamp>2026-") + p.day + "T00:00:00Z</Timestamp>";
    char sum[64];
    std::snprintf(sum, sizeof sum, "%.17g", p.sum);
    body += std::string("<Sum>") + sum + "</Sum><Unit>Bytes</Unit></member>";
  }
  return body + "</Datapoints></GetMetricStatisticsResult><ResponseMetadata><RequestId>r</RequestId>"
                "</ResponseMetadata></GetMetricStatisticsResponse>";
}

// Returns the first value sent under the name. The marker for a missing parameter keeps "not sent"
// distinct from "sent empty".
std::string param(const testing::RecordedCall& call, const std::string& name) {
  for (const auto& [k, v] : call.params)
    if (k == name) return v;
  return "<absent>";
}

// Makes a minimal record. The address list may be empty but has to be present, since the NatGwInfo
// constructor throws KeyError without it.
std::shared_ptr<NatGwInfo> info(const std::string& id, double bps = 0.0) {
  auto r = std::make_shared<NatGwInfo>(
      Json{{"NatGatewayId", id}, {"SubnetId", "subnet-" + id}, {"NatGatewayAddresses", Json::array()}});
  r->bps = bps;
  return r;
}

// Copies the rates out in list order, so one comparison checks both the values and the order of
// the records.
std::vector<double> bpsOf(const NatGwInfoList& list) {
  std::vector<double> out;
  for (const auto& r : list) out.push_back(r->bps.get<double>());
  return out;
}

// Fixture with a small size table and a scripted CloudWatch caller. Replies are handed out in the
// order they were queued, so a test has to queue them in the order in which the code will ask.
class Sizing : public fakes::ControllerTestBase, public ::testing::Test {
 protected:
  Sizing() {
    core::Globals::GATEWAY_SIZE_TABLE = {{"t3.small", 100.0}, {"t3.medium", 200.0}, {"c5.large", 500.0}};
  }
  // Queues the two replies of one NAT gateway: destination, then source.
  void traffic(const std::vector<Point>& dest, const std::vector<Point>& src) {
    caller_->answer(metricReply(dest));
    caller_->answer(metricReply(src));
  }
  std::shared_ptr<testing::RecordedQueryCaller> caller_ =
      std::make_shared<testing::RecordedQueryCaller>("cloudwatch");
  // Declared after caller_ because members are initialized in declaration order and this one is
  // built from it.
  aws::CloudWatchClient cw_{caller_};
};

// The rate is the busiest day's bytes of both directions, times 8, over 86400, rounded to two
// decimals: 123456789 bytes give 11431.184, logged as 11431.18.
TEST_F(Sizing, BusiestDayAsBitsPerSecondRoundedAndLogged) {
  const struct { double bytes; const char* line; } cases[] = {
      {864000000, "INFO:  nat-1 maximum bps 80000.0 in last 12 months"},
      {123456789, "INFO:  nat-1 maximum bps 11431.18 in last 12 months"},
      {1000, "INFO:  nat-1 maximum bps 0.09 in last 12 months"},
      {0, "INFO:  nat-1 maximum bps 0.0 in last 12 months"},
  };
  for (const auto& c : cases) {
    // Half the bytes go to each direction, so the expected rate comes out only if both are added.
    // The extra byte on 01-02 makes a second, quieter day; in the zero case it is the busiest one,
    // yet 8 / 86400 still rounds to 0.0.
    traffic({{"01-01", c.bytes / 2}}, {{"01-01", c.bytes / 2}, {"01-02", 1}});
    get_metric(cw_, "2025-12-22T03:04:05Z", "2026-12-17T03:04:05Z", 1, "nat-1");
    EXPECT_EQ(logs_->lines().back(), c.line);
  }
  // The caller keeps the calls of all four cases; the first two are the destination and source
  // requests of the first case.
  const auto& call = caller_->calls()[0];
  EXPECT_EQ(call.action, "GetMetricStatistics");
  EXPECT_EQ(param(call, "Namespace"), "AWS/NATGateway");
  EXPECT_EQ(param(call, "MetricName"), "BytesInFromDestination");
  EXPECT_EQ(param(caller_->calls()[1], "MetricName"), "BytesInFromSource");
  EXPECT_EQ(param(call, "Dimensions.member.1.Name"), "NatGatewayId");
  EXPECT_EQ(param(call, "Dimensions.member.1.Value"), "nat-1");
  EXPECT_EQ(param(call, "Period"), "86400");
  EXPECT_EQ(param(call, "Statistics.member.1"), "Sum");
  // No unit is sent, so the request does not filter datapoints by unit.
  EXPECT_EQ(param(call, "Unit"), "<absent>");
}

// Datapoints may arrive in any order, so the two lists are joined by timestamp and the largest
// daily sum wins. In the shuffled case, pairing by position would give at most 100 + 20 = 120
// instead of 150. In the one-sided case 01-01 sums to 25, so the 30 of 01-02 has to count although
// only one list has that day.
TEST(SumMetric, PairsByTimestampWhateverTheOrder) {
  const auto points = [](std::vector<std::pair<const char*, double>> ps) {
    Json list = Json::array();
    for (auto& [day, sum] : ps) {
      Json p = {{"Sum", sum}};
      // A point with an empty day gets no Timestamp key, which leads sumMetric to pair by
      // position.
      if (*day) p["Timestamp"] = std::string("2026-") + day + " 00:00:00+00:00";
      list.push_back(p);
    }
    return list;
  };
  // Shuffled: by position 10+1, 100+20, 5+50; by day the busiest is 01-02 with 150.
  EXPECT_EQ(sumMetric(points({{"01-01", 10}, {"01-02", 100}, {"01-03", 5}}),
                      points({{"01-03", 1}, {"01-01", 20}, {"01-02", 50}})),
            150.0);
  // A day only one metric reports counts with 0 for the other.
  EXPECT_EQ(sumMetric(points({{"01-01", 10}}), points({{"01-02", 30}, {"01-01", 15}})), 30.0);
  // Without timestamps: by position, the longer list's extra points unread.
  EXPECT_EQ(sumMetric(points({{"", 1}, {"", 2}, {"", 3}}), points({{"", 1}, {"", 1}, {"", 1}, {"", 90}, {"", 90}})),
            4.0);
  // No datapoints at all is a valid answer and means zero traffic, not an error.
  EXPECT_EQ(sumMetric(Json::array(), Json::array()), 0.0);
}

// The window ends at the current time and starts 360 days earlier, keeping the time of day; the
// literal times rely on the test clock standing at 2026-12-17T03:04:05Z.
TEST_F(Sizing, WindowIs360DaysInUtcFromTheClock) {
  traffic({}, {});
  // Starts with a rate of 7.0 to show that a measurement without datapoints overwrites the old
  // value with 0.0 instead of leaving it.
  NatGwInfoList list = {info("nat-1", 7.0)};
  init_bps(cw_, list);
  EXPECT_EQ(param(caller_->calls()[0], "StartTime"), "2025-12-22T03:04:05Z");
  EXPECT_EQ(param(caller_->calls()[0], "EndTime"), "2026-12-17T03:04:05Z");
  EXPECT_EQ(list[0]->bps, 0.0);
  EXPECT_EQ(logs_->lines().front(), "INFO:- Collect initial bps of NAT gateway(s)");
}

// A failed request ends the whole run at once. Results measured before it stay in their records:
// nat-1 has 86400 bytes on its busiest day, which is 8.0 bps.
TEST_F(Sizing, ACloudWatchFailureLogsTracesAndEndsWithStatus1) {
  traffic({{"01-01", 86400}}, {});
  caller_->answerError(403, "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code><Message>"
                            "not allowed</Message></Error><RequestId>r</RequestId></ErrorResponse>");
  caller_->answerError(403, "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code><Message>"
                            "not allowed</Message></Error><RequestId>r</RequestId></ErrorResponse>");
  NatGwInfoList list = {info("nat-1"), info("nat-2"), info("nat-3")};
  ::testing::internal::CaptureStderr();
  try {
    init_bps(cw_, list);
    FAIL() << "no exit";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(list[0]->bps, 8.0);
  // Two requests for nat-1 and the first one for nat-2, which fails.
  EXPECT_EQ(caller_->calls().size(), 3u);  // nat-3 never asked
  const std::string last = logs_->lines().back();
  EXPECT_EQ(last.rfind("ERROR:", 0), 0u) << last;
  EXPECT_NE(last.find("AccessDenied"), std::string::npos);
  // The error code has to appear on stderr as well as in the log line.
  EXPECT_NE(err.find("AccessDenied"), std::string::npos);
}

TEST(TrafficRules, FindLargestN) {
  std::vector<double> l = {3.0, 1.0, 2.0};
  // A count of 0 returns the whole list in its given order. This check must come first, because
  // the next call reorders l.
  EXPECT_EQ(find_largest_n_bps(l, 0), (std::vector<double>{3.0, 1.0, 2.0}));
  EXPECT_EQ(find_largest_n_bps(l, 2), (std::vector<double>{3.0, 2.0}));
  // The function sorts the caller's list itself, in descending order, so a caller that needs the
  // original order has to pass a copy.
  EXPECT_EQ(l, (std::vector<double>{3.0, 2.0, 1.0}));
  // A count beyond the list's length returns what there is.
  EXPECT_EQ(find_largest_n_bps(l, 5), (std::vector<double>{3.0, 2.0, 1.0}));
}

class Rules : public Sizing {};

// Fail-over adds to each rate the largest rate among the other gateways: for 100, 50, 20 that
// gives 100+50, 50+100 and 20+100. The second rule multiplies by 1.2 and rounds to two decimals,
// so 8.09 becomes 9.708 and then 9.71. A single gateway has no partner and keeps its rate under
// fail-over.
TEST_F(Rules, FailoverThenTwentyPercent) {
  const struct { std::vector<double> in, failover, twenty; } cases[] = {
      {{100, 50, 20}, {150, 150, 120}, {180, 180, 144}},
      {{1.18, 8.0, 0.09}, {9.18, 9.18, 8.09}, {11.02, 11.02, 9.71}},
      {{5, 5, 1}, {10, 10, 6}, {12, 12, 7.2}},
      {{30, 10}, {40, 40}, {48, 48}},
      {{0, 0}, {0, 0}, {0, 0}},
      {{7.5}, {7.5}, {9.0}},
  };
  for (const auto& c : cases) {
    NatGwInfoList list;
    for (std::size_t i = 0; i < c.in.size(); ++i) list.push_back(info("nat-" + std::to_string(i), c.in[i]));
    EXPECT_EQ(bpsOf(apply_failover_bps_rule(list)), c.failover);
    // Works on the rates that the fail-over rule has just written into the same records, so the
    // two calls cannot be swapped.
    EXPECT_EQ(bpsOf(apply_twenty_percent_bps_rule(list)), c.twenty);
  }
  NatGwInfoList one = {info("nat-x", 7.5)};
  // The old capture is destroyed before the new one is constructed; a plain assignment would build
  // the new one first and let the two overlap.
  logs_.reset();
  logs_ = std::make_unique<fakes::LogCapture>();
  apply_failover_bps_rule(one);
  apply_twenty_percent_bps_rule(one);
  // With one gateway the fail-over rule logs nothing, so the lines here come from the second rule:
  // 7.5 * 1.2 = 9.0.
  EXPECT_EQ(logs_->lines(), (std::vector<std::string>{"INFO:- Apply 20% rule", "INFO:  nat-x maximum bps 9.0"}));
}

// The first m gateways each take on the two largest rates found after position m. For 10 to 50
// with m = 2 these are 40 + 50, so 10 becomes 100 and 20 becomes 110, while the rest stay as they
// are. With one gateway after m, just its rate is added; with none, nothing changes.
TEST_F(Rules, TwoSpokeRule) {
  const struct { std::vector<double> in; std::size_t m; std::vector<double> out; } cases[] = {
      {{10, 20, 30, 40, 50}, 2, {100, 110, 30, 40, 50}},
      {{10, 20}, 2, {10, 20}},
      {{10, 20, 30}, 2, {40, 50, 30}},
      {{1, 2, 3, 4, 5, 6, 7}, 3, {14, 15, 16, 4, 5, 6, 7}},
  };
  for (const auto& c : cases) {
    NatGwInfoList list;
    for (std::size_t i = 0; i < c.in.size(); ++i) list.push_back(info("nat-" + std::to_string(i), c.in[i]));
    EXPECT_EQ(bpsOf(apply_two_spoke_bps_rule(list, c.m)), c.out);
  }
  NatGwInfoList two = {info("a", 1), info("b", 2)};
  // m has to lie between 1 and the number of gateways; m equal to that number is allowed, as the
  // second case above shows.
  EXPECT_THROW(apply_two_spoke_bps_rule(two, 0), ValueError);
  EXPECT_THROW(apply_two_spoke_bps_rule(two, 3), ValueError);
}

// The choice is the smallest size whose throughput is at least the rate, so exactly 100.0 still
// fits t3.small and 100.01 moves up. A rate above the table gets the largest size plus an alert
// and does not stop the run.
TEST_F(Sizing, SizeChoiceEqualWinsAboveTheTableAlertsAndAnEmptyTableStops) {
  EXPECT_EQ(getInstanceSize("nat-1", 100.0), "t3.small");
  EXPECT_EQ(getInstanceSize("nat-1", 100.01), "t3.medium");
  EXPECT_EQ(getInstanceSize("nat-1", 1234.56), "c5.large");
  EXPECT_EQ(logs_->lines(), (std::vector<std::string>{
                                "INFO:  use t3.small for nat-1 with 100.0 bps",
                                "INFO:  use t3.medium for nat-1 with 100.01 bps",
                                "INFO:  **Alert** nat-1 maximum bps 1234.56 exceeds largest VM c5.large guaranteed "
                                "throughput 500.00",
                                "INFO:  use c5.large for nat-1 with 1234.56 bps"}));
  // With no entry there is no largest size to fall back on, so the run ends with status 1 after an
  // error line.
  core::Globals::GATEWAY_SIZE_TABLE.clear();
  try {
    getInstanceSize("nat-1", 1.0);
    FAIL() << "no exit";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(logs_->lines().back(), "ERROR:  **Error** the gateway size table is empty");
}

TEST_F(Sizing, PipelineSortsStablySizesOnlyNumOfSpokeAndSizesThePrimaryForTheTotal) {
  // Measured: a 10, b 40, c 10 (bps = bytes * 8 / 86400). Fail-over: 50, 50, 50;
  // 20 %: 60, 60, 60 - all equal, so the order stays a, b, c.
  for (double bytes : {108000.0, 432000.0, 108000.0}) traffic({{"01-01", bytes}}, {});
  NatGwInfoList list = {info("a"), info("b"), info("c")};
  // The third record lies beyond the two to be sized, so its existing size must survive. Its rate
  // is still updated to 60.
  list[2]->plumetta = "kept";
  NatGwInfoList sorted = determine_gw_size(cw_, 2, list);
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0]->nat_gw_id, "a");
  EXPECT_EQ(sorted[1]->nat_gw_id, "b");
  EXPECT_EQ(sorted[2]->nat_gw_id, "c");
  EXPECT_EQ(bpsOf(sorted), (std::vector<double>{60, 60, 60}));
  EXPECT_EQ(sorted[0]->plumetta, "t3.small");
  EXPECT_EQ(sorted[2]->plumetta, "kept");
  // Sizes the first record for the sum of all three rates, 60 * 3 = 180, so it has to run after
  // the pipeline has set rates and order.
  add_initial_size_to_primary_gateway(sorted);
  EXPECT_EQ(sorted[0]->initial_gateway_size, "t3.medium");  // 180
  EXPECT_TRUE(sorted[1]->initial_gateway_size.is_null());
  EXPECT_EQ(logs_->lines().back(), "INFO:  use t3.medium for a with 180.0 bps");
}

// The byte counts measure as 100 and 200 bps. Fail-over makes both 300 and the 20 % rule 360. The
// total of 720 is above the table's 500, so the primary gets the largest size.
TEST_F(Sizing, TwoSpokeRatesOf100And200) {
  for (double bytes : {1080000.0, 2160000.0}) traffic({{"01-01", bytes}}, {});
  NatGwInfoList sorted = determine_gw_size(cw_, 2, {info("x"), info("y")});
  EXPECT_EQ(bpsOf(sorted), (std::vector<double>{360, 360}));
  add_initial_size_to_primary_gateway(sorted);
  EXPECT_EQ(logs_->lines().back(), "INFO:  use c5.large for x with 720.0 bps");
  EXPECT_EQ(sorted[0]->initial_gateway_size, "c5.large");
}

// A size already stored in the record wins over its traffic. Both records carry 150.0 bps, so the
// first would be t3.medium too if its stored size were ignored.
TEST_F(Sizing, AHaStepTakesTheRecordsSizeElseTheSizeForItsTraffic) {
  auto sized = info("a", 150.0);
  sized->plumetta = "given";
  EXPECT_EQ(spokeSizeOf(*sized), "given");
  EXPECT_EQ(spokeSizeOf(*info("b", 150.0)), "t3.medium");
}

}  // namespace
}  // namespace corvane::lib::plumetta
