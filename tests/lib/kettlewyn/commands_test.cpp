// The snapshot, traffic-move and clean-up commands and what their mementos
// undo, including stored folders that point elsewhere.
#include <functional>
#include <optional>

#include "core/rollback_exception.hpp"
#include "core/run_state.hpp"
#include "lib/kettlewyn/kettlewyn_fixture.hpp"
#include "lib/kettlewyn_cmd.hpp"

namespace corvane::lib::kettlewyn {
namespace {

using Commands = KettlewynTest;

const Json kRecords = Json::array({Json{{"nat_gw_id", "nat-a"}, {"subnet_id", "s1"}, {"eip", "1.1.1.1"}},
                                   Json{{"nat_gw_id", "nat-b"}, {"subnet_id", "s2"}, {"eip", "2.2.2.2"}}});

TEST_F(Commands, SnapshotExecuteGivesTheMementoOfItsClass) {
  caller_->answer(r::routeTables({}));
  SnapshotRTOnlyCmd cmd(*ec2_, dir(), "vpc-1", kRecords, "bucket", "s1", "v2");
  auto m = cmd.execute();
  EXPECT_EQ(m->className(), "SnapshotRTOnlyMemento");
  EXPECT_EQ(m->toDict(), (Json{{"backupdir", dir()}, {"vpc_id", "vpc-1"}, {"nat_gw_infos", kRecords},
                               {"s3_bucket", "bucket"}, {"tag", "s1"}, {"version", "v2"}}));
  EXPECT_EQ(logLines(), (banner("SnapshotRTOnlyCmd") + Lines{"INFO:- Backup route tables"}));
}

TEST_F(Commands, SnapshotRestoreRepointsToTheCurrentNatGatewaysThenRemovesTheFolder) {
  write(dir() + "/rt/s1/rtb-1.txt", snapshotText("rtb-1", {{"0.0.0.0/0", "nat-a"}}));
  caller_->answer(r::natGateways({{"nat-new", "s1", "1.1.1.1"}}));
  caller_->answer(r::ok("ReplaceRoute"));
  caller_->answer(r::natGateways({}));
  SnapshotRTMemento m(dir(), "vpc-1", kRecords, "bucket", "s1", "v2");
  m.restore();
  EXPECT_EQ(requests()[1], "ReplaceRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-new RouteTableId=rtb-1");
  EXPECT_EQ(caller_->calls().size(), 3u);
  EXPECT_FALSE(fs::exists(dir() + "/rt/s1"));
  EXPECT_EQ(logLines(), (banner("SnapshotRTCmd") + Lines{
                            "INFO:- Replace route to nat-a with route to nat-new ",
                            "INFO:  reading route tables from " + dir() + "/rt/s1",
                            "INFO:  change route from \"0.0.0.0/0 to nat-a\" to \"0.0.0.0/0 to nat-new\" in rtb-1",
                            "INFO:  NAT gateway not found in vpc-1/s2 with 2.2.2.2",
                            "INFO:- Delete " + dir() + "/rt/s1"}));
  // Set aside until the record has left memento.json, then removed.
  EXPECT_TRUE(fs::exists(dir() + "/rt/s1.undone/rtb-1.txt"));
  m.afterUndone();
  EXPECT_FALSE(fs::exists(dir() + "/rt/s1.undone"));
  EXPECT_EQ(caller_->calls().size(), 3u);
}

// The snapshot step's record says which tables its snapshot holds, so that
// its undo tells a snapshot that found no route (nothing to move back) from a
// lost one (the record must stay), whatever the folder; and an undo killed
// after it set the folder aside, before its record left memento.json, is
// found done by the next --revert.
TEST_F(Commands, SnapshotUndoByWhatTheRecordSays) {
  const std::string folder = dir() + "/rt/s1";
  const std::string aside = folder + ".undone";
  const std::string describe = "DescribeNatGateways Filter.1.Name=vpc-id Filter.1.Value.1=vpc-1 "
                               "Filter.2.Name=state Filter.2.Value.1=available Filter.3.Name=subnet-id "
                               "Filter.3.Value.1=s1";
  const std::string replace = "ReplaceRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-new RouteTableId=rtb-1";
  const Json one = Json::array({kRecords[0]});
  struct Case {
    const char* name;
    std::function<void()> prepare;
    Lines requests;       // those after the DescribeNatGateways of the record (none when found done)
    std::string raised;   // "" when the undo is done
    bool folderAfter, asideAfter;
  };
  const Case cases[] = {
      // Taken now: the folder is left empty, and nothing but table files
      // goes into it; the record holds its keys and no more.
      {"NoTableUsedTheNatGateway",
       [&] {
         caller_->answer(r::routeTables({{"rtb-9", {{"0.0.0.0/0", "igw-1"}}}}));
         auto taken = SnapshotRTCmd(*ec2_, dir(), "vpc-1", one, nullptr, "s1", "v2").execute();
         EXPECT_EQ(taken->toDict(), (Json{{"backupdir", dir()}, {"vpc_id", "vpc-1"}, {"nat_gw_infos", one},
                                          {"s3_bucket", nullptr}, {"tag", "s1"}, {"version", "v2"}}));
         EXPECT_TRUE(fs::is_directory(folder));
         EXPECT_TRUE(fs::is_empty(folder));
         fresh();
         caller_->answer(r::natGateways({{"nat-new", "s1", "1.1.1.1"}}));
       },
       {describe}, "", false, true},
      // The empty snapshot's folder does not come back from the mirror: no
      // folder is nothing to move back. (Whether routes depended on it is
      // what a revert reads from the live routes before its first change.)
      {"NoTableAndNoFolder", [&] { caller_->answer(r::natGateways({{"nat-new", "s1", "1.1.1.1"}})); }, {describe}, "",
       false, false},
      // A folder of an earlier version, with its marker file: skipped.
      {"EarlierMarkerSkipped",
       [&] {
         write(folder + "/snapshot.taken", "nat-a\n");
         caller_->answer(r::natGateways({{"nat-new", "s1", "1.1.1.1"}}));
       },
       {describe}, "", false, true},
      {"KilledAfterTheSetAside",
       [&] { write(aside + "/rtb-1.txt", snapshotText("rtb-1", {{"0.0.0.0/0", "nat-a"}})); }, {}, "", false, true},
      // Brought back by a download while set aside: moved again, harmlessly.
      {"DownloadedBackWhileSetAside",
       [&] {
         write(aside + "/rtb-1.txt", snapshotText("rtb-1", {{"0.0.0.0/0", "nat-a"}}));
         write(aside + "/stale.txt", "{}");
         write(folder + "/rtb-1.txt", snapshotText("rtb-1", {{"0.0.0.0/0", "nat-a"}}));
         caller_->answer(r::natGateways({{"nat-new", "s1", "1.1.1.1"}}));
         caller_->answer(r::ok("ReplaceRoute"));
       },
       {describe, replace}, "", false, true},
      // No NAT gateway to move to, so no move needed the folder: as before,
      // its absence is only an Alert.
      {"NoNatGatewayNorFolder", [&] { caller_->answer(r::natGateways({})); }, {describe}, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    fs::remove_all(dir() + "/rt");
    c.prepare();
    SnapshotRTMemento m(dir(), "vpc-1", one, nullptr, "s1", "v2");
    try {
      m.restore();
      EXPECT_EQ(c.raised, "") << "returned";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.raised);
    }
    EXPECT_EQ(requests(), c.requests);
    EXPECT_EQ(fs::exists(folder), c.folderAfter);
    EXPECT_EQ(fs::exists(aside), c.asideAfter);
    EXPECT_FALSE(fs::exists(aside + "/stale.txt"));
    if (c.requests.empty()) {
      EXPECT_EQ(logLines().back(), "INFO:  the routes of " + folder + " were moved back already");
    }
  }
}

// A set-aside folder left by a process killed after the record had gone is
// removed by the next snapshot of its tag, before any undo could take it for
// that snapshot's.
TEST_F(Commands, NextSnapshotOfTheTagRemovesALeftOverSetAside) {
  write(dir() + "/rt/s1.undone/rtb-1.txt", "{}");
  caller_->answer(r::routeTables({}));
  SnapshotRTCmd(*ec2_, dir(), "vpc-1", kRecords, nullptr, "s1", "v2").execute();
  EXPECT_FALSE(fs::exists(dir() + "/rt/s1.undone"));
  EXPECT_TRUE(fs::is_empty(dir() + "/rt/s1"));
}

TEST_F(Commands, SnapshotFolderRemoval) {
  struct Case {
    const char* name;
    std::string tag;
    bool dryRun, exists, removed;
    Lines lines;
  };
  const std::string folder = dir() + "/rt/s1";
  const Case cases[] = {
      {"Removed", "s1", false, true, true, {"INFO:- Delete " + folder}},
      {"DryRunKeepsIt", "s1", true, true, false, {"INFO:- Delete " + folder}},
      {"Missing", "s1", false, false, false,
       {"INFO:- Delete " + folder, "WARNING:  **Alert** cannot remove " + folder + ": No such file or directory"}},
      // The empty tag names the whole rt folder, with every other snapshot.
      {"EmptyTagRemovesNothing", "", false, true, false,
       {"WARNING:  **Alert** no snapshot tag: " + dir() + "/rt/ is not removed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    fs::remove_all(dir() + "/rt");
    if (c.exists) write(folder + "/rtb-1.txt", "{}");
    core::Globals::dry_run = c.dryRun;
    SnapshotRTOnlyMemento(dir(), "vpc-1", kRecords, nullptr, c.tag, "v2").restore();
    EXPECT_EQ(fs::exists(folder), c.exists && !c.removed);
    EXPECT_TRUE(!c.exists || fs::exists(dir() + "/rt"));
    EXPECT_EQ(logLines(), (banner("SnapshotRTOnlyCmd") + c.lines));
    EXPECT_TRUE(requests().empty());
  }
}

// Without a NAT gateway to move to, neither the move nor its undo is done:
// both raise, so nothing records the move and no undo drops its record.
TEST_F(Commands, MoveWithoutTargetAsksForARollbackAndSoDoesItsUndo) {
  caller_->answer(r::natGateways({}));
  NatGwTrafficCmdV2 cmd(*ec2_, "nat-a", "s1", "vpc-1", dir(), "s1");
  try {
    cmd.moveTraffic("s2", "2.2.2.2");
    FAIL() << "no rollback asked";
  } catch (const core::TessaroRollbackException& e) {
    EXPECT_EQ(std::string(e.what()), "move traffic from nat-a failed --- no NATgw found in s2 with 2.2.2.2");
  }
  EXPECT_EQ(logLines(), (banner("NatGwTrafficCmdV2") +
                            Lines{"INFO:  NAT gateway not found in vpc-1/s2 with 2.2.2.2",
                                  "ERROR:**Error** move traffic from nat-a failed --- no NATgw found in s2 with 2.2.2.2"}));
  fresh();
  caller_->answer(r::natGateways({}));
  EXPECT_THROW(NatGwTrafficMemento(cmd.org_nat_gw_id, "s1", "vpc-1", dir(), "s1").restore(),
               core::TessaroRollbackException);
  EXPECT_EQ(logLines(), (banner("NatGwTrafficCmd") +
                            Lines{"ERROR:**Error** move traffic from nat-a failed --- no NATgw found in s1"}));
}

TEST_F(Commands, MoveRepointsAndItsMementoMovesBack) {
  write(dir() + "/rt/rtb-1.txt", snapshotText("rtb-1", {{"0.0.0.0/0", "nat-a"}}));
  caller_->answer(r::natGateways({{"nat-b", "s2", "2.2.2.2"}}));
  caller_->answer(r::ok("ReplaceRoute"));
  auto m = NatGwTrafficCmd(*ec2_, "nat-a", "s1", "vpc-1", dir(), "").moveTraffic("s2");
  EXPECT_EQ(m->toDict(), (Json{{"nat_gw_id", "nat-a"}, {"subnet_id", "s1"}, {"vpc_id", "vpc-1"},
                               {"backupdir", dir()}, {"tag", ""}}));
  caller_->answer(r::natGateways({{"nat-a2", "s1", "1.1.1.1"}}));
  caller_->answer(r::ok("ReplaceRoute"));
  m->restore();
  EXPECT_EQ(requests(), (Lines{"DescribeNatGateways Filter.1.Name=vpc-id Filter.1.Value.1=vpc-1 Filter.2.Name=state "
                               "Filter.2.Value.1=available Filter.3.Name=subnet-id Filter.3.Value.1=s2",
                               "ReplaceRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-b RouteTableId=rtb-1",
                               "DescribeNatGateways Filter.1.Name=vpc-id Filter.1.Value.1=vpc-1 Filter.2.Name=state "
                               "Filter.2.Value.1=available Filter.3.Name=subnet-id Filter.3.Value.1=s1",
                               "ReplaceRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-a2 RouteTableId=rtb-1"}));
}

// The undo of a move picks, among the available NAT gateways of the source
// subnet (here also holding nat-k, the one the routes went to, listed
// first), the NAT gateway the routes left: the recorded one while it is
// there, else the one on its backup's EIP, else (no backup) the first.
TEST_F(Commands, MoveUndoAimsAtTheNatGatewayTheRoutesLeft) {
  const std::string backup = dir() + "/nat/nat-a.txt";
  const std::string kept = "nat-k";
  struct Case {
    const char* name;
    std::optional<std::string> backupText;  // none: no backup file
    std::vector<r::Nat> available;
    std::string target;   // empty: the undo raises
    std::string refusal;  // its text
  };
  const Json saved = {{"NatGatewayId", "nat-a"},
                      {"SubnetId", "s1"},
                      {"NatGatewayAddresses", Json::array({{{"AllocationId", "eipalloc-a"}, {"PublicIp", "1.1.1.1"}}})}};
  const std::string savedText = saved.dump();
  const Case cases[] = {
      {"StillThere", savedText, {{kept, "s1", "9.9.9.9"}, {"nat-a", "s1", "1.1.1.1"}}, "nat-a", ""},
      {"MadeAgainOnItsEip", savedText, {{kept, "s1", "9.9.9.9"}, {"nat-a2", "s1", "1.1.1.1"}}, "nat-a2", ""},
      {"MadeAgainNotYet", savedText, {{kept, "s1", "9.9.9.9"}, {"nat-p", "s1", std::nullopt}}, "",
       "move traffic from nat-a failed --- no NATgw found in s1 with 1.1.1.1"},
      {"NoBackupTakesTheFirst", std::nullopt, {{kept, "s1", "9.9.9.9"}, {"nat-x", "s1", "1.1.1.1"}}, kept, ""},
      {"BackupTruncated", savedText.substr(0, 20), {{"nat-a2", "s1", "1.1.1.1"}}, "",
       "invalid JSON in " + backup + ": "},
      {"BackupOfAPrivateNatGateway", R"({"NatGatewayAddresses": [{"PrivateIp": "10.0.0.5"}]})",
       {{"nat-a2", "s1", "1.1.1.1"}}, "", backup + " has no 'PublicIp'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    fs::remove_all(dir() + "/nat");
    if (c.backupText) write(backup, *c.backupText);
    write(dir() + "/rt/rtb-1.txt", snapshotText("rtb-1", {{"0.0.0.0/0", "nat-a"}}));
    caller_->answer(r::natGateways(c.available));
    caller_->answer(r::ok("ReplaceRoute"));
    NatGwTrafficMemento m("nat-a", "s1", "vpc-1", dir(), "");
    if (c.target.empty()) {
      try {
        m.restore();
        ADD_FAILURE() << "the undo returned";
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind(c.refusal, 0), 0u) << e.what();
      }
      EXPECT_EQ(requests().size(), 1u);  // the look-up only
    } else {
      m.restore();
      ASSERT_EQ(requests().size(), 2u);
      EXPECT_EQ(requests()[1],
                "ReplaceRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=" + c.target + " RouteTableId=rtb-1");
    }
  }
}

TEST_F(Commands, StoredFoldersAreReadAndRemovedOnlyInsideTheVpcBackupFolder) {
  const std::string vpcFolder = dir() + "/natgw/123/vpc-1";
  core::setVpcBackupFolder(vpcFolder);
  core::setRunVpc(std::string("vpc-1"));
  write(vpcFolder + "/2_cleanup/rt/s1/rtb-1.txt", "{}");
  write(dir() + "/outside/rt/s1/rtb-1.txt", "{}");
  struct Case {
    const char* name;
    std::string backupdir, tag;
    bool removed;
    std::string refusal;  // the error's text when refused
    std::string vpc = "vpc-1";  // the record's VPC
  };
  const Case cases[] = {
      {"ElsewhereRebased", "/somewhere/old/natgw/123/vpc-1/2_cleanup", "s1", true, ""},
      {"NoVpcSegment", dir() + "/outside", "s1", false,
       "the stored folder " + dir() + "/outside names no folder of vpc-1; nothing is read or "
       "removed through it"},
      {"LeadsOut", vpcFolder + "/../../../outside", "s1", false,
       "the stored folder " + vpcFolder + "/../../../outside leads out of " + vpcFolder +
       "; nothing is read or removed through it"},
      {"TagWithDots", vpcFolder, "../../../outside/rt/s1", false,
       "the stored snapshot tag '../../../outside/rt/s1' holds \"/\" or \"..\"; nothing is "
       "read or removed through it"},
      // A record of another VPC, though its folder names that VPC.
      {"AnotherVpcsRecord", "/somewhere/old/natgw/123/vpc-2/2_cleanup", "s1", false,
       "the record names VPC vpc-2, not this run's VPC vpc-1; nothing is read or removed through it",
       "vpc-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // A refused folder or tag fails the undo (its record stays), before
    // anything is read or removed.
    try {
      SnapshotRTOnlyMemento(c.backupdir, c.vpc, Json::array(), nullptr, c.tag, "v2").restore();
      EXPECT_TRUE(c.removed) << "returned";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.refusal);
    }
    EXPECT_TRUE(fs::exists(dir() + "/outside/rt/s1/rtb-1.txt"));
    if (c.removed) {
      EXPECT_FALSE(fs::exists(vpcFolder + "/2_cleanup/rt/s1"));
      EXPECT_EQ(logLines().back(), "INFO:- Delete " + vpcFolder + "/2_cleanup/rt/s1");
    } else {
      EXPECT_TRUE(logLines().empty());
    }
  }
}

TEST_F(Commands, SnapshotV2RebuiltFromItsRecords) {
  write(dir() + "/rt/s2/rtb-1.txt", snapshotText("rtb-1", {{"0.0.0.0/0", "nat-a"}}));
  caller_->answer(r::natGateways({{"nat-a2", "s1", "1.1.1.1"}}));
  caller_->answer(r::ok("ReplaceRoute"));
  SnapshotRTMementoV2(dir(), "vpc-1", Json::array({kRecords[0]}), nullptr, "s2").restore();
  EXPECT_EQ(requests().back(), "ReplaceRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-a2 RouteTableId=rtb-1");
  EXPECT_FALSE(fs::exists(dir() + "/rt/s2"));
  EXPECT_TRUE(fs::exists(dir() + "/rt/s2.undone"));
  SnapshotRTMementoV2(dir(), "vpc-1", Json::array({kRecords[0]}), nullptr, "s2").afterUndone();
  EXPECT_FALSE(fs::exists(dir() + "/rt/s2.undone"));
  EXPECT_EQ(logLines().front(), "WARNING:");
  EXPECT_EQ(logLines()[3], "WARNING:SnapshotRTCmdV2");
  EXPECT_EQ(logLines().back(), "INFO:- Delete " + dir() + "/rt/s2");
}

TEST_F(Commands, CleanupCommandAndItsMementoThatUndoesNothing) {
  caller_->answer(r::routeTables({}));
  RouteTableCleanupCmd cmd(*ec2_, "vpc-1", {"nat-a"});
  auto m = cmd.execute();
  EXPECT_EQ(m->toDict().dump(), R"({"nat_gw_ids":["nat-a"],"vpc_id":"vpc-1"})");
  EXPECT_EQ(logLines(), (banner("RouteTableCleanupCmd") + Lines{"INFO:- Remove non-quad zero NATgw route from tables"}));
  fresh();
  m->restore();
  EXPECT_TRUE(logLines().empty());
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace corvane::lib::kettlewyn
