// A replacing handler's steps for one NAT gateway on moto with the real EC2
// client: snapshot "s1", move A's routes to B's subnet, delete A, each
// appended to the memento history of a VPC backup folder; then, as a later
// process, the rollback from memento.json puts A back in its subnet on its
// EIP with its routes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/run_state.hpp"
#include "fakes/dry_run.hpp"
#include "fakes/ec2_only_clients.hpp"
#include "commands/history.hpp"
#include "commands/memento.hpp"
#include "core/Globals.hpp"
#include "fakes/moto/moto_seed.hpp"
#include "fakes/moto/moto_server.hpp"
#include "core/aws_clients.hpp"
#include "lib/kettlewyn_cmd.hpp"
#include "lib/quorrel_cmd.hpp"
#include "platform/awssdk/aws_error.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/ec2_waiters.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/process_state.hpp"
#include "platform/log/handlers.hpp"

namespace corvane::lib {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Carries the process id so that two test processes do not write their actions into one file.
const std::string kActionLog = fs::temp_directory_path() / ("corvane-natgw-moto-actions-" + std::to_string(::getpid()));

// One server serves every test of the process, started by the first call. Tests share it, which is
// why SetUp resets it before anything else.
fakes::MotoServer& server() {
  static fakes::MotoServer moto({{"CORVANE_MOTO_ACTION_LOG", kActionLog}}, fakes::MotoServer::Flavor::Patched);
  return moto;
}

// Refuses DescribeRouteTables of one table, as EC2 does for a table that
// went away between the listing and its snapshot.
class RefusingCaller : public aws::QueryCaller {
 public:
  RefusingCaller(std::shared_ptr<aws::QueryCaller> inner, std::string rtb) : inner_(std::move(inner)), rtb_(std::move(rtb)) {}
  aws::QueryReply call(const std::string& action, const aws::QueryParams& params, bool idempotent) override {
    // Looks only at the first table id of the request, so it refuses a look-up that starts with
    // this table. A listing by filter still passes, and the table is seen in the listing but fails
    // when it is asked for by id.
    for (const auto& [k, v] : params)
      if (action == "DescribeRouteTables" && k == "RouteTableId.1" && v == rtb_)
        throw aws::AwsError("ec2", action, 400, "InvalidRouteTableID.NotFound", "The routeTable ID '" + rtb_ + "' does not exist", "r");
    return inner_->call(action, params, idempotent);
  }

 private:
  std::shared_ptr<aws::QueryCaller> inner_;
  std::string rtb_;
};

// Each test starts with a freshly seeded VPC on the shared server and an empty backup folder path.
// replaceA() plays the first process; newProcess() then drops what was held in memory, so that
// whatever the rollback knows must come from the files. routes() and availableIn() read the
// outcome from the server itself, not from the code under test.
class NatGwRollbackOnMoto : public ::testing::Test {
 protected:
  void SetUp() override {
    server().reset();
    fs::remove(kActionLog);
    dir_ = fs::temp_directory_path() / ("corvane-natgw-moto-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Comes before seed(), which sends its calls through raw_. vpcFolder_ is still empty here, so
    // this first call registers no backup folder; a later newProcess() does.
    newProcess();
    seed();
    // The VPC id exists only after seeding. The folder itself is not created here, which lets the
    // dry-run test check that nobody made it.
    vpcFolder_ = (dir_ / "natgw" / "123456789012" / vpc_).string();
  }
  void TearDown() override {
    fs::remove_all(dir_);
    resetProcessState();
  }

  // What a later process starts with: fresh state, the run's client and
  // VPC backup folder, the memento classes.
  void newProcess(std::shared_ptr<aws::QueryCaller> caller = nullptr) {
    resetProcessState();
    aws::setAwsContext({nullptr, aws::fixedEnvironment(server().awsEnvironment())});
    // Waiters poll again at once instead of sleeping between tries.
    aws::setWaiterDelayOverride(std::chrono::milliseconds(0));
    raw_ = aws::Session::fromDefaultChain()->queryCaller("ec2", "us-east-1");
    // Only ec2_ goes through an injected caller. raw_ keeps the direct one, so the checks can
    // still read a table that the injected caller refuses.
    ec2_ = std::make_shared<aws::Ec2Client>(caller ? caller : raw_);
    core::Globals::aws_client_manager = std::make_shared<fakes::Ec2OnlyClients>(ec2_);
    commands::registerAllMementos();
    if (!vpcFolder_.empty()) core::setVpcBackupFolder(vpcFolder_);
    // A new recorder for each process, so messages of an earlier one are not mixed in.
    logs_ = std::make_shared<log::RecordingHandler>();
    log::getLogger("corvane").addHandler(logs_);
    log::getLogger("corvane").setLevel(log::INFO);
  }

  // NAT gateways A (10.30.1.0/24, us-east-1a) and B (10.30.2.0/24,
  // us-east-1b) on their EIPs, no internet gateway; private tables 0 and 1
  // to A and 2 to B, table 0 also 192.168.0.0/16 to A.
  void seed() {
    fakes::VpcPlan plan = fakes::VpcPlan::natsInOwnAzs(2);
    plan.octet = 30;
    plan.internetGateway = false;
    plan.nats[0].routeTables = 2;
    // As a NAT gateway made by a stack carries it; AWS keeps "aws:" tags for
    // itself, so the re-created one goes without.
    plan.nats[0].tags = {{"Name", "nat-A"}, {"aws:cloudformation:stack-name", "net"}, {"team", "net"}};
    for (fakes::NatGatewayPlan& nat : plan.nats) nat.privateSubnets = false;
    const fakes::SeededVpc v = fakes::seedVpc(*raw_, plan);
    vpc_ = v.vpcId;
    s1_ = v.nats[0].subnet, allocA_ = v.nats[0].allocation, natA_ = v.nats[0].id, eipA_ = v.nats[0].publicIp;
    s2_ = v.nats[1].subnet, allocB_ = v.nats[1].allocation, natB_ = v.nats[1].id, eipB_ = v.nats[1].publicIp;
    // A's two tables come first and B's one last, so rtbs_[0] and rtbs_[1] start on A and rtbs_[2]
    // on B. The tests rely on these positions.
    rtbs_ = v.nats[0].routeTables;
    rtbs_.push_back(v.nats[1].routeTable);
    fakes::seedNatRoute(*raw_, rtbs_[0], "192.168.0.0/16", natA_);
  }

  // A must stay the first element: replaceA() deletes the gateway of records()[0].
  Json records() const {
    return Json::array({Json{{"nat_gw_id", natA_}, {"subnet_id", s1_}, {"eip", eipA_}, {"az", "us-east-1a"}},
                        Json{{"nat_gw_id", natB_}, {"subnet_id", s2_}, {"eip", eipB_}, {"az", "us-east-1b"}}});
  }

  // The handler's three steps for NAT gateway A.
  void replaceA() {
    // The order matters. The move works from snapshot "s1", so the snapshot has to be on disk
    // first, and A may go only once no route points to it. Undoing runs the other way: a gateway
    // must exist again before routes can return to it.
    commands::MementoHistory::init(vpcFolder_);
    kettlewyn::SnapshotRTCmd snap(*ec2_, vpcFolder_, vpc_, records(), "bucket", "s1", "v2");
    commands::MementoHistory::append(*snap.execute(), true);
    kettlewyn::NatGwTrafficCmd move(*ec2_, natA_, s1_, vpc_, vpcFolder_, "s1");
    commands::MementoHistory::append(*move.moveTraffic(s2_));
    quorrel::NatGwCmd del(*ec2_, vpc_, vpcFolder_, "v2");
    commands::MementoHistory::append(*del.delete_(records()[0]));
  }

  // NAT gateway target of each route, "rtb dest" -> target (read past any
  // injected fault).
  std::map<std::string, std::string> routes() {
    // Routes without a NAT gateway, such as the local one, are left out. Comparing the whole map
    // therefore also catches a NAT route that was added or lost.
    std::map<std::string, std::string> out;
    for (const auto& rtb : rtbs_) {
      Json t = aws::Ec2Client(raw_).describeRouteTables({{"RouteTableIds", Json::array({rtb})}})["RouteTables"][0];
      for (const Json& r : t["Routes"])
        if (r.contains("NatGatewayId")) out[rtb + " " + r["DestinationCidrBlock"].get<std::string>()] = r["NatGatewayId"];
    }
    return out;
  }

  // The state filter is needed because EC2 goes on listing a deleted NAT gateway for a while;
  // without it A would still be found in its subnet after the delete.
  Json availableIn(const std::string& subnet) {
    return aws::Ec2Client(raw_).describeNatGateways({{"Filter", Json::array({Json{{"Name", "subnet-id"}, {"Values", Json::array({subnet})}},
                                                               Json{{"Name", "state"}, {"Values", Json::array({"available"})}}})}})
        ["NatGateways"];
  }

  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    // If no action was logged the file does not exist; the stream then yields no line and the list
    // is empty.
    std::ifstream in(kActionLog);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : logs_->entries()) out.push_back(e.record.message);
    return out;
  }

  fs::path dir_;
  std::string vpcFolder_;
  std::shared_ptr<aws::QueryCaller> raw_;
  std::shared_ptr<aws::Ec2Client> ec2_;
  std::shared_ptr<log::RecordingHandler> logs_;
  std::string vpc_, s1_, s2_, allocA_, allocB_, natA_, natB_, eipA_, eipB_;
  std::vector<std::string> rtbs_;
};

TEST_F(NatGwRollbackOnMoto, RollbackFromMementoJsonPutsNatGatewayAAndItsRoutesBack) {
  replaceA();
  // All four NAT routes now end at B: the three that were A's, and the one B had from the start.
  EXPECT_EQ(routes(), (std::map<std::string, std::string>{{rtbs_[0] + " 0.0.0.0/0", natB_},
                                                          {rtbs_[0] + " 192.168.0.0/16", natB_},
                                                          {rtbs_[1] + " 0.0.0.0/0", natB_},
                                                          {rtbs_[2] + " 0.0.0.0/0", natB_}}));
  EXPECT_TRUE(availableIn(s1_).empty());
  EXPECT_TRUE(fs::exists(vpcFolder_ + "/nat/" + natA_ + ".txt"));
  for (const auto& rtb : {rtbs_[0], rtbs_[1], rtbs_[2]}) EXPECT_TRUE(fs::exists(vpcFolder_ + "/rt/s1/" + rtb + ".txt"));

  // A later process reads memento.json and rolls the group back.
  newProcess();
  // The reset emptied the history in memory, so the three records counted next were read back from
  // memento.json.
  commands::MementoHistory::init(vpcFolder_);
  ASSERT_EQ(commands::MementoHistory::history().size(), 3u);
  // The return value counts the undone records: snapshot, move and delete, taken back as one
  // group.
  EXPECT_EQ(commands::MementoHistory::rollback_command_group(), 3);

  Json inS1 = availableIn(s1_);
  ASSERT_EQ(inS1.size(), 1u);
  const std::string natA2 = inS1[0]["NatGatewayId"];
  // EC2 gives the re-created gateway a new id, so the routes have to be put on natA2; the id
  // stored in the snapshot files no longer works as a target.
  EXPECT_NE(natA2, natA_);
  // The same allocation means the same public address, which is what peers outside the VPC see.
  EXPECT_EQ(inS1[0]["NatGatewayAddresses"][0]["AllocationId"], allocA_);
  EXPECT_EQ(inS1[0]["Tags"], (Json::array({Json{{"Key", "Name"}, {"Value", "nat-A"}}, Json{{"Key", "team"}, {"Value", "net"}}})));
  // The last table stays on B. It pointed to B before the move too, so a rollback that took every
  // route now on B would wrongly move it.
  EXPECT_EQ(routes(), (std::map<std::string, std::string>{{rtbs_[0] + " 0.0.0.0/0", natA2},
                                                          {rtbs_[0] + " 192.168.0.0/16", natA2},
                                                          {rtbs_[1] + " 0.0.0.0/0", natA2},
                                                          {rtbs_[2] + " 0.0.0.0/0", natB_}}));
  // Undoing the snapshot removes its folder, while the description of the deleted gateway stays on
  // disk.
  EXPECT_FALSE(fs::exists(vpcFolder_ + "/rt/s1"));
  EXPECT_TRUE(fs::exists(vpcFolder_ + "/nat/" + natA_ + ".txt"));
  EXPECT_TRUE(commands::MementoHistory::isEmpty());
}

TEST_F(NatGwRollbackOnMoto, DryRunChangesNothingAndWritesNothing) {
  fakes::setDryRun(*ec2_);
  // Seeding has already sent creating calls to the server. The log is dropped so that only the
  // calls made from here on are judged.
  fs::remove(kActionLog);
  replaceA();
  commands::MementoHistory::rollback_command_group();
  const std::set<std::string> reading = {"DescribeRouteTables", "DescribeNatGateways", "DescribeAddresses"};
  for (const auto& a : actions()) EXPECT_TRUE(reading.count(a)) << a;
  // Neither the snapshot files nor memento.json may appear, so even the folder that would hold
  // them must be absent.
  EXPECT_FALSE(fs::exists(vpcFolder_));
  EXPECT_EQ(availableIn(s1_)[0]["NatGatewayId"], natA_);
}

TEST_F(NatGwRollbackOnMoto, TableFailingToSnapshotStopsBeforeAnythingMoves) {
  // rtbs_[1] is the second of A's tables, so the refusal hits a table that the move would have
  // changed.
  newProcess(std::make_shared<RefusingCaller>(raw_, rtbs_[1]));
  commands::MementoHistory::init(vpcFolder_);
  kettlewyn::SnapshotRTCmd snap(*ec2_, vpcFolder_, vpc_, records(), "bucket", "s1", "v2");
  EXPECT_THROW(snap.execute(), Error);
  // The failed execute() must not have put a record into the history by itself, or a later
  // rollback would try to undo a step that never finished.
  EXPECT_TRUE(commands::MementoHistory::isEmpty());
  EXPECT_EQ(routes()[rtbs_[1] + " 0.0.0.0/0"], natA_);
  EXPECT_EQ(availableIn(s1_).size(), 1u);
}

TEST_F(NatGwRollbackOnMoto, TamperedBackupFolderTouchesNothingOutside) {
  replaceA();
  const fs::path outside = dir_ / "outside";
  // Has the same rt/s1 shape as the folder that a successful rollback deletes, so following the
  // altered path would take keep.txt with it.
  fs::create_directories(outside / "rt" / "s1");
  std::ofstream(outside / "rt" / "s1" / "keep.txt") << "keep";
  // Someone edits the downloaded memento.json.
  Json mementos = Json::parse(readFile(vpcFolder_ + "/memento.json"));
  for (Json& m : mementos) m["attributes"]["backupdir"] = outside.string();
  // Written before newProcess(), so the next init reads the altered records. Loading them
  // succeeds; the refusal comes only when an undo is tried.
  writeFileAtomically(vpcFolder_ + "/memento.json", mementos.dump(2));

  newProcess();
  commands::MementoHistory::init(vpcFolder_);
  // The newest record's undo is refused: it stays, with every older one.
  try {
    commands::MementoHistory::rollback_command_group();
    ADD_FAILURE() << "the refused folder was taken for an undo done";
  } catch (const commands::UndoFailed& e) {
    EXPECT_NE(std::string(e.what()).find("the stored folder " + outside.string() + " names no folder of "),
              std::string::npos)
        << e.what();
  }
  // The file must be unchanged record for record, since dropping the refused one would lose the
  // way back.
  EXPECT_EQ(Json::parse(readFile(vpcFolder_ + "/memento.json")), mementos);
  EXPECT_TRUE(fs::exists(outside / "rt" / "s1" / "keep.txt"));
  // The real snapshot survives as well, and no gateway was re-created in A's subnet, so the group
  // stopped at its first undo.
  EXPECT_TRUE(fs::exists(vpcFolder_ + "/rt/s1"));
  EXPECT_TRUE(availableIn(s1_).empty());
}

}  // namespace
}  // namespace corvane::lib
