// Mode garbisk called as the entry program calls it, against moto: the
// consolidation onto the NAT gateway of record 1, resume after a failure,
// the memento guard, the route check before a deletion, and the revert.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "commands/garbisk.hpp"
#include "commands/history.hpp"
#include "commands/pesk_garb/mode_fixture.hpp"
#include "core/Globals.hpp"
#include "core/gorvinth.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/error.hpp"

namespace corvane::commands::modetest {
namespace {

namespace fs = std::filesystem;
using Garbisk = garbisk::Manager;

// The class names and CmdBegin marks of memento.json (local, or as given).
std::vector<std::string> steps(const Json& mementos) {
  // A record with CmdBegin false reads "NatGwDeleteMemento nat-1"; with true it would read
  // "NatGwDeleteMemento+ nat-1". The lists expected in these tests have no plus sign, so they also
  // pin CmdBegin to false. Each record passed in must carry attributes.nat_gw_id.
  std::vector<std::string> out;
  for (const Json& m : mementos)
    out.push_back(m["classname"].get<std::string>() + (m["CmdBegin"].get<bool>() ? "+" : "") + " " +
                  m["attributes"]["nat_gw_id"].get<std::string>());
  return out;
}

// Adds nothing to the fixture; the subclass gives these tests a suite name of their own.
class GarbiskTest : public ModeHandlerCallTest {};

TEST_F(GarbiskTest, ThreeNatGatewaysMoveOntoRecordOneAndRevertPutsThemBack) {
  seed(3);
  // Taken before the first run, as the reference that the revert is measured against at the end.
  const auto before = routes();
  const std::string a = vpc_.nats[0].id, b = vpc_.nats[1].id, c = vpc_.nats[2].id;

  ASSERT_EQ(run(Garbisk::execute, config("garbisk")), 0);

  // A and C are deleted, every default route now goes to B.
  EXPECT_EQ(availableNatgws(), (std::map<std::string, std::string>{{b, vpc_.nats[1].subnet + " " + vpc_.nats[1].publicIp}}));
  // The public route table must keep its internet gateway; the other tables with a default route
  // have to point at B.
  for (const auto& [rtb, target] : defaultRoutes()) EXPECT_EQ(target, rtb == vpc_.publicRouteTable ? vpc_.igwId : b) << rtb;
  // The order matters: traffic leaves a gateway before that gateway is deleted, and A is finished
  // before C starts. B sits at position 1 and gets no step.
  EXPECT_EQ(steps(localJson("memento.json")),
            (std::vector<std::string>{"NatGwTrafficMemento " + a, "NatGwDeleteMemento " + a,
                                      "NatGwTrafficMemento " + c, "NatGwDeleteMemento " + c}));
  // The snapshot still lists the three gateways as discovered, although two of them no longer
  // exist.
  EXPECT_EQ(localJson("history.json")[0]["natgws"].size(), 3u);
  const auto keys = s3Keys();
  // Checks presence only, so additional keys under the prefix would not fail the test.
  for (const std::string& key : std::vector<std::string>{"history.json", "memento.json", "nat/" + a + ".txt", "nat/" + c + ".txt",
                                "rt/" + vpc_.nats[0].routeTable + ".txt", "rt/" + vpc_.nats[2].routeTable + ".txt"})
    EXPECT_TRUE(keys.count(key)) << key;
  // The uploaded copy must equal the local file byte for byte, not just as parsed JSON.
  EXPECT_EQ(s3Object("memento.json"), readFile(vpcFolder() + "/memento.json"));
  // No table is tagged and the controller is never asked.
  EXPECT_TRUE(actions().empty());

  // A run after a complete run changes nothing.
  ASSERT_EQ(run(Garbisk::execute, config("garbisk")), 0);
  // Still the two pairs of the first run: steps already recorded are neither repeated nor appended
  // again.
  EXPECT_EQ(localJson("memento.json").size(), 4u);

  ASSERT_EQ(run(Garbisk::revert, config("garbisk")), 0);
  // A recreated NAT gateway gets a new id, so the replacements are found by subnet. An empty
  // result means none was recreated, and the comparisons below would then be pointless.
  const std::string a2 = natIn(vpc_.nats[0].subnet), c2 = natIn(vpc_.nats[2].subnet);
  ASSERT_FALSE(a2.empty());
  ASSERT_FALSE(c2.empty());
  // The recreated gateways must come back in their old subnets with their old public addresses; B
  // keeps its id.
  EXPECT_EQ(availableNatgws(), (std::map<std::string, std::string>{{a2, vpc_.nats[0].subnet + " " + vpc_.nats[0].publicIp},
                                                                   {b, vpc_.nats[1].subnet + " " + vpc_.nats[1].publicIp},
                                                                   {c2, vpc_.nats[2].subnet + " " + vpc_.nats[2].publicIp}}));
  std::set<std::string> expected;
  for (std::string r : before) {
    if (r.size() > a.size() && r.compare(r.size() - a.size(), a.size(), a) == 0) r.replace(r.size() - a.size(), a.size(), a2);
    if (r.size() > c.size() && r.compare(r.size() - c.size(), c.size(), c) == 0) r.replace(r.size() - c.size(), c.size(), c2);
    expected.insert(r);
  }
  EXPECT_EQ(routes(), expected);
  // A complete revert uses up the mementos, locally and in S3, while the discovery record in
  // history.json stays.
  EXPECT_EQ(localJson("memento.json"), Json::array());
  EXPECT_EQ(s3Object("memento.json"), readFile(vpcFolder() + "/memento.json"));
  EXPECT_EQ(localJson("history.json")[0]["natgws"].size(), 3u);
}

TEST_F(GarbiskTest, HsModeOneConsolidatesTheLeastBusyOnly) {
  seed(4);
  // With four gateways and hs_mode 1, one gateway is moved onto record 1: nats[0] goes, three
  // remain, and the table of nats[3] keeps its own gateway.
  ASSERT_EQ(run(Garbisk::execute, config("garbisk", 1)), 0);
  EXPECT_EQ(steps(localJson("memento.json")),
            (std::vector<std::string>{"NatGwTrafficMemento " + vpc_.nats[0].id, "NatGwDeleteMemento " + vpc_.nats[0].id}));
  EXPECT_EQ(availableNatgws().size(), 3u);
  EXPECT_TRUE(natIn(vpc_.nats[0].subnet).empty());
  EXPECT_EQ(defaultRoutes()[vpc_.nats[0].routeTable], vpc_.nats[1].id);
  EXPECT_EQ(defaultRoutes()[vpc_.nats[3].routeTable], vpc_.nats[3].id);
}

// A route to C that the snapshot does not hold (added after discovery)
// stops C's deletion: the failure path keeps what was recorded, restores
// nothing and uploads; the next run skips the three recorded steps.
TEST_F(GarbiskTest, RouteLeftOnANatGatewayStopsItsDeletionAndARerunResumes) {
  seed(3);
  const std::string a = vpc_.nats[0].id, b = vpc_.nats[1].id, c = vpc_.nats[2].id;
  // Makes the run stop after two recorded steps, which here are the move and the deletion of A.
  // The stop still counts as success, with status 0.
  core::Globals::cmdcnt = 2;
  ASSERT_EQ(run(Garbisk::execute, config("garbisk")), 0);
  EXPECT_TRUE(logged("INFO:- Terminate with command count 2"));
  EXPECT_EQ(localJson("memento.json").size(), 2u);
  // cmdcnt is global, so the limit has to be lifted before the next run, which must get as far as
  // C.
  core::Globals::cmdcnt = -1;

  // The first run has already written its snapshot, so this table is unknown to the recorded data.
  // Its route is not a default route and therefore does not show up in defaultRoutes().
  const std::string late = ec2_->createRouteTable({{"VpcId", vpc_.vpcId}})["RouteTable"]["RouteTableId"];
  ec2_->createRoute({{"RouteTableId", late}, {"DestinationCidrBlock", "172.16.0.0/12"}, {"NatGatewayId", c}});
  EXPECT_EQ(run(Garbisk::execute, config("garbisk")), 1);
  EXPECT_TRUE(logged("ERROR:  **Error** NAT gateway " + c + " still carries routes in " + late));
  // Moving C's traffic succeeded and was recorded before the check refused the deletion, hence
  // three records and not two or four.
  EXPECT_EQ(steps(localJson("memento.json")),
            (std::vector<std::string>{"NatGwTrafficMemento " + a, "NatGwDeleteMemento " + a, "NatGwTrafficMemento " + c}));
  EXPECT_EQ(s3Object("memento.json"), readFile(vpcFolder() + "/memento.json"));
  EXPECT_EQ(natIn(vpc_.nats[2].subnet), c);              // not deleted
  EXPECT_EQ(defaultRoutes()[vpc_.nats[2].routeTable], b);       // and nothing restored
  EXPECT_TRUE(natIn(vpc_.nats[0].subnet).empty());

  // Removes the one route that blocked the deletion, leaving a single step for the rerun to do.
  ec2_->deleteRoute({{"RouteTableId", late}, {"DestinationCidrBlock", "172.16.0.0/12"}});
  ASSERT_EQ(run(Garbisk::execute, config("garbisk")), 0);
  EXPECT_EQ(steps(localJson("memento.json")).back(), "NatGwDeleteMemento " + c);
  EXPECT_EQ(localJson("memento.json").size(), 4u);
  EXPECT_TRUE(natIn(vpc_.nats[2].subnet).empty());
}

// A memento history written by another run of the folder (here a SNAT step
// at position 0) must not be taken for this run's route move.
TEST_F(GarbiskTest, MementoHistoryOfAnotherShapeStopsBeforeAnyChange) {
  seed(3);
  // No run has created the folder yet, and the planted file needs it.
  fs::create_directories(vpcFolder());
  writeFileAtomically(vpcFolder() + "/memento.json",
                      R"([{"classname": "SnatEnableMemento", "CmdBegin": true, "attributes": {"spoke_gw_name": "spoke"}}])");
  EXPECT_EQ(run(Garbisk::execute, config("garbisk")), 1);
  EXPECT_TRUE(logged("ERROR:  **Error** memento history does not match this run (position 0: expected "
                     "NatGwTrafficMemento, found SnatEnableMemento)"));
  // seed() emptied the recorder, so this list holds what the failed run sent. Reads and role
  // assumption are accepted; any other action would mean that something was changed before the
  // mismatch was noticed.
  for (const std::string& action : ec2Actions())
    EXPECT_TRUE(action.rfind("Describe", 0) == 0 || action == "GetMetricStatistics" || action == "AssumeRole")
        << action;
  EXPECT_EQ(availableNatgws().size(), 3u);
}

// A NAT gateway backup that cannot be read stops the revert before its first
// undo, every record kept; put back, the next revert goes through.
TEST_F(GarbiskTest, RevertOverADamagedBackupChangesNothingAndTheNextOneFinishes) {
  seed(3);
  const std::string c = vpc_.nats[2].id;
  ASSERT_EQ(run(Garbisk::execute, config("garbisk")), 0);
  const std::string backup = vpcFolder() + "/nat/" + c + ".txt";
  // Kept so that the exact contents can be put back for the second revert.
  const std::string saved = readFile(backup);
  writeFileAtomically(backup, "{not json");
  // The recorder already holds the creating and deleting calls of the run above. Checking starts
  // at this index so that they are not blamed on the revert.
  const std::size_t mark = ec2Actions().size();
  EXPECT_EQ(run(Garbisk::revert, config("garbisk")), 1);
  EXPECT_EQ(localJson("memento.json").size(), 4u);
  EXPECT_EQ(s3Object("memento.json"), readFile(vpcFolder() + "/memento.json"));
  // The parser's own message follows this prefix and is left unpinned; the test compares the start
  // and the end of the line and expects exactly one match.
  const std::string kept = "ERROR:  **Error** invalid JSON in " + backup + ": ";
  const auto lines = logLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) {
                            return l.rfind(kept, 0) == 0 &&
                                   l.ends_with("; nothing is undone, every record is kept");
                          }),
            1);
  const std::vector<std::string> actions = ec2Actions();
  // From the mark on, only reads and role assumption may appear, which proves that no undo was
  // begun.
  for (std::size_t i = mark; i < actions.size(); ++i)
    EXPECT_TRUE(actions[i].rfind("Describe", 0) == 0 || actions[i] == "AssumeRole") << actions[i];

  writeFileAtomically(backup, saved);
  ASSERT_EQ(run(Garbisk::revert, config("garbisk")), 0);
  EXPECT_EQ(localJson("memento.json"), Json::array());
  EXPECT_EQ(availableNatgws().size(), 3u);
}

TEST_F(GarbiskTest, OneNatGatewayStopsTheFirstRunAndFailsTheNext) {
  // The gateway to keep is the record at position 1, so a single gateway at position 0 is not
  // enough.
  seed(1);
  EXPECT_EQ(run(Garbisk::execute, config("garbisk")), 1);
  EXPECT_EQ(stdoutText(), "**Error** garbisk requires two Natgw, only 1 is found\n");
  EXPECT_EQ(localJson("history.json")[0]["natgws"].size(), 1u);
  // The first failure leaves history.json on disk but uploads nothing, unlike the second one
  // below.
  EXPECT_TRUE(s3Keys().empty());

  // This time history.json already exists with its one record, and the run fails with a different
  // message and does upload the history.
  EXPECT_EQ(run(Garbisk::execute, config("garbisk")), 1);
  EXPECT_TRUE(logged("ERROR:  **Error** command 0 holds 1 NAT gateway record(s): no record at position 1 to keep"));
  EXPECT_EQ(natIn(vpc_.nats[0].subnet), vpc_.nats[0].id);
  EXPECT_TRUE(s3Keys().count("history.json"));
}

// Two NAT gateways of one subnet stay two records' own after a refresh.
TEST_F(GarbiskTest, LookupsKeepNatGatewaysOfOneSubnetApart) {
  // A second gateway is put into the subnet of nats[0], so the subnet alone no longer identifies
  // one gateway.
  seed(2);
  const std::string alloc = ec2_->allocateAddress({{"Domain", "vpc"}})["AllocationId"];
  const std::string second =
      ec2_->createNatGateway({{"SubnetId", vpc_.nats[0].subnet}, {"AllocationId", alloc}})["NatGateway"]["NatGatewayId"];
  const core::gorvinth ca(config("garbisk"));
  fs::create_directories(vpcFolder());
  // The records hold outdated ids: two share the subnet that now has two gateways, and the third
  // names a subnet without any.
  writeFileAtomically(vpcFolder() + "/history.json",
                      Json::array({Json{{"id", 0},
                                        {"cmd", "discover_natgw"},
                                        {"natgws", Json::array({Json{{"nat_gw_id", "nat-gone"}, {"subnet_id", vpc_.nats[0].subnet}, {"eip", nullptr}},
                                                                Json{{"nat_gw_id", "nat-gone-too"}, {"subnet_id", vpc_.nats[0].subnet}, {"eip", nullptr}},
                                                                Json{{"nat_gw_id", "nat-x"}, {"subnet_id", "subnet-none"}, {"eip", nullptr}}})}}})
                          .dump());
  // Has to come after the file is written, since the records read below are the ones planted in
  // it.
  CommandHistory::init(vpcFolder(), vpc_.vpcId, "v2");

  // With two gateways in the subnet, the lookup is expected to return the first one created, not
  // the second.
  EXPECT_EQ(Garbisk::get_natgw_id_by_subnet(*ec2_, vpc_.nats[0].subnet, vpc_.vpcId), vpc_.nats[0].id);
  EXPECT_EQ(Garbisk::get_natgw_id_by_subnet(*ec2_, "subnet-none", vpc_.vpcId), std::nullopt);
  EXPECT_TRUE(logged("INFO:  No Natgw found in " + vpc_.vpcId + "::subnet-none"));

  const Json& records = Garbisk::get_natgw_infos(*ec2_, ca);
  // Compares addresses: the refresh must work on the history's own records and return them, not a
  // copy.
  EXPECT_EQ(&records, &CommandHistory::get_discovered_natgws());
  // Records 0 and 1 must receive different ids despite their common subnet. Record 2 finds no
  // gateway and keeps the id it had.
  EXPECT_EQ(records[0]["nat_gw_id"], vpc_.nats[0].id);
  EXPECT_EQ(records[1]["nat_gw_id"], second);
  EXPECT_EQ(records[2]["nat_gw_id"], "nat-x");
}

// The call must log this single line and nothing else.
TEST_F(GarbiskTest, CleanupIsNotImplemented) {
  Garbisk::cleanup(Json::object());
  EXPECT_EQ(logLines(), (std::vector<std::string>{"INFO:Not implemented"}));
}

}  // namespace
}  // namespace corvane::commands::modetest
