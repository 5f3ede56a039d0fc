// rollback refusing, with status 1 and nothing changed: bad backups, and an
// EIP held by something that rollback does not remove.
#include <filesystem>
#include <fstream>
#include <functional>

#include "fakes/controller/fake_controller_aws.hpp"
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

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file cut after its first member, as a copy that stopped part way
// leaves it.
void truncateAfterFirstMember(const std::string& path) {
  const std::string text = readText(path);
  writeText(path, text.substr(0, text.find(", \"")));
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
  const std::string rt0Id = fs::path(rt0Path).stem().string();
  const std::string rt1Id = rt0Id == v.routeTables[0] ? v.routeTables[1] : v.routeTables[0];
  // Another VPC with a subnet and a route table; the controller already
  // holds that VPC's gateway "other".
  const std::string otherVpc =
      fakes::xmlText(motoCall("CreateVpc", {{"CidrBlock", "10.9.0.0/16"}}), "vpcId");
  const std::string otherSubnet = fakes::xmlText(
      motoCall("CreateSubnet", {{"VpcId", otherVpc}, {"CidrBlock", "10.9.1.0/24"}}), "subnetId");
  const std::string otherTable =
      fakes::xmlText(motoCall("CreateRouteTable", {{"VpcId", otherVpc}}), "routeTableId");
  ASSERT_EQ(controller_->gateway("other")->value("vpc_id", ""), "vpc-0therother");
  const Json gatewaysAfterFlow = controller_->state()["gateways"];
  const size_t natGatewaysAfterFlow =
      ec2_->describeNatGateways(Json::object())["NatGateways"].size();
  // The refusal of a file cut after its first member (truncateAfterFirstMember).
  const auto truncatedError = [&](const std::string& path) {
    const std::string column =
        std::to_string(readText(pristine + path.substr(vpcDir.size())).find(", \"") + 1);
    return "BackupError: invalid JSON in " + path +
           ": [json.exception.parse_error.101] parse error at line 1, column " + column +
           ": syntax error while parsing object - unexpected end of input; expected '}'\n";
  };
  // A tag of a NAT gateway backup whose value nests a million lists deep (2 MB).
  const auto nestDeep = [](const std::string& path) {
    std::ifstream in(path);
    Json j = Json::parse(in);
    j["Tags"] = Json::array({Json{{"Key", "Name"}, {"Value", "@deep@"}}});
    std::string text = j.dump();
    text.replace(text.find("\"@deep@\""), 8,
                 std::string(1000000, '[') + std::string(1000000, ']'));
    writeText(path, text);
  };

  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string out;  // printed lines, without time stamps
    std::string err;
    bool afterLogin = false;  // refused on what EC2 or the controller holds
  } cases[] = {
      {"rt missing", [&] { fs::remove_all(rt); }, "",
       "BackupError: " + rt + " is not a folder of route table backups\n"},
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
       "BackupError: invalid JSON in " + gw +
           "/spoke-a.txt: [json.exception.parse_error.101] parse error at line 1, column 13: "
           "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
           "literal\n"},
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
           "nothing was changed\n", true},
      // Damaged or foreign backups: each refused before the first change.
      {"gw of another VPC", [&] {
         editJson(gw + "/spoke-a.txt", [&](Json& j) { j["vpc_id"] = otherVpc; });
       },
       "", "BackupError: " + gw + "/spoke-a.txt is the backup of spoke gateway spoke-a in " +
               otherVpc + ", not in " + v.vpcId + "; nothing was changed\n"},
      {"gw naming another VPC's gateway", [&] {
         editJson(gw + "/spoke-a.txt", [&](Json& j) { j["gw_name"] = "other"; });
       },
       "", "BackupError: The controller places spoke gateway other of " + gw +
               "/spoke-a.txt in vpc-0therother, not in " + v.vpcId + "; nothing was changed\n",
       true},
      {"rt naming another table inside", [&] {
         editJson(rt0Path, [&](Json& j) { j["RouteTableId"] = rt1Id; });
       },
       "", "BackupError: " + rt0Path + " holds route table " + rt1Id + ", not " + rt0Id +
               " that its name gives; nothing was changed\n"},
      {"rt of another VPC", [&] { editJson(rt0Path, [&](Json& j) { j["VpcId"] = otherVpc; }); },
       "", "BackupError: " + rt0Path + " is the backup of a route table in " + otherVpc +
               ", not in " + v.vpcId + "; nothing was changed\n"},
      {"a table of another VPC", [&] {
         editJson(rt0Path, [&](Json& j) { j["RouteTableId"] = otherTable; });
         fs::rename(rt0Path, rt + "/" + otherTable + ".txt");
       },
       "", "BackupError: Route table " + otherTable + " of the backups lies in " + otherVpc +
               ", not in " + v.vpcId + "; nothing was changed\n", true},
      {"rt truncated", [&] { truncateAfterFirstMember(rt0Path); }, "", truncatedError(rt0Path)},
      {"natgw subnet of another VPC", [&] {
         editJson(nat0Path, [&](Json& j) { j["SubnetId"] = otherSubnet; });
       },
       "", "BackupError: The subnet " + otherSubnet + " of " + nat0Path + " lies in " + otherVpc +
               ", not in " + v.vpcId + "; nothing was changed\n", true},
      {"natgw subnet EC2 does not know", [&] {
         editJson(nat0Path, [&](Json& j) { j["SubnetId"] = "subnet-0123456789abcdef0"; });
       },
       "", "BackupError: The subnet subnet-0123456789abcdef0 of " + nat0Path +
               " does not exist in EC2; nothing was changed\n", true},
      {"natgw truncated", [&] { truncateAfterFirstMember(nat0Path); }, "",
       truncatedError(nat0Path)},
      {"natgw tag nested a million deep", [&] { nestDeep(nat0Path); }, "",
       "BackupError: invalid JSON in " + nat0Path + ": nested deeper than 512 levels\n"},
      {"natgw without AllocationId", [&] {
         editJson(nat0Path, [](Json& j) { j["NatGatewayAddresses"][0].erase("AllocationId"); });
       },
       "", "BackupError: " + nat0Path + " has no 'AllocationId'\n"},
      // An earlier build backed a private NAT gateway up as one of the two.
      {"natgw of a private NAT gateway", [&] {
         editJson(nat0Path, [](Json& j) {
           j["ConnectivityType"] = "private";
           j["NatGatewayAddresses"][0] =
               Json{{"NetworkInterfaceId", "eni-0123456789abcdef0"}, {"PrivateIp", "10.0.1.9"}};
         });
       },
       "", "BackupError: " + nat0Path + " is the backup of private NAT gateway " +
               fs::path(nat0Path).stem().string() +
               ", which rollback does not rebuild (it has no EIP); nothing was changed\n"},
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
      if (!c.afterLogin) {
        EXPECT_THAT(actions(), IsEmpty());  // checked before the login
      }
    } else {
      EXPECT_THAT(r.err, ::testing::HasSubstr("does not exist any more (released?); nothing was changed"));
    }
    EXPECT_THAT(changingActions(), IsEmpty());
    if (std::string(c.name) != "a released allocation") { EXPECT_EQ(picture(v), afterFlow); }
    EXPECT_EQ(spokePicture(), spokeAfterFlow);
    EXPECT_EQ(controller_->state()["gateways"], gatewaysAfterFlow);
    EXPECT_EQ(ec2_->describeNatGateways(Json::object())["NatGateways"].size(), natGatewaysAfterFlow);
  }
}

// A controller record whose transit gateway is not text (nor no value) is
// refused before the first change: it names no gateway to detach from, and
// taking it for "none" would delete an attached spoke gateway.
TEST_F(RollbackRefusal, AControllerTransitOfAnotherKindStopsBeforeAnyChange) {
  const SeededVpc v = seedVpc(2, /*privateSubnets=*/true);
  addExistingSpoke(v.vpcId);
  ASSERT_EQ(runFlow(v.vpcId, {}).status, 0);
  Json state = controller_->state();
  bool found = false;
  for (Json& gateway : state["gateways"])
    if (gateway["gw_name"] == "spoke-a") {
      gateway["transit_gw_name"] = 5;
      found = true;
    }
  ASSERT_TRUE(found) << state["gateways"].dump();
  controller_->replaceState(state);
  const VpcPicture afterFlow = picture(v);
  controller_->clearRequests();

  rollbackVpc_ = v.vpcId;
  const RunResult r = runRollback();
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err, "TypeError: 'transit_gw_name' holds a number: text is needed\n");
  EXPECT_THAT(changingActions(), IsEmpty());
  EXPECT_EQ(picture(v), afterFlow);
  EXPECT_EQ(controller_->state()["gateways"], state["gateways"]);
}

// A controller that refuses to rebuild the spoke gateway stops the run with
// status 1 before anything is built on it. A refused setting of the rebuilt
// gateway (SNAT off, its custom routes) stops nothing else: the VPC is restored, and
// the run ends with status 1 naming the gateway and what is left. Run again
// once the refusal is gone, rollback finishes.
TEST_F(RollbackRefusal, ARefusalEndsWithStatusOneAndARerunFinishes) {
  struct Case {
    const char* refused;
    std::string err;
    std::string lastChange;  // the last changing action of the refused run
    bool vpcRestored;        // the routes and NAT gateways are back after the refused run
    bool snatOffInBackup = false;  // the gateway's backup says SNAT was off
  } cases[] = {
      {"create_spoke_gw",
       "Error: The controller refused create_spoke_gw for spoke-a; the run stops here and "
       "nothing after it was done\n",
       "create_spoke_gw", false},
      {"edit_gateway_custom_routes",
       "Error: The controller refused edit_gateway_custom_routes for spoke-a: its custom routes "
       "(10.50.0.0/16, 10.60.0.0/16) are not set. The rest of the rollback was done; run rollback "
       "again once the cause is cleared\n",
       "associate_attachment_to_multi_cloud_security_domain", true},
      {"disable_snat",
       "Error: The controller refused disable_snat for spoke-a: its SNAT is still on. The rest of "
       "the rollback was done; run rollback again once the cause is cleared\n",
       "associate_attachment_to_multi_cloud_security_domain", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    TearDown();
    SetUp();
    const auto [v, before, spokeBefore, flowStatus] = migrateFreshVpc();
    ASSERT_EQ(flowStatus, 0);
    if (c.snatOffInBackup)
      editJson(backupDir_ + "/" + v.vpcId + "/gw/spoke-a.txt", [](Json& j) { j["enable_nat"] = "no"; });
    controller_->refuseNext(c.refused, "Quota exceeded.");
    controller_->clearRequests();

    RunResult r = runRollback();
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, c.err);
    ASSERT_FALSE(changingActions().empty());
    EXPECT_EQ(changingActions().back(), c.lastChange);
    EXPECT_THAT(r.lines, ::testing::Contains("{'return': False, 'reason': 'Quota exceeded.'}"));
    if (!c.vpcRestored) {
      ASSERT_FALSE(r.lines.empty());
      EXPECT_EQ(r.lines.back(), "{'return': False, 'reason': 'Quota exceeded.'}");
    } else {
      EXPECT_EQ(picture(v), before);
      SpokePicture left = spokeBefore;
      if (std::string(c.refused) == "edit_gateway_custom_routes") left.spoke["customized_cidr_list"] = Json::array();
      EXPECT_EQ(spokePicture(), left);
    }

    r = runRollback();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(picture(v), before);
    EXPECT_EQ(spokePicture(), spokeBefore);
  }
}

// The rebuilt spoke gateway's creation goes unanswered (the connection drops
// once the request is read): the run stops with status 1 on one line that
// names the action and the gateway, so the operator knows what to look for
// at the controller; run again, rollback finishes.
TEST_F(RollbackRefusal, AnUnansweredCreationNamesTheActionAndTheGateway) {
  const auto [v, before, spokeBefore, flowStatus] = migrateFreshVpc();
  ASSERT_EQ(flowStatus, 0);
  controller_->dropNextConnections(1, "create_spoke_gw");
  controller_->clearRequests();

  RunResult r = runRollback();
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err, "TransportError: create_spoke_gw for spoke gateway spoke-a got no answer from the controller: "
                   "POST https://" + controller_->address() +
                       "/v1/api: connection failed (Empty reply from server)\n");
  ASSERT_FALSE(changingActions().empty());
  EXPECT_EQ(changingActions().back(), "create_spoke_gw");

  r = runRollback();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(picture(v), before);
  EXPECT_EQ(spokePicture(), spokeBefore);
}

// After --greenfield there is no spoke gateway backup: an EIP held by
// anything (here the run's own spoke gateway) stops rollback before any
// change, naming the EIP. Once the run's spoke gateway is deleted at the
// controller, which frees the EIPs and takes the default routes its SNAT
// held, rollback restores the VPC.
TEST_F(RollbackRefusal, AfterGreenfieldAHeldEipRefusesUntilItIsFree) {
  const SeededVpc v = seedVpc(2, /*privateSubnets=*/true);
  const VpcPicture before = picture(v);
  ASSERT_EQ(runFlow(v.vpcId, {"--greenfield", "--account-name", "acct-1", "--spoke-gw-name",
                              "spoke-new", "--spoke-gw-size", "t3.small", "--public-subnet",
                              "10.0.200.0/28", "--ha-public-subnet", "10.0.201.0/28"})
                .status,
            0);
  // Both EIPs are held (NAT gateway i's by the spoke gateway or its HA
  // gateway); rollback reads the natgw/ backups in name order, so the first
  // of them by name is the one it names.
  const size_t first = v.natGateways[1] < v.natGateways[0] ? 1 : 0;
  const std::string eni = spokeInterface(first == 0 ? "spoke-new" : "spoke-new-hagw");
  const VpcPicture afterFlow = picture(v);
  controller_->clearRequests();

  rollbackVpc_ = v.vpcId;
  RunResult r = runRollback();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "Error: The EIP " + v.publicIps[first] + " (" + v.allocations[first] +
                       ") is in use by " + eni +
                       ", so NAT gateway " + backupDir_ + "/" + v.vpcId + "/natgw/" +
                       v.natGateways[first] +
                       ".txt cannot be rebuilt on it; free it first. Nothing was changed\n");
  EXPECT_THAT(r.lines, ElementsAre("No spoke backups found"));
  EXPECT_THAT(actions(), ElementsAre("login"));
  EXPECT_EQ(picture(v), afterFlow);

  Json state = controller_->state();
  for (const Json& gw : state["gateways"]) fakes::makeEc2Effects(caller_)->removeGateway(gw);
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
