// rollback refusing, with status 1 and nothing changed: bad backups, and an
// EIP held by something that rollback does not remove.
#include <filesystem>
#include <fstream>
#include <functional>

#include "scenarios/rollback/rollback_fixture.hpp"

namespace corvane::scenarios {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string firstFile(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names.at(0);
}

void editJson(const std::string& path, const std::function<void(Json&)>& edit) {
  std::ifstream in(path);
  Json j = Json::parse(in);
  edit(j);
  writeText(path, j.dump());
}

using RollbackRefusal = RollbackScenario;

TEST_F(RollbackRefusal, BadBackupsStopTheRunBeforeAnyChange) {
  const SeededVpc v = seedVpc(2, /*privateSubnets=*/true);
  addExistingSpoke(v.vpcId);
  ASSERT_EQ(runFlow(v.vpcId, {}).status, 0);
  const VpcPicture afterFlow = picture(v);
  const SpokePicture spokeAfterFlow = spokePicture();
  controller_->clearRequests();
  rollbackVpc_ = v.vpcId;
  // An empty --controller-password asks on the terminal; there is none here.
  const RunResult asked = runRollback({"--controller-password", ""}, /*withPassword=*/false);
  EXPECT_EQ(asked.status, 1);
  EXPECT_EQ(asked.err,
            "Error: No terminal to ask for the controller password on; give it with "
            "--controller-password\n");
  EXPECT_THAT(actions(), IsEmpty());
  const RunResult refused = runRollback({"--controller-password", "wrong"}, false);
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.lines, ElementsAre("Login failed"));
  EXPECT_THAT(actions(), ElementsAre("login"));
  const std::string vpcDir = backupDir_ + "/" + v.vpcId;
  const std::string pristine = dir_ + "/pristine";
  fs::copy(vpcDir, pristine, fs::copy_options::recursive);
  const std::string rt = vpcDir + "/rt", gw = vpcDir + "/gw", natgw = vpcDir + "/natgw";
  const std::string nat0 = firstFile(pristine + "/natgw").substr(pristine.size());
  const std::string rt0 = firstFile(pristine + "/rt").substr(pristine.size());
  const std::string nat0Path = vpcDir + nat0, rt0Path = vpcDir + rt0;

  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string out;  // printed lines, without time stamps
    std::string err;
  } cases[] = {
      {"rt missing", [&] { fs::remove_all(rt); }, "",
       "BackupError: " + rt + " is not a folder of route table backups\n"},
      {"rt empty", [&] { for (const auto& e : fs::directory_iterator(rt)) fs::remove(e); }, "",
       "BackupError: " + rt + " holds no route table backup\n"},
      {"gw empty", [&] { for (const auto& e : fs::directory_iterator(gw)) fs::remove(e); }, "",
       "BackupError: " + gw + " holds no spoke gateway backup (only HA gateway backups or nothing)\n"},
      {"only the HA gateway's backup", [&] { fs::remove(gw + "/spoke-a.txt"); }, "",
       "BackupError: " + gw + " holds no spoke gateway backup (only HA gateway backups or nothing)\n"},
      {"no HA gateway backup", [&] { fs::remove(gw + "/spoke-a-hagw.txt"); }, "",
       "BackupError: " + gw + " holds no HA gateway backup (spoke-a-hagw.txt)\n"},
      {"natgw missing", [&] { fs::remove_all(natgw); }, "No backups found\n",
       "BackupError: " + natgw + " is not a folder of NAT gateway backups\n"},
      {"natgw empty", [&] { for (const auto& e : fs::directory_iterator(natgw)) fs::remove(e); },
       "Not enough NAT gateway backups found\n",
       "BackupError: " + natgw + " holds 0 NAT gateway backup(s); two are needed\n"},
      {"one natgw entry and a stray file", [&] {
         fs::remove(nat0Path);
         writeText(natgw + "/notes", "not a backup");
       },
       "Not enough NAT gateway backups found\n",
       "BackupError: " + natgw + " holds 1 NAT gateway backup(s); two are needed\n"},
      {"natgw not UTF-8", [&] { writeText(nat0Path, "{\"SubnetId\": \"\xff\xfe\"}"); },
       "Not enough NAT gateway backups found\n", "BackupError: " + nat0Path + " is not UTF-8 text\n"},
      {"gw not JSON", [&] { writeText(gw + "/spoke-a.txt", "{\"gw_name\": "); }, "",
       "BackupError: " + gw + "/spoke-a.txt is not JSON\n"},
      {"rt without PropagatingVgws", [&] { editJson(rt0Path, [](Json& j) { j.erase("PropagatingVgws"); }); },
       "", "BackupError: " + rt0Path + " has no 'PropagatingVgws'\n"},
      {"gw without customized_cidr_list",
       [&] { editJson(gw + "/spoke-a.txt", [](Json& j) { j.erase("customized_cidr_list"); }); }, "",
       "BackupError: " + gw + "/spoke-a.txt has no 'customized_cidr_list'\n"},
      {"natgw without SubnetId", [&] { editJson(nat0Path, [](Json& j) { j.erase("SubnetId"); }); },
       "", "BackupError: " + nat0Path + " has no 'SubnetId'\n"},
      {"a table EC2 does not know", [&] {
         editJson(rt0Path, [](Json& j) { j["RouteTableId"] = "rtb-0123456789abcdef0"; });
         fs::rename(rt0Path, rt + "/rtb-0123456789abcdef0.txt");
       },
       "", "BackupError: Route table rtb-0123456789abcdef0 of the backups does not exist in EC2; "
           "nothing was changed\n"},
      // Last: it changes moto.
      {"a released allocation", [&] {
         std::ifstream in(nat0Path);
         const std::string allocation =
             Json::parse(in)["NatGatewayAddresses"][0]["AllocationId"];
         motoCall("ReleaseAddress", {{"AllocationId", allocation}});
       },
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(vpcDir);
    fs::copy(pristine, vpcDir, fs::copy_options::recursive);
    c.spoil();
    controller_->clearRequests();
    rollbackVpc_ = v.vpcId;
    const RunResult r = runRollback();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::string out;
    for (const auto& l : r.lines) out += l + "\n";
    EXPECT_EQ(out, c.out);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
      if (std::string(c.name) != "a table EC2 does not know") {
        EXPECT_THAT(actions(), IsEmpty());  // checked before the login
      }
    } else {
      EXPECT_THAT(r.err, ::testing::HasSubstr("does not exist any more (released?); nothing was changed"));
    }
    EXPECT_THAT(changingActions(), IsEmpty());
    if (std::string(c.name) != "a released allocation") EXPECT_EQ(picture(v), afterFlow);
    EXPECT_EQ(spokePicture(), spokeAfterFlow);
  }
}

// A controller that refuses to rebuild the spoke gateway stops the run with
// status 1 before anything is built on it; run again, rollback finishes.
TEST_F(RollbackRefusal, ARefusedRebuildStopsAndARerunFinishes) {
  const SeededVpc v = seedVpc(2, /*privateSubnets=*/true);
  addExistingSpoke(v.vpcId);
  const VpcPicture before = picture(v);
  const SpokePicture spokeBefore = spokePicture();
  ASSERT_EQ(runFlow(v.vpcId, {}).status, 0);
  controller_->refuseNext("create_spoke_gw", "Quota exceeded.");
  controller_->clearRequests();

  rollbackVpc_ = v.vpcId;
  RunResult r = runRollback();
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err,
            "Error: The controller refused create_spoke_gw for spoke-a; the run stops here and "
            "nothing after it was done\n");
  EXPECT_EQ(changingActions().back(), "create_spoke_gw");
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "{'return': False, 'reason': 'Quota exceeded.'}");

  r = runRollback();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(picture(v), before);
  EXPECT_EQ(spokePicture(), spokeBefore);
}

// After --greenfield there is no spoke gateway backup: an EIP held by
// anything stops rollback before any change, naming the EIP. Once the EIP is
// free and the run's spoke gateway deleted at the controller, rollback
// restores the VPC.
TEST_F(RollbackRefusal, AfterGreenfieldAHeldEipRefusesUntilItIsFree) {
  const SeededVpc v = seedVpc(2, /*privateSubnets=*/true);
  const VpcPicture before = picture(v);
  ASSERT_EQ(runFlow(v.vpcId, {"--greenfield", "--account-name", "acct-1", "--spoke-gw-name",
                              "spoke-new", "--spoke-gw-size", "t3.small", "--public-subnet",
                              "10.0.200.0/28", "--ha-public-subnet", "10.0.201.0/28"})
                .status,
            0);
  const std::string eni = fakes::xmlText(
      motoCall("CreateNetworkInterface", {{"SubnetId", v.subnets[0]}}), "networkInterfaceId");
  const std::string association = fakes::xmlText(
      motoCall("AssociateAddress",
               {{"AllocationId", v.allocations[0]}, {"NetworkInterfaceId", eni}}),
      "associationId");
  const VpcPicture afterFlow = picture(v);
  controller_->clearRequests();

  rollbackVpc_ = v.vpcId;
  RunResult r = runRollback();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "Error: The EIP " + v.publicIps[0] + " (" + v.allocations[0] +
                       ") is in use by " + eni +
                       ", so NAT gateway " + backupDir_ + "/" + v.vpcId + "/natgw/" +
                       v.natGateways[0] +
                       ".txt cannot be rebuilt on it; free it first. Nothing was changed\n");
  EXPECT_THAT(r.lines, ElementsAre("No spoke backups found"));
  EXPECT_THAT(actions(), ElementsAre("login"));
  EXPECT_EQ(picture(v), afterFlow);

  motoCall("DisassociateAddress", {{"AssociationId", association}});
  Json state = controller_->state();
  state["gateways"] = Json::array();
  controller_->replaceState(state);
  controller_->clearRequests();
  r = runRollback();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(picture(v), before);
  EXPECT_THAT(actions(), ElementsAre("login"));
}

}  // namespace
}  // namespace corvane::scenarios
