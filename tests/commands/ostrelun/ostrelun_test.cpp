// Mode ostrelun in this process against moto and the controller stand-in:
// the steps a run records, the request order, partial rollback from each
// failure point, resume, revert and the stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "commands/handler_steps.hpp"
#include "commands/history.hpp"
#include "commands/ostrelun.hpp"
#include "core/Globals.hpp"
#include "core/gorvinth.hpp"
#include "ostrelun_fixture.hpp"
#include "platform/base/error.hpp"

namespace corvane::commands::ostrelun::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Classes = std::vector<std::string>;
using Marks = std::vector<std::size_t>;

const std::string T = "TestMemento", S = "SnapshotRTMemento", M = "NatGwTrafficMemento", D = "NatGwDeleteMemento",
                  C = "HsSpokeCreateMemento", N = "SnatEnableMemento", R = "ResizeSpokeGatewayMemento";

// Traffic that sizes record 0 "medium" and the primary "large": a resize
// follows the loop.
const std::vector<double> kThree = {600, 432000000, 432000000};

std::vector<std::string> valuesOf(const std::vector<Seen>& seen, const std::string& line, const std::string& field) {
  std::vector<std::string> out;
  for (const auto& s : seen) {
    if (s.line != line) continue;
    for (const auto& [name, value] : fakes::parseFormText(s.request.body))
      if (name == field) out.push_back(value);
  }
  return out;
}

TEST_F(OstrelunTest, ThreeNatGatewaysWithTestsRecordTwelveStepsAndHandEveryEipToASpokeGateway) {
  seed(kThree);
  ASSERT_EQ(run("execute", config()), 0);

  EXPECT_EQ(mementoClasses(), (Classes{T, S, M, D, C, S, N, D, C, D, C, R}));
  EXPECT_EQ(beginMarks(), (Marks{1, 7, 9}));
  EXPECT_TRUE(availableNatGateways().empty());
  // Each EIP now on the spoke gateway of its subnet.
  const std::vector<std::string> names = {"spoke", "spoke-hagw", "spoke-hagw-2"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto gw = controller_->gateway(names[i]);
    ASSERT_TRUE(gw) << names[i];
    EXPECT_EQ((*gw)["public_ip"], eips_[i]) << names[i];
    EXPECT_EQ((*gw)["gw_subnet_cidr"], cidrs_[i]) << names[i];
  }
  // Sizes from the traffic: the HA gateways at their record's size, the
  // primary created at the size for all traffic, then set to record 0's.
  EXPECT_EQ(valuesOf(recorder_->seen, "ctl create_multicloud_primary_gateway", "gw_size"), (Classes{"large"}));
  EXPECT_EQ(valuesOf(recorder_->seen, "ctl create_multicloud_ha_gateway", "gw_size"), (Classes{"large", "large"}));
  EXPECT_EQ((*controller_->gateway("spoke"))["vpc_size"], "medium");
  // The converted tag on every creation.
  EXPECT_EQ(valuesOf(recorder_->seen, "ctl create_multicloud_primary_gateway", "tag"), (Classes{"env:prod"}));
  EXPECT_EQ(valuesOf(recorder_->seen, "ctl create_multicloud_ha_gateway", "tag"), (Classes{"env:prod", "env:prod"}));
  // SNAT on the primary carries every private table's default route.
  const std::string primaryEni = (*controller_->gateway("spoke"))["aws_interface_id"];
  for (const auto& rtb : rtbs_) EXPECT_EQ(routes()[rtb]["0.0.0.0/0"], primaryEni) << rtb;
  EXPECT_EQ(routes()[publicRtb_]["0.0.0.0/0"], igw_);
  // The mirror matches the folder.
  EXPECT_EQ(s3Object("memento.json"), localFile("memento.json"));
  EXPECT_EQ(s3Object("history.json"), localFile("history.json"));
}

TEST_F(OstrelunTest, RecordZeroRequestsInOrderWithoutRepeatedLookups) {
  seed({600, 432000000});
  ASSERT_EQ(run("execute", config([](Json& c) { c["test"]["enable_test"] = false; })), 0);
  // From the s1 snapshot to SNAT: snapshot, move, route check, deletion and
  // its wait, look-up before the creation, creation, s2, SNAT.
  const auto all = requests();
  const auto first = std::find(all.begin(), all.end(), "ctl enable_snat");
  ASSERT_NE(first, all.end());
  std::vector<std::string> group;
  // The refresh's look-up ends the start-up: one DescribeNatGateways per subnet.
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i] == "cw GetMetricStatistics") start = i + 1 + 2;  // the two refresh look-ups
  for (std::size_t i = start; i < all.size(); ++i) {
    group.push_back(all[i]);
    if (all[i] == "ctl enable_snat") break;
  }
  EXPECT_EQ(group, (std::vector<std::string>{
                       "ec2 DescribeRouteTables", "ec2 DescribeRouteTables", "ec2 DescribeRouteTables",  // s1
                       // move: the snapshot's tables checked against the VPC's, then moved
                       "ec2 DescribeNatGateways", "ec2 DescribeRouteTables", "ec2 ReplaceRoute",
                       "ec2 DescribeRouteTables",                                                       // route check
                       "ec2 DescribeNatGateways", "ec2 DescribeNatGateways", "ec2 DeleteNatGateway",
                       "ec2 DescribeNatGateways",                                                       // deletion
                       "ctl list_vpcs_summary", "ctl create_multicloud_primary_gateway", "ctl list_vpcs_summary",
                       "ec2 DescribeRouteTables", "ec2 DescribeRouteTables", "ec2 DescribeRouteTables",  // s2
                       "ctl enable_snat"}));
}

// What a first run records, by configuration.
TEST_F(OstrelunTest, StepsRecordedByConfiguration) {
  struct Row {
    const char* name;
    std::vector<double> traffic;
    std::function<void(Json&)> edit;
    int cmdcnt;
    Classes classes;
    Marks marks;
    const char* terminateLine;  // nullptr: none logged
  };
  auto noTests = [](Json& c) { c["test"]["enable_test"] = false; };
  const std::vector<Row> rows = {
      {"tests off", kThree, noTests, -1, {S, M, D, C, S, N, D, C, D, C, R}, {0, 6, 8}, nullptr},
      {"enable_test 1", {600, 432000000}, [](Json& c) { c["test"]["enable_test"] = 1; }, -1,
       {T, S, M, D, C, S, N, D, C, R}, {1, 7}, nullptr},
      {"hs_mode 1 with four: records 0 and 1 only", {600, 432000000, 432000000, 432000000},
       [&](Json& c) { noTests(c); c["vpc"]["hs_mode"] = 1; }, -1, {S, M, D, C, S, N, D, C, R}, {0, 6}, nullptr},
      {"cmdcnt 0", kThree, nullptr, 0, {T}, {}, "- Terminate with command count 0"},
      {"cmdcnt 1: no resize after the stop", kThree, nullptr, 1, {T, S, M, D, C, S, N}, {1},
       "- Terminate with command count 1"},
      {"cmdcnt 2 with hs_mode 1: no stop", {600, 432000000, 432000000, 432000000},
       [&](Json& c) { noTests(c); c["vpc"]["hs_mode"] = 1; }, 2, {S, M, D, C, S, N, D, C, R}, {0, 6}, nullptr},
      {"fixed size: no resize", kThree, [&](Json& c) { noTests(c); c["vpc"]["spoke_gw_size"] = "c5.large"; }, -1,
       {S, M, D, C, S, N, D, C, D, C}, {0, 6, 8}, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    freshVpc();
    seed(row.traffic);
    newProcess();
    core::Globals::cmdcnt = row.cmdcnt;
    ASSERT_EQ(run("execute", config(row.edit), false), 0);
    EXPECT_EQ(mementoClasses(), row.classes);
    EXPECT_EQ(beginMarks(), row.marks);
    const auto lines = logLines();
    const bool terminated = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.rfind("- Terminate with command count", 0) == 0;
    });
    if (row.terminateLine) {
      EXPECT_THAT(lines, Contains(std::string(row.terminateLine)));
    } else {
      EXPECT_FALSE(terminated);
    }
    if (std::string(row.name).rfind("fixed size", 0) == 0) {
      for (const char* create : {"ctl create_multicloud_primary_gateway", "ctl create_multicloud_ha_gateway"})
        for (const auto& size : valuesOf(recorder_->seen, create, "gw_size")) EXPECT_EQ(size, "c5.large");
    }
  }
}

// Every record as it is, whatever another mode wrote into it: the baseline
// test takes each record's NAT gateway, in record order, and each spoke
// gateway goes into its own record's subnet at its own record's size. A
// target_spoke (here each record pointing at another one, whose subnet and
// sizes differ) is trulbeck's placement and plays no part here.
TEST_F(OstrelunTest, EveryRecordPlacesItsSpokeInItsOwnSubnetWhateverItsTarget) {
  seed(kThree);
  newProcess();
  core::Globals::cmdcnt = 0;
  ASSERT_EQ(run("execute", config([](Json& c) { c["test"]["enable_test"] = false; }), false), 0);
  Json stored = history();
  Json& records = stored[0]["natgws"];
  ASSERT_EQ(records.size(), 3u);
  const Json plain = records;
  records[0]["target_spoke"] = plain[1];
  records[1]["target_spoke"] = plain[0];
  records[2]["target_spoke"] = plain[0];
  std::ofstream(folder() + "/history.json", std::ios::trunc) << stored.dump(2) << "\n";

  newProcess();
  core::Globals::cmdcnt = -1;
  ASSERT_EQ(run("execute", config(), false), 0);
  EXPECT_EQ(mementoClasses(), (Classes{T, S, M, D, C, S, N, D, C, D, C, R}));
  const Json recorded = mementos();
  const Json& tested = recorded[0]["attributes"]["gateways"];
  ASSERT_EQ(tested.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(tested[i]["nat_gw_id"], plain[i]["nat_gw_id"]) << i;
  const std::vector<std::string> names = {"spoke", "spoke-hagw", "spoke-hagw-2"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto gw = controller_->gateway(names[i]);
    ASSERT_TRUE(gw) << names[i];
    EXPECT_EQ((*gw)["gw_subnet_cidr"], cidrs_[i]) << names[i];
    EXPECT_EQ((*gw)["public_ip"], eips_[i]) << names[i];
  }
  EXPECT_EQ(valuesOf(recorder_->seen, "ctl create_multicloud_primary_gateway", "gw_size"), (Classes{"large"}));
  EXPECT_EQ(valuesOf(recorder_->seen, "ctl create_multicloud_ha_gateway", "gw_size"), (Classes{"large", "large"}));
}

// A switch or a number given as text is compared, never converted: text
// "true" is no true (tests off), text "1" is no 1 (every record processed);
// a whole floating-point 1.0 is the number 1 (records 0 and 1 only).
TEST_F(OstrelunTest, SettingsGivenAsTextAreComparedNotConverted) {
  struct Row {
    const char* name;
    std::function<void(Json&)> edit;
    Classes recorded;
  };
  const Row rows[] = {
      {"enable_test as text", [](Json& c) { c["test"]["enable_test"] = "true"; },
       Classes{S, M, D, C, S, N, D, C, D, C, R}},
      {"hs_mode as text", [](Json& c) { c["vpc"]["hs_mode"] = "1"; }, Classes{T, S, M, D, C, S, N, D, C, D, C, R}},
      {"hs_mode 1.0", [](Json& c) { c["vpc"]["hs_mode"] = 1.0; }, Classes{T, S, M, D, C, S, N, D, C, R}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    freshVpc();
    seed(kThree);
    newProcess();
    EXPECT_EQ(run("execute", config(row.edit)), 0);
    EXPECT_EQ(mementoClasses(), row.recorded);
  }
}

// A failure inside the loop undoes the current command group, newest
// first, uploads and ends with status 1; the older groups stay. A group
// whose first step failed has nothing recorded, so nothing is undone (a
// completed group is never taken back), and neither is anything for a
// failure after the records (the resize).
TEST_F(OstrelunTest, PartialRollbackFromEachFailurePoint) {
  struct Row {
    const char* name;
    std::string fault;  // request refused
    Recorder::Fault how;
    int skip;           // matching requests let through first
    std::string error;  // the ERROR line's text after "  **Error** "
    std::vector<std::string> restored;
    Classes left;
  };
  const std::vector<Row> rows = {
      // Record 0's first step: the baseline test's memento stays.
      {"s1 snapshot refused", "ec2 DescribeRouteTables", Recorder::Fault::Refuse, 4, "UnauthorizedOperation",
       {}, {T}},
      // A route neither ReplaceRoute nor CreateRoute moved stops the run
      // there: the move is not recorded, so only the snapshot is undone.
      {"traffic move refused", "ec2 ReplaceRoute", Recorder::Fault::Refuse, 0, "was not moved to",
       {"SnapshotRTCmd"}, {T}},
      {"primary's test fails", "", Recorder::Fault::Refuse, 0, "EC2 test failure",
       {"SnatCmd", "SnapshotRTCmd", "HsSpokeCmd", "NatGwCmd", "NatGwTrafficCmd", "SnapshotRTCmd"}, {T}},
      {"record 0 deletion refused", "ec2 DeleteNatGateway", Recorder::Fault::Refuse, 0, "UnauthorizedOperation",
       {"NatGwTrafficCmd", "SnapshotRTCmd"}, {T}},
      {"primary refused", "ctl create_multicloud_primary_gateway", Recorder::Fault::Refuse, 0, "",
       {"NatGwCmd", "NatGwTrafficCmd", "SnapshotRTCmd"}, {T}},
      // Record 1's first step: record 0's completed group stays.
      {"record 1 deletion refused", "ec2 DeleteNatGateway", Recorder::Fault::Refuse, 1, "UnauthorizedOperation",
       {}, {T, S, M, D, C, S, N}},
      {"record 2 HA refused", "ctl create_multicloud_ha_gateway", Recorder::Fault::Refuse, 1, "", {"NatGwCmd"},
       {T, S, M, D, C, S, N, D, C}},
      {"resize answered with a page", "ctl get_gateway_info", Recorder::Fault::Garbage, 0, "",
       {}, {T, S, M, D, C, S, N, D, C, D, C}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    freshVpc();
    seed(kThree);
    newProcess();
    if (!row.fault.empty()) recorder_->add(row.fault, row.how, row.skip);
    if (row.fault.empty()) std::ofstream(base_ + "/test-in.json") << R"({"result": false})";
    ASSERT_EQ(run("execute", config(), false), 1);
    fs::remove(base_ + "/test-in.json");
    const auto lines = logLines();
    const auto error = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.rfind("  **Error** ", 0) == 0; });
    ASSERT_NE(error, lines.end());
    if (!row.error.empty()) {
      EXPECT_THAT(*error, HasSubstr(row.error));
    }
    EXPECT_EQ(restoreTrail(), row.restored);
    EXPECT_EQ(mementoClasses(), row.left);
    EXPECT_EQ(s3Object("memento.json"), localFile("memento.json"));
  }
}

// A run killed after record 0's deletion resumes with the primary spoke
// gateway: nothing recorded is done again.
TEST_F(OstrelunTest, ResumeFromFourStoredStartsWithThePrimary) {
  seed(kThree);
  recorder_->add("ctl create_multicloud_primary_gateway", Recorder::Fault::ExitBefore);
  ASSERT_EQ(run("execute", config()), 137);
  EXPECT_EQ(mementoClasses(), (Classes{T, S, M, D}));
  EXPECT_EQ(s3Object("memento.json"), std::nullopt);  // killed: nothing uploaded

  ASSERT_EQ(run("execute", config()), 0);
  const auto changes = changingRequests();
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.front(), "ctl create_multicloud_primary_gateway");
  EXPECT_EQ(std::count(changes.begin(), changes.end(), "ec2 DeleteNatGateway"), 2);  // records 1 and 2
  EXPECT_EQ(std::count(changes.begin(), changes.end(), "ec2 ReplaceRoute"), 0);
  EXPECT_EQ(mementoClasses(), (Classes{T, S, M, D, C, S, N, D, C, D, C, R}));
  EXPECT_EQ(beginMarks(), (Marks{1, 7, 9}));
  EXPECT_TRUE(availableNatGateways().empty());
  EXPECT_EQ(controller_->gatewayNames().size(), 3u);
}

// Killed after the controller made the primary but before its memento: the
// re-run finds the gateway and records it instead of asking again.
TEST_F(OstrelunTest, KilledBetweenCreationAndMementoRecordsTheListedGateway) {
  seed({600, 432000000});
  const Json cfg = config([](Json& c) { c["test"]["enable_test"] = false; });
  recorder_->add("ctl create_multicloud_primary_gateway", Recorder::Fault::ExitAfter);
  ASSERT_EQ(run("execute", cfg), 137);
  EXPECT_EQ(mementoClasses(), (Classes{S, M, D}));
  ASSERT_TRUE(controller_->gateway("spoke"));

  ASSERT_EQ(run("execute", cfg), 0);
  EXPECT_THAT(requests(), Not(Contains("ctl create_multicloud_primary_gateway")));
  EXPECT_THAT(logLines(), Contains("  spoke gateway spoke already in 10.60.1.0/24"));
  EXPECT_EQ(mementoClasses(), (Classes{S, M, D, C, S, N, D, C, R}));
  EXPECT_EQ(mementos()[3]["attributes"]["spoke_info"]["gw_name"], "spoke");
  EXPECT_EQ((*controller_->gateway("spoke"))["public_ip"], eips_[0]);
}

// The stored steps no longer line up with this run's (tests switched on
// between runs): the run stops before it changes anything.
TEST_F(OstrelunTest, ChangedConfigurationStopsBeforeAnyChange) {
  seed(kThree);
  recorder_->add("ec2 DeleteNatGateway", Recorder::Fault::ExitBefore);
  ASSERT_EQ(run("execute", config([](Json& c) { c["test"]["enable_test"] = false; })), 137);
  ASSERT_EQ(mementoClasses(), (Classes{S, M}));

  EXPECT_EQ(run("execute", config()), 1);
  EXPECT_THAT(logLines(), Contains("  **Error** memento history does not match this run (position 0: expected "
                                   "TestMemento, found SnapshotRTMemento)"));
  EXPECT_EQ(changingRequests(), std::vector<std::string>{});
  EXPECT_EQ(mementoClasses(), (Classes{S, M}));
  EXPECT_EQ(availableNatGateways().size(), 3u);
}

// --cmdcnt 1 records no resize where record 1's deletion belongs; the full
// run after it ends as an uninterrupted one.
TEST_F(OstrelunTest, CommandCountThenFullRunEndsAsAnUninterruptedRun) {
  seed(kThree);
  newProcess();
  core::Globals::cmdcnt = 1;
  ASSERT_EQ(run("execute", config(), false), 0);
  EXPECT_EQ(mementoClasses(), (Classes{T, S, M, D, C, S, N}));
  EXPECT_EQ(availableNatGateways().size(), 2u);

  ASSERT_EQ(run("execute", config()), 0);
  EXPECT_EQ(mementoClasses(), (Classes{T, S, M, D, C, S, N, D, C, D, C, R}));
  EXPECT_EQ(beginMarks(), (Marks{1, 7, 9}));
  EXPECT_TRUE(availableNatGateways().empty());
  EXPECT_EQ((*controller_->gateway("spoke"))["vpc_size"], "medium");
}

// A route that SNAT does not take (not a default route) still leads to
// record 1's NAT gateway: it is not deleted; record 0's completed group
// stays.
TEST_F(OstrelunTest, RouteLeftOnANatGatewayStopsItsDeletion) {
  seed(kThree);
  ec2_->createRoute({{"RouteTableId", rtbs_[2]}, {"DestinationCidrBlock", "192.168.0.0/16"}, {"NatGatewayId", nats_[1]}});
  EXPECT_EQ(run("execute", config()), 1);
  EXPECT_THAT(logLines(), Contains("  **Error** NAT gateway " + nats_[1] + " still carries routes in " + rtbs_[2]));
  EXPECT_EQ(mementoClasses(), (Classes{T, S, M, D, C, S, N}));
  const Json available = availableNatGateways();
  EXPECT_EQ(available.size(), 2u);
  EXPECT_EQ(routes()[rtbs_[2]]["192.168.0.0/16"], nats_[1]);
  EXPECT_EQ(controller_->gatewayNames().size(), 1u);
}

TEST_F(OstrelunTest, UnsetOrEmptyPasswordStopsBeforeTheController) {
  seed({600, 432000000});
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value) {
      ::setenv("CORVANE_TEST_CONTROLLER_PASSWORD", value, 1);
    } else {
      ::unsetenv("CORVANE_TEST_CONTROLLER_PASSWORD");
    }
    for (const char* op : {"execute", "revert"}) {
      SCOPED_TRACE(std::string(op) + (value ? " empty" : " unset"));
      fs::remove(base_ + "/log/corvane.log");
      controller_->clearRequests();
      EXPECT_EQ(run(op, config()), 1);
      EXPECT_THAT(logLines(), Contains("**Error** environment variable CORVANE_TEST_CONTROLLER_PASSWORD is not set"));
      EXPECT_TRUE(controller_->requests().empty());
    }
  }
}

// A restore that fails during the partial rollback keeps its record: the
// next --revert undoes it.
TEST_F(OstrelunTest, FailedRestoreKeepsItsRecordForTheRevert) {
  seed({600, 432000000});
  const Json cfg = config([](Json& c) { c["test"]["enable_test"] = false; });
  recorder_->add("ctl create_multicloud_primary_gateway", Recorder::Fault::Refuse);
  recorder_->add("ec2 CreateNatGateway", Recorder::Fault::Refuse);
  ASSERT_EQ(run("execute", cfg), 1);
  int errors = 0;
  for (const auto& line : logLines()) errors += line.rfind("  **Error** ", 0) == 0;
  EXPECT_EQ(errors, 2);
  EXPECT_EQ(mementoClasses(), (Classes{S, M, D}));
  EXPECT_EQ(s3Object("memento.json"), localFile("memento.json"));

  ASSERT_EQ(run("revert", cfg), 0);
  EXPECT_EQ(mementoClasses(), Classes{});
  const Json available = availableNatGateways();
  ASSERT_EQ(available.size(), 2u);
  std::map<std::string, std::string> natBySubnet;
  for (const Json& n : available) natBySubnet[n["SubnetId"]] = n["NatGatewayId"];
  EXPECT_EQ(routes()[rtbs_[0]]["0.0.0.0/0"], natBySubnet[subnets_[0]]);
}

// --revert after a full and after a partial run: every private table's
// default route on a NAT gateway of its own subnet, every EIP on a NAT
// gateway, no gateway on the controller, memento.json [] here and in S3,
// history.json kept.
TEST_F(OstrelunTest, RevertAfterFullAndPartialRunsRestoresTheVpc) {
  for (int cmdcnt : {-1, 1}) {
    SCOPED_TRACE(cmdcnt);
    freshVpc();
    seed(kThree);
    newProcess();
    core::Globals::cmdcnt = cmdcnt;
    ASSERT_EQ(run("execute", config(), false), 0);
    const auto historyBefore = localFile("history.json");

    ASSERT_EQ(run("revert", config()), 0);
    const Json available = availableNatGateways();
    ASSERT_EQ(available.size(), 3u);
    std::map<std::string, std::string> natBySubnet;
    for (const Json& n : available) natBySubnet[n["SubnetId"]] = n["NatGatewayId"];
    const auto now = routes();
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(now.at(rtbs_[i]).at("0.0.0.0/0"), natBySubnet[subnets_[i]]) << rtbs_[i];
      EXPECT_EQ(now.at(rtbs_[i]).size(), 1u);
    }
    for (const auto& holder : eipHolders()) EXPECT_EQ(holder.rfind("nat-", 0), 0u) << holder;
    EXPECT_TRUE(controller_->gatewayNames().empty());
    EXPECT_EQ(mementos(), Json::array());
    EXPECT_EQ(s3Object("memento.json"), localFile("memento.json"));
    EXPECT_EQ(localFile("history.json"), historyBefore);
    // Begin marks do not stop it: the baseline test's memento goes too.
    EXPECT_THAT(logLines(), Contains("- Baseline test of 3 NAT gateways: nothing to undo"));
  }
}

TEST_F(OstrelunTest, FewerThanTwoNatGatewaysStopAfterRecordingTheDiscovery) {
  struct Row {
    std::vector<double> traffic;
    std::string line;
  };
  for (const Row& row : {Row{{}, "**Error** cleanup has been done, rollback is not allowed!\n"},
                         Row{{600}, "**Error** ostrelun requires two Natgw, only 1 is found\n"}}) {
    SCOPED_TRACE(row.line);
    freshVpc();
    seed(row.traffic);
    const std::size_t before = out_->text().size();
    EXPECT_EQ(run("execute", config()), 1);
    EXPECT_EQ(out_->text().substr(before), row.line);
    const Json recorded = history();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]["natgws"].size(), row.traffic.size());
    EXPECT_EQ(s3Object("history.json"), std::nullopt);
    EXPECT_THAT(requests(), Not(Contains("s3 PUT")));
  }
  // A later run takes the one stored record and fails inside the loop
  // where record 1 is needed: the s1 snapshot is undone, the baseline test
  // (no begin mark) stays.
  EXPECT_EQ(run("execute", config()), 1);
  EXPECT_THAT(logLines(), Contains("  **Error** NAT gateway record 1 is missing: the command history holds 1 record"));
  EXPECT_EQ(mementoClasses(), Classes{T});
  EXPECT_EQ(availableNatGateways().size(), 1u);
}

TEST_F(OstrelunTest, SpokeGatewayTags) {
  // The conversion, as the creations send it.
  const std::vector<std::pair<Json, std::optional<std::string>>> rows = {
      {"env,prod,team,red", "env:prod,team:red"}, {",,env,prod", "env:prod"}, {"env, prod", "env: prod"},
      {"env,,team,red", "env:,team:red"},         {"env:prod,team", "env:prod,team"},
      {"", std::nullopt},                         {nullptr, std::nullopt}};
  for (const auto& [tag, expected] : rows) {
    SCOPED_TRACE(tag.dump());
    const core::gorvinth ca(config([&](Json& c) { c["vpc"]["spoke_gw_tag"] = tag; }));
    EXPECT_EQ(steps::readRunSettings(ca, steps::kSpokeTag, kLoggerName).spoke_gw_tag, expected);
  }
  // An odd list and a missing key stop the run before any request (the
  // controller's account included).
  seed({600, 432000000});
  for (const char* odd : {"env,prod,team", "env,prod,", ",,,"}) {
    SCOPED_TRACE(odd);
    fs::remove(base_ + "/log/corvane.log");
    EXPECT_EQ(run("execute", config([&](Json& c) { c["vpc"]["spoke_gw_tag"] = odd; })), 1);
    EXPECT_THAT(logLines(), Contains("spoke_gw_tag: " + std::string(odd) + " mismatched"));
    EXPECT_EQ(requests(), std::vector<std::string>{});
  }
  EXPECT_EQ(run("execute", config([](Json& c) { c["vpc"].erase("spoke_gw_tag"); })), 1);
  EXPECT_THAT(requests(), Not(Contains("ec2 DescribeNatGateways")));
  EXPECT_EQ(history(), Json::array());
}

TEST_F(OstrelunTest, DryRunChangesNothingAndWritesOnlyTheLog) {
  seed(kThree);
  const auto before = routes();
  newProcess();
  core::Globals::dry_run = true;
  EXPECT_EQ(run("execute", config(), false), 0);
  EXPECT_EQ(changingRequests(), std::vector<std::string>{});
  EXPECT_EQ(routes(), before);
  EXPECT_EQ(availableNatGateways().size(), 3u);
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder()))
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), folder()).string());
  EXPECT_EQ(files, std::vector<std::string>{"corvane.log"});
}

TEST_F(OstrelunTest, CleanupOnlyLogs) {
  EXPECT_EQ(run("cleanup", config()), 0);
  EXPECT_EQ(requests(), std::vector<std::string>{});
  EXPECT_THAT(logLines(), Contains("Not implemented"));
}

// Two records of one subnet keep their own NAT gateways when the records
// are refreshed; one whose NAT gateway is gone takes none that another
// record holds.
TEST_F(OstrelunTest, RefreshKeepsTwoNatGatewaysOfOneSubnetApart) {
  seed({600, 432000000});
  const std::string alloc = ec2_->allocateAddress({{"Domain", "vpc"}})["AllocationId"];
  const std::string second =
      ec2_->createNatGateway({{"SubnetId", subnets_[0]}, {"AllocationId", alloc}})["NatGateway"]["NatGatewayId"];
  // A run with --cmdcnt 0 records the three NAT gateways and changes nothing.
  newProcess();
  core::Globals::cmdcnt = 0;
  ASSERT_EQ(run("execute", config([](Json& c) { c["test"]["enable_test"] = false; }), false), 0);
  newProcess();
  const core::gorvinth ca(config());
  CommandHistory::init(folder(), vpc_, "v2");
  Json& records = CommandHistory::get_discovered_natgws();
  ASSERT_EQ(records.size(), 3u);
  std::map<std::string, std::string> before;
  for (const Json& r : records) before[r["nat_gw_id"]] = r["subnet_id"];

  Manager::get_natgw_infos(*ec2_, ca);
  std::set<std::string> ids;
  for (const Json& r : records) {
    ids.insert(r["nat_gw_id"].get<std::string>());
    EXPECT_TRUE(r.contains("private_ip"));
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_TRUE(ids.count(second));

  // The look-up by subnet gives the whole description, or no value.
  const auto found = Manager::get_natgw_id_by_subnet(*ec2_, subnets_[1], vpc_);
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["NatGatewayId"], nats_[1]);
  EXPECT_EQ((*found)["SubnetId"], subnets_[1]);
  const std::string empty = call("CreateSubnet", {{"VpcId", vpc_}, {"CidrBlock", "10.60.9.0/24"}}, "subnetId");
  EXPECT_FALSE(Manager::get_natgw_id_by_subnet(*ec2_, empty, vpc_));
  EXPECT_THAT(logLines(), Contains("  No Natgw found in " + vpc_ + "::" + empty));
}

// A failed undo ends the revert (status 1) and keeps its record, and the
// mirror gets what is left; the next --revert finishes.
TEST_F(OstrelunTest, RevertStopsAtAFailedUndoAndKeepsItsRecord) {
  seed({600, 432000000});
  const Json cfg = config([](Json& c) { c["test"]["enable_test"] = false; });
  ASSERT_EQ(run("execute", cfg), 0);
  const Json full = mementos();
  recorder_->add("ec2 CreateNatGateway", Recorder::Fault::Refuse);
  EXPECT_EQ(run("revert", cfg), 1);
  // Resize and record 1's HA gateway undone; record 1's deletion kept.
  EXPECT_EQ(mementoClasses(), (Classes{S, M, D, C, S, N, D}));
  // Uploaded: a later revert that downloads does not undo again what this
  // one undid.
  EXPECT_NE(mementos(), full);
  EXPECT_EQ(Json::parse(s3Object("memento.json").value_or("null")), mementos());
  ASSERT_EQ(run("revert", cfg), 0);
  EXPECT_EQ(mementos(), Json::array());
  EXPECT_EQ(availableNatGateways().size(), 2u);
}

}  // namespace
}  // namespace corvane::commands::ostrelun::testing
