// Mode wendlish run as corvane runs it: each AZ's further NAT gateways' routes
// moved to the AZ's first one, the kept ones recorded as command 0, resume,
// the stops, and the revert.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/modes/mode_fixture.hpp"

namespace corvane::commands::modes_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kSnapshotStep = "SnapshotRTOnlyMemento";
const std::string kMoveStep = "NatGwTrafficMemento";

class WendlishRun : public ModeCommandLineRunTest {
 protected:
  // A1 (AZ b), B1 (AZ a), A2 (AZ b), B2 (AZ a).
  void seedTwoByTwo() {
    seed({{"b"}, {"a"}, {"b"}, {"a"}});
    makeConfig("wendlish", 2, false);
  }
  const SeededNat& nat(int i) const { return nats_.at(static_cast<std::size_t>(i)); }
  std::vector<std::string> keptSubnets() {
    std::vector<std::string> out;
    const Json h = history();
    for (const Json& r : h[0]["natgws"]) out.push_back(r["subnet_id"]);
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

// AZ b (A1, A2) then AZ a (B1, B2): snapshot b, move A2, snapshot a, move
// B2; the routes of A2 and B2 lead to A1 and B1; command 0 holds A1 and B1.
TEST_F(WendlishRun, MergesEachAzOntoItsFirstNatGateway) {
  seedTwoByTwo();
  ASSERT_EQ(run(), 0) << console();
  const Json m = memento("pre_merge");
  EXPECT_THAT(classes(m), ElementsAre(kSnapshotStep, kMoveStep, kSnapshotStep, kMoveStep));
  EXPECT_THAT(marks(m), ElementsAre(true, false, true, false));
  EXPECT_EQ(m[0]["attributes"]["tag"], "us-east-1b");
  EXPECT_EQ(m[1]["attributes"]["nat_gw_id"], nat(2).id);
  EXPECT_EQ(m[2]["attributes"]["tag"], "us-east-1a");
  EXPECT_EQ(m[3]["attributes"]["nat_gw_id"], nat(3).id);
  EXPECT_THAT(console(), HasSubstr("- Add " + nat(2).id + " bps 0.0 to " + nat(0).id + "\n"));
  EXPECT_THAT(console(), HasSubstr("- Add " + nat(3).id + " bps 0.0 to " + nat(1).id + "\n"));
  auto routes = defaultRoutes();
  EXPECT_EQ(routes[nat(0).routeTable], nat(0).id);
  EXPECT_EQ(routes[nat(2).routeTable], nat(0).id);
  EXPECT_EQ(routes[nat(1).routeTable], nat(1).id);
  EXPECT_EQ(routes[nat(3).routeTable], nat(1).id);
  std::vector<std::string> expected = {nat(0).subnet, nat(1).subnet};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keptSubnets(), expected);
  EXPECT_EQ(history("pre_merge")[0]["natgws"].size(), 4u);
  EXPECT_TRUE(std::filesystem::is_directory(vpcFolder() + "/pre_merge/rt/us-east-1a"));
  EXPECT_THAT(changingActions(), ElementsAre());

  // Again: nothing moves, no history or memento changes.
  const Json vpcHistory = history();
  ASSERT_EQ(run(), 0) << console();
  EXPECT_EQ(memento("pre_merge"), m);
  EXPECT_EQ(history(), vpcHistory);
  EXPECT_THAT(console(), Not(HasSubstr("NatGwTrafficCmd")));
}

// A run that stopped after move A2 resumes: snapshot b and move A2 are
// skipped, snapshot a and move B2 run; both "- Add" lines are logged.
TEST_F(WendlishRun, ResumesAfterTheFirstAz) {
  seedTwoByTwo();
  ASSERT_EQ(run(), 0) << console();
  // As it stood after move A2: two steps recorded, no command 0, B2 routed
  // to itself, no snapshot of AZ a.
  Json m = memento("pre_merge");
  m.erase(2);
  m.erase(2);
  writeFile(vpcFolder() + "/pre_merge/memento.json", m.dump(2));
  std::filesystem::remove(vpcFolder() + "/history.json");
  std::filesystem::remove_all(vpcFolder() + "/pre_merge/rt/us-east-1a");
  ec2_->replaceRoute({{"RouteTableId", nat(3).routeTable},
                      {"DestinationCidrBlock", "0.0.0.0/0"},
                      {"NatGatewayId", nat(3).id}});

  ASSERT_EQ(run(), 0) << console();
  EXPECT_EQ(count(console(), "SnapshotRTOnlyCmd"), 1u);
  EXPECT_EQ(count(console(), "NatGwTrafficCmd"), 1u);
  EXPECT_THAT(console(), HasSubstr("- Add " + nat(2).id + " bps 0.0 to " + nat(0).id));
  EXPECT_THAT(console(), HasSubstr("- Add " + nat(3).id + " bps 0.0 to " + nat(1).id));
  EXPECT_THAT(classes(memento("pre_merge")),
              ElementsAre(kSnapshotStep, kMoveStep, kSnapshotStep, kMoveStep));
  EXPECT_EQ(defaultRoutes()[nat(3).routeTable], nat(1).id);
  EXPECT_EQ(history()[0]["natgws"].size(), 2u);
}

// A memento history of another shape stops the merge before any change.
TEST_F(WendlishRun, StoredStepsOfAnotherShapeStopBeforeAnyChange) {
  seedTwoByTwo();
  ASSERT_EQ(run(), 0) << console();
  Json m = memento("pre_merge");
  std::swap(m[0], m[1]);
  writeFile(vpcFolder() + "/pre_merge/memento.json", m.dump(2));
  std::filesystem::remove(vpcFolder() + "/history.json");
  EXPECT_EQ(run(), 1);
  EXPECT_THAT(console(),
              HasSubstr("  **Error** memento history does not match this run (position 0: expected "
                        "SnapshotRTOnlyMemento, found NatGwTrafficMemento)"));
  EXPECT_THAT(console(), Not(HasSubstr("NatGwTrafficCmd")));
}

// Two NAT gateways of one subnet keep their own records, so the second's
// routes move to the first.
TEST_F(WendlishRun, SecondNatGatewayOfASubnetIsMergedToo) {
  seed({{"b"}, {"a"}, {"", 0}});
  makeConfig("wendlish", 2, false);
  ASSERT_EQ(run(), 0) << console();
  EXPECT_THAT(console(), HasSubstr("- Add " + nat(2).id + " bps 0.0 to " + nat(0).id + "\n"));
  EXPECT_EQ(defaultRoutes()[nat(2).routeTable], nat(0).id);
}

// Fewer than two NAT gateways, or all in one AZ: an ERROR line and status 1.
TEST_F(WendlishRun, StopsWithOneNatGatewayOrOneAz) {
  struct Row {
    const char* name;
    std::vector<SeedNat> nats;
    std::string line;
    bool preMergeRecorded;
  };
  const std::vector<Row> rows = {
      {"one NAT gateway", {{"a"}}, "**Error** requires two Natgw, only 1 is found", false},
      {"one AZ",
       {{"a"}, {"a"}},
       "**Error** requires at least two Natgw in different AZ, only 1 is found",
       true},
  };
  for (const Row& row : rows) {
    nats_.clear();
    seed(row.nats);
    makeConfig("wendlish", 2, false);
    EXPECT_EQ(run(), 1) << row.name;
    EXPECT_THAT(console(),
                HasSubstr("Store original NATgw info " + vpcFolder() + "/pre_merge/history.json"))
        << row.name;
    EXPECT_THAT(console(), HasSubstr(row.line + "\n")) << row.name;
    EXPECT_EQ(!history("pre_merge").is_null(), row.preMergeRecorded) << row.name;
    EXPECT_TRUE(history().is_null()) << row.name;
  }
}

// --revert undoes the moves newest first (B2, snapshot a, A2, snapshot b),
// brings the routes back and removes command 0; a command 0 that is not this
// merge's is kept with an Alert.
TEST_F(WendlishRun, RevertUndoesTheMergeAndRemovesOnlyItsOwnCommandZero) {
  seedTwoByTwo();
  const auto before = defaultRoutes();
  ASSERT_EQ(run(), 0) << console();
  ASSERT_EQ(run({"--revert"}), 0) << console();
  const std::string log = console();
  const auto moveB2 = log.find("NatGwTrafficCmd");
  const auto snapA = log.find("Delete " + vpcFolder() + "/pre_merge/rt/us-east-1a");
  const auto moveA2 = log.find("NatGwTrafficCmd", moveB2 + 1);
  const auto snapB = log.find("Delete " + vpcFolder() + "/pre_merge/rt/us-east-1b");
  ASSERT_NE(snapB, std::string::npos) << log;
  EXPECT_LT(moveB2, snapA);
  EXPECT_LT(snapA, moveA2);
  EXPECT_LT(moveA2, snapB);
  EXPECT_EQ(defaultRoutes(), before);
  EXPECT_EQ(memento("pre_merge"), Json::array());
  EXPECT_EQ(history(), Json::array());
  EXPECT_EQ(history("pre_merge")[0]["natgws"].size(), 4u);
  EXPECT_THAT(actions(), ElementsAre());  // no login

  // Another mode's discovery in the VPC's history: the merge writes nothing
  // and the revert keeps it.
  const Json foreign =
      Json::array({{{"id", 0},
                    {"cmd", "discover_natgw"},
                    {"natgws", Json::array({history("pre_merge")[0]["natgws"][2]})}}});
  writeFile(vpcFolder() + "/history.json", foreign.dump(2));
  ASSERT_EQ(run(), 0) << console();
  EXPECT_EQ(memento("pre_merge"), Json::array());
  ASSERT_EQ(run({"--revert"}), 0) << console();
  EXPECT_THAT(console(), HasSubstr("  **Alert** command 0 is not this merge's, kept\n"));
  EXPECT_EQ(history(), foreign);
}

// An undo that fails ends the revert and keeps its record (and command 0), so
// the next --revert takes it up again instead of forgetting the move.
TEST_F(WendlishRun, RevertKeepsTheStepWhoseUndoFailed) {
  seedTwoByTwo();
  const auto before = defaultRoutes();
  ASSERT_EQ(run(), 0) << console();
  const std::string snapshotFile =
      vpcFolder() + "/pre_merge/rt/us-east-1a/" + nat(3).routeTable + ".txt";
  const std::string saved = testing::slurp(snapshotFile);
  ASSERT_FALSE(saved.empty());
  writeFile(snapshotFile, "not json");
  EXPECT_EQ(run({"--revert"}), 1);
  EXPECT_EQ(memento("pre_merge").size(), 4u);
  EXPECT_EQ(history()[0]["natgws"].size(), 2u);

  writeFile(snapshotFile, saved);
  ASSERT_EQ(run({"--revert"}), 0) << console();
  EXPECT_EQ(memento("pre_merge"), Json::array());
  EXPECT_EQ(history(), Json::array());
  EXPECT_EQ(defaultRoutes(), before);
}

// --cleanup refuses while the merged routes still lead to the kept NAT
// gateways; once no route does, it deletes every available NAT gateway, the
// kept ones too, and touches no history.
TEST_F(WendlishRun, CleanupDeletesEveryNatGateway) {
  seedTwoByTwo();
  ASSERT_EQ(run(), 0) << console();
  const Json m = memento("pre_merge");
  EXPECT_EQ(run({"--cleanup"}), 1);
  EXPECT_THAT(console(), HasSubstr("  **Error** NAT gateway " + nat(0).id + " still carries routes in "));
  EXPECT_THAT(console(), Not(HasSubstr("- Delete NAT gateway")));
  for (const auto& [table, target] : defaultRoutes())
    if (target.rfind("nat-", 0) == 0)
      ec2_->deleteRoute({{"RouteTableId", table}, {"DestinationCidrBlock", "0.0.0.0/0"}});
  ASSERT_EQ(run({"--cleanup"}), 0) << console();
  for (int i = 0; i < 4; ++i)
    EXPECT_THAT(console(), HasSubstr("- Delete NAT gateway " + nat(i).id + "\n"));
  EXPECT_EQ(memento("pre_merge"), m);
  EXPECT_EQ(history()[0]["natgws"].size(), 2u);
}

TEST_F(WendlishRun, UnsetPasswordStopsBeforeTheController) {
  seedTwoByTwo();
  ::unsetenv(kPasswordVar);
  EXPECT_EQ(run(), 1);
  EXPECT_THAT(console(), HasSubstr("**Error** environment variable " + std::string(kPasswordVar) +
                                   " is not set\n"));
  EXPECT_THAT(actions(), ElementsAre());
  EXPECT_TRUE(history("pre_merge").is_null());
}

}  // namespace
}  // namespace corvane::commands::modes_test
