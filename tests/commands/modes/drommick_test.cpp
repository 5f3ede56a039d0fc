// Mode drommick run as corvane runs it: spoke gateways on new EIPs beside
// the NAT gateways, SNAT, the test; resume, rollbacks, revert and the stops.
#include "commands/drommick.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/modes/mode_fixture.hpp"
#include "core/Globals.hpp"
#include "core/gorvinth.hpp"

namespace corvane::commands::modes_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kHs = "HsSpokeCreateMemento";
const std::string kSnat = "SnatEnableMemento";

Json readJsonFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return nullptr;
  return Json::parse(in);
}

class DrommickRun : public ModeCommandLineRunTest {
 protected:
  void setUpVpc(int n, int hsMode = 0, bool tests = true) {
    std::vector<SeedNat> nats;
    for (int i = 0; i < n; ++i) nats.push_back({std::string(1, static_cast<char>('a' + i))});
    seed(nats);
    makeConfig("drommick", hsMode, tests);
  }
  std::string subnetCidrOf(const fakes::RecordedRequest& r) {
    return r.formValue("gw_subnet").value_or("?");
  }
  Json testOutput() { return readJsonFile((dir_ / "config.json").string()); }
  void verdict(bool pass) {
    writeFile((dir_ / "test.config").string(), pass ? "{\"result\": true}" : "{\"result\": false}");
  }
};

// Three NAT gateways, hs_mode 0: the primary in record 0's subnet without an
// EIP, two HA gateways, SNAT, the test on the three gateways; memento.json
// marks T, F, F, T. A second run deploys nothing and tests the stored ones.
TEST_F(DrommickRun, DeploysThreeGatewaysEnablesSnatTestsAndResumesWithoutChange) {
  setUpVpc(3);
  // The sizing sizes Globals::HS_LIMIT (2) records unless hs_mode is 2: a
  // fixed size covers the third.
  config_["vpc"]["spoke_gw_size"] = "t3.small";
  ASSERT_EQ(run(), 0) << console();
  const Json m = memento();
  EXPECT_THAT(classes(m), ElementsAre(kHs, kHs, kHs, kSnat));
  EXPECT_THAT(marks(m), ElementsAre(true, false, false, true));
  EXPECT_THAT(changingActions(),
              ElementsAre("create_multicloud_primary_gateway", "create_multicloud_ha_gateway",
                          "create_multicloud_ha_gateway", "enable_snat"));
  const auto primary = requestsOf("create_multicloud_primary_gateway").at(0);
  EXPECT_FALSE(primary.formValue("eip").has_value());
  EXPECT_EQ(primary.formValue("gw_name"), kSpoke);
  // Records are sized equally (no traffic), so they keep EC2's order.
  const Json records = history()[0]["natgws"];
  EXPECT_EQ(subnetCidrOf(primary), records[0]["subnet_cidr"]);
  const auto ha = requestsOf("create_multicloud_ha_gateway");
  EXPECT_EQ(subnetCidrOf(ha.at(0)), records[1]["subnet_cidr"]);
  EXPECT_EQ(subnetCidrOf(ha.at(1)), records[2]["subnet_cidr"]);
  EXPECT_FALSE(ha.at(0).formValue("eip").has_value());
  EXPECT_EQ(requestsOf("enable_snat").at(0).formValue("gateway_name"), kSpoke);
  // The test got the three gateways in record order.
  const Json tested = testOutput();
  ASSERT_TRUE(tested.is_array()) << tested;
  ASSERT_EQ(tested.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(tested[i], m[i]["attributes"]["spoke_info"]);
  // The spoke gateways stand beside the NAT gateways, which keep their EIPs.
  EXPECT_EQ(controller_->gatewayNames().size(), 3u);

  std::filesystem::remove(dir_ / "config.json");
  ASSERT_EQ(run(), 0) << console();
  EXPECT_THAT(changingActions(), ElementsAre());
  EXPECT_EQ(memento(), m);
  EXPECT_EQ(testOutput(), tested);
}

// Without a fixed size the sizing serves only HS_LIMIT (2) of three records;
// the third gateway takes the size for its own traffic instead of stopping
// the run.
TEST_F(DrommickRun, RecordTheSizingDidNotServeGetsTheSizeForItsTraffic) {
  setUpVpc(3, 0, false);
  ASSERT_EQ(run(), 0) << console();
  EXPECT_TRUE(history()[0]["natgws"][2]["size"].is_null());
  const auto ha = requestsOf("create_multicloud_ha_gateway");
  ASSERT_EQ(ha.size(), 2u);
  EXPECT_EQ(ha.at(1).formValue("gw_size"), core::Globals::GATEWAY_SIZE_TABLE.front().first);
  EXPECT_EQ(controller_->gatewayNames().size(), 3u);
}

// hs_mode 1 with four NAT gateways: records 0 and 1 only, SNAT third.
TEST_F(DrommickRun, HsModeOneDeploysTwoOfFour) {
  setUpVpc(4, 1, false);
  ASSERT_EQ(run(), 0) << console();
  EXPECT_THAT(classes(memento()), ElementsAre(kHs, kHs, kSnat));
  EXPECT_THAT(changingActions(), ElementsAre("create_multicloud_primary_gateway",
                                             "create_multicloud_ha_gateway", "enable_snat"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.json"));
}

// A creation of the third gateway that the controller refuses undoes the second, then the
// primary; memento.json is empty; status 1. Here the first two come from a
// run stopped by --cmdcnt 2, which leaves SNAT and the test alone.
TEST_F(DrommickRun, CountStopLeavesSnatThenRefusedCreationUndoesTheGroup) {
  setUpVpc(3, 2);
  ASSERT_EQ(run({"--cmdcnt", "2"}), 0) << records();
  EXPECT_THAT(console(), HasSubstr("- Terminate with command count 2"));
  EXPECT_THAT(classes(memento()), ElementsAre(kHs, kHs));
  EXPECT_THAT(changingActions(),
              ElementsAre("create_multicloud_primary_gateway", "create_multicloud_ha_gateway"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.json"));
  const std::string ha1 = memento()[1]["attributes"]["spoke_info"]["gw_name"];

  // A refusal with results: the gateway is then looked for and not found.
  // (One without results fails in the library before that: the second
  // failure clause, which undoes nothing.)
  controller_->answerNext(200, "application/json",
                          R"({"return": false, "reason": "no capacity", "results": "no capacity"})",
                          1, "create_multicloud_ha_gateway");
  EXPECT_EQ(run(), 1) << console();
  const auto deletes = requestsOf("delete_multicloud_gateway");
  ASSERT_EQ(deletes.size(), 2u) << console();
  EXPECT_EQ(deletes[0].formValue("gw_name"), ha1);
  EXPECT_EQ(deletes[1].formValue("gw_name"), kSpoke);
  EXPECT_EQ(memento(), Json::array());
  EXPECT_THAT(actions(), Not(::testing::Contains("enable_snat")));
  EXPECT_TRUE(controller_->gatewayNames().empty());

  // The next run deploys from record 0 again, without discovering.
  ASSERT_EQ(run(), 0) << console();
  EXPECT_THAT(marks(memento()), ElementsAre(true, false, false, true));
}

// A failed test undoes SNAT only and puts the default routes back on the NAT
// gateways (SNAT had taken them); the spoke gateways stay.
TEST_F(DrommickRun, FailedTestUndoesSnatAndBringsTheRoutesBack) {
  setUpVpc(2);
  const auto before = defaultRoutes();
  verdict(false);
  EXPECT_EQ(run(), 1) << console();
  // The rollback path logs nothing of its own: no error line, no trace.
  EXPECT_THAT(console(), Not(HasSubstr("EC2 test failure")));
  EXPECT_THAT(changingActions(),
              ElementsAre("create_multicloud_primary_gateway", "create_multicloud_ha_gateway",
                          "enable_snat", "disable_snat"));
  EXPECT_THAT(classes(memento()), ElementsAre(kHs, kHs));
  EXPECT_EQ(defaultRoutes(), before);

  verdict(true);
  ASSERT_EQ(run(), 0) << console();
  EXPECT_THAT(changingActions(), ElementsAre("enable_snat"));
  EXPECT_THAT(classes(memento()), ElementsAre(kHs, kHs, kSnat));
}

// A record of another class where a step's record belongs (here SNAT stored
// at a spoke gateway's position, as runs before the count-stop mend left it)
// stops the run before any change.
TEST_F(DrommickRun, StoredRecordOfAnotherClassStopsBeforeAnyChange) {
  setUpVpc(2, 0, false);
  ASSERT_EQ(run({"--cmdcnt", "1"}), 0) << console();
  Json m = memento();
  m.push_back(
      {{"classname", kSnat}, {"attributes", {{"spoke_gw_name", kSpoke}}}, {"CmdBegin", true}});
  writeFile(vpcFolder() + "/memento.json", m.dump(2));
  EXPECT_EQ(run(), 1);
  EXPECT_THAT(console(),
              HasSubstr("  **Error** memento history does not match this run (position 1: expected "
                        "HsSpokeCreateMemento, found SnatEnableMemento)"));
  EXPECT_THAT(changingActions(), ElementsAre());
}

// A run killed between an HA creation and its record: the re-run finds the
// gateway in that subnet and records it instead of creating a second one.
TEST_F(DrommickRun, HaGatewayCreatedButNotRecordedIsTakenOver) {
  setUpVpc(3, 2, false);
  ASSERT_EQ(run({"--cmdcnt", "1"}), 0) << console();
  const Json records = history()[0]["natgws"];
  controller_->addGateway({{"gw_name", "spoke-1-hagw"},
                           {"vpc_id", vpc_},
                           {"vpc_size", "t3.small"},
                           {"gw_subnet_cidr", records[1]["subnet_cidr"]},
                           {"gw_subnet_id", records[1]["subnet_id"]},
                           {"private_ip", "10.0.2.9"},
                           {"public_ip", "198.51.100.7"},
                           {"primary_gw_name", kSpoke},
                           {"enable_nat", "no"},
                           {"transit_gw_name", nullptr}});
  ASSERT_EQ(run(), 0) << console();
  EXPECT_THAT(changingActions(), ElementsAre("create_multicloud_ha_gateway", "enable_snat"));
  EXPECT_EQ(subnetCidrOf(requestsOf("create_multicloud_ha_gateway").at(0)),
            records[2]["subnet_cidr"]);
  EXPECT_EQ(memento()[1]["attributes"]["spoke_info"]["gw_name"], "spoke-1-hagw");
  EXPECT_THAT(console(), HasSubstr("  spoke gateway spoke-1-hagw already in " +
                                   records[1]["subnet_cidr"].get<std::string>()));
}

// --revert undoes SNAT (routes back right after), then the gateways newest
// first; after --cleanup it is refused, since nothing would carry the
// traffic.
TEST_F(DrommickRun, RevertUndoesEverythingAndIsRefusedAfterCleanup) {
  setUpVpc(3, 2, false);
  const auto before = defaultRoutes();
  ASSERT_EQ(run(), 0) << console();
  EXPECT_NE(defaultRoutes(), before);  // SNAT took the default routes
  const Json m = memento();
  ASSERT_EQ(run({"--revert"}), 0) << console();
  EXPECT_THAT(changingActions(),
              ElementsAre("disable_snat", "delete_multicloud_gateway", "delete_multicloud_gateway",
                          "delete_multicloud_gateway"));
  const auto deletes = requestsOf("delete_multicloud_gateway");
  EXPECT_EQ(deletes[0].formValue("gw_name"), m[2]["attributes"]["spoke_info"]["gw_name"]);
  EXPECT_EQ(deletes[2].formValue("gw_name"), kSpoke);
  EXPECT_EQ(memento(), Json::array());
  EXPECT_EQ(defaultRoutes(), before);
  EXPECT_TRUE(controller_->gatewayNames().empty());

  ASSERT_EQ(run(), 0) << console();
  ASSERT_EQ(run({"--cleanup"}), 0) << console();
  EXPECT_TRUE(ec2_->describeNatGateways(
                      {{"Filter", Json::array({Json{
                                      {"Name", "state"},
                                      {"Values", Json::array({"available"})}}})}})["NatGateways"]
                  .empty());
  EXPECT_EQ(run({"--revert"}), 1);
  EXPECT_EQ(printed(), "**Error** cleanup has been done, rollback is not allowed!\n");
  EXPECT_THAT(changingActions(), ElementsAre());
  EXPECT_EQ(classes(memento()).size(), 4u);
}

// A restore that fails ends the revert and keeps its record, so a later
// revert retries it instead of forgetting the gateway.
TEST_F(DrommickRun, RevertKeepsTheRecordWhoseUndoFailed) {
  setUpVpc(2, 0, false);
  ASSERT_EQ(run(), 0) << console();
  controller_->dropNextConnections(1, "delete_multicloud_gateway");
  EXPECT_EQ(run({"--revert"}), 1);
  EXPECT_THAT(classes(memento()), ElementsAre(kHs, kHs));
  ASSERT_EQ(run({"--revert"}), 0) << console();
  EXPECT_EQ(memento(), Json::array());
  EXPECT_TRUE(controller_->gatewayNames().empty());
}

// An unset password variable stops the run before any controller request.
TEST_F(DrommickRun, UnsetPasswordStopsBeforeTheController) {
  setUpVpc(2);
  ::unsetenv(kPasswordVar);
  EXPECT_EQ(run(), 1);
  EXPECT_THAT(console(), HasSubstr("**Error** environment variable " + std::string(kPasswordVar) +
                                   " is not set"));
  EXPECT_THAT(actions(), ElementsAre());
}

// Fewer than two NAT gateways on a first run: the snapshot step and the
// upload, then the printed stop. One NAT gateway is recorded as command 0
// first; none records nothing, so the next run looks again.
TEST_F(DrommickRun, FewerThanTwoNatGatewaysStopAfterTheSnapshotAndTheUpload) {
  struct Row {
    int nats;
    const char* printed;
    Json recorded;  // the records of command 0; no value: no history.json
  };
  const Row rows[] = {{0, "**Error** cleanup has been done, rollback is not allowed!\n", nullptr},
                      {1, "**Error** requires two Natgw, only 1 is found\n", 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.nats) + " NAT gateway(s)");
    TearDown();
    SetUp();
    setUpVpc(row.nats);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(printed(), row.printed);
    if (row.recorded.is_null()) {
      EXPECT_EQ(history(), nullptr);
    } else {
      EXPECT_EQ(history()[0]["natgws"].size(), row.recorded.get<std::size_t>());
    }
    const std::string log = records();
    const auto snapshot = log.find("- Backup route tables");
    const auto upload = log.find("- Upload " + vpcFolder() + " to S3");
    ASSERT_NE(snapshot, std::string::npos) << log;
    EXPECT_NE(upload, std::string::npos) << log;
    EXPECT_LT(snapshot, upload);
    EXPECT_THAT(changingActions(), ElementsAre());
  }
}

// The EIPs a run asks for: the gateways its loop deploys, capped by a
// --cmdcnt of 0 or more, less those already recorded.
TEST(DrommickQuota, EipsNeeded) {
  struct Row {
    const char* name;
    int hsMode, records, cmdcnt, deployed, needed;
  };
  const Row rows[] = {
      {"all of hs_mode 0", 0, 3, -1, 0, 3},
      {"all of hs_mode 2", 2, 4, -1, 0, 4},
      {"two with hs_mode 1", 1, 4, -1, 0, 2},
      {"count caps", 2, 4, 1, 0, 1},
      {"count 0", 0, 3, 0, 0, 0},
      {"recorded ones", 2, 4, -1, 2, 2},
      {"count below recorded", 2, 4, 1, 2, 0},
      {"beyond the records", 0, 2, 5, 0, 2},
  };
  for (const Row& row : rows)
    EXPECT_EQ(drommick::Manager::eipsNeeded(row.hsMode, row.records, row.cmdcnt, row.deployed), row.needed)
        << row.name;
}

}  // namespace
}  // namespace corvane::commands::modes_test
