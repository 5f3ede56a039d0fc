// A replacing handler's steps for NAT gateway A on moto, with the controller
// stand-in acting in AWS: snapshot "s1", move A's routes to B, delete A, the
// primary spoke gateway on A's EIP, snapshot "s2", single-IP SNAT, each into
// memento.json; then, as a later process, the rollback from the file, newest
// first, puts routes and EIPs back as they were, A with a new id.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "core/run_state.hpp"
#include "fakes/ec2_only_clients.hpp"
#include "commands/history.hpp"
#include "commands/memento.hpp"
#include "core/Globals.hpp"
#include "core/aws_clients.hpp"
#include "fakes/controller/fake_controller.hpp"
#include "fakes/controller/fake_controller_aws.hpp"
#include "fakes/moto/moto_seed.hpp"
#include "fakes/moto/moto_server.hpp"
#include "lib/kettlewyn_cmd.hpp"
#include "lib/quorrel_cmd.hpp"
#include "lib/spoke_cmd.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/ec2_waiters.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/process_state.hpp"
#include "platform/http/curl_transport.hpp"
#include "platform/log/handlers.hpp"

namespace corvane::lib {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

fakes::MotoServer& server() {
  static fakes::MotoServer moto({}, fakes::MotoServer::Flavor::Patched);
  return moto;
}

class SpokeRollbackOnMoto : public ::testing::Test {
 protected:
  void SetUp() override {
    server().reset();
    dir_ = fs::temp_directory_path() / ("corvane-spoke-moto-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    controller_ = std::make_unique<fakes::FakeController>(dir_.string());
    controller_->addAccount({{"account_name", "acct"}});
    newProcess();
    controller_->setAwsEffects(fakes::makeEc2Effects(raw_));
    seed();
    vpcFolder_ = (dir_ / "vpc" / vpc_).string();
    core::setVpcBackupFolder(vpcFolder_);
  }
  void TearDown() override {
    controller_.reset();
    resetProcessState();
    fs::remove_all(dir_);
  }

  // What a process starts with: fresh state, the run's EC2 client, a login
  // at the controller, the memento classes.
  void newProcess() {
    resetProcessState();
    aws::setAwsContext({nullptr, aws::fixedEnvironment(server().awsEnvironment())});
    aws::setWaiterDelayOverride(std::chrono::milliseconds(0));
    raw_ = aws::Session::fromDefaultChain()->queryCaller("ec2", "us-east-1");
    ec2_ = std::make_shared<aws::Ec2Client>(raw_);
    core::Globals::aws_client_manager = std::make_shared<fakes::Ec2OnlyClients>(ec2_);
    setControllerTransport(http::makeCurlTransport({controller_->caFile()}));
    core::Globals::controller_ip = controller_->address();
    core::Globals::CID = controller_->openSession();
    commands::registerAllMementos();
    if (!vpcFolder_.empty()) core::setVpcBackupFolder(vpcFolder_);
  }

  // NAT gateways A (10.40.1.0/24, us-east-1a) and B (10.40.2.0/24,
  // us-east-1b) on their EIPs, private tables 0 and 1 to A and 2 to B, and a
  // public table to the internet gateway: SNAT leaves that one alone.
  void seed() {
    fakes::VpcPlan plan = fakes::VpcPlan::natsInOwnAzs(2);
    plan.octet = 40;
    plan.associatePublicSubnets = false;
    plan.nats[0].routeTables = 2;
    for (fakes::NatGatewayPlan& nat : plan.nats) nat.privateSubnets = false;
    const fakes::SeededVpc v = fakes::seedVpc(*raw_, plan);
    vpc_ = v.vpcId;
    igw_ = v.igwId;
    publicRtb_ = v.publicRouteTable;
    s1_ = v.nats[0].subnet, allocA_ = v.nats[0].allocation, natA_ = v.nats[0].id, eipA_ = v.nats[0].publicIp;
    s2_ = v.nats[1].subnet, allocB_ = v.nats[1].allocation, natB_ = v.nats[1].id, eipB_ = v.nats[1].publicIp;
    rtbs_ = v.nats[0].routeTables;
    rtbs_.push_back(v.nats[1].routeTable);
  }

  Json records() const {
    return Json::array({Json{{"nat_gw_id", natA_}, {"subnet_id", s1_}, {"eip", eipA_}, {"az", "us-east-1a"}},
                        Json{{"nat_gw_id", natB_}, {"subnet_id", s2_}, {"eip", eipB_}, {"az", "us-east-1b"}}});
  }

  // Default-route target of every table of the VPC: "rtb" -> target id.
  std::map<std::string, std::string> defaultRoutes() {
    std::map<std::string, std::string> out;
    Json tables = ec2_->describeRouteTables(
        {{"Filters", Json::array({Json{{"Name", "vpc-id"}, {"Values", Json::array({vpc_})}}})}})["RouteTables"];
    for (const Json& t : tables)
      for (const Json& r : t["Routes"])
        if (r.value("DestinationCidrBlock", "") == "0.0.0.0/0")
          out[t["RouteTableId"]] = r.value("NatGatewayId", r.value("NetworkInterfaceId", r.value("GatewayId", "?")));
    return out;
  }

  // What holds an EIP: a NAT gateway's or the spoke's network interface id.
  std::string holderOf(const std::string& allocationId) {
    Json a = ec2_->describeAddresses({{"AllocationIds", Json::array({allocationId})}})["Addresses"][0];
    return a.value("NetworkInterfaceId", "");
  }

  Json availableIn(const std::string& subnet) {
    return ec2_->describeNatGateways({{"Filter", Json::array({Json{{"Name", "subnet-id"}, {"Values", Json::array({subnet})}},
                                                               Json{{"Name", "state"}, {"Values", Json::array({"available"})}}})}})
        ["NatGateways"];
  }

  fs::path dir_;
  std::string vpcFolder_;
  std::unique_ptr<fakes::FakeController> controller_;
  std::shared_ptr<aws::QueryCaller> raw_;
  std::shared_ptr<aws::Ec2Client> ec2_;
  std::string vpc_, s1_, s2_, igw_, allocA_, allocB_, natA_, natB_, eipA_, eipB_, publicRtb_;
  std::vector<std::string> rtbs_;
};

TEST_F(SpokeRollbackOnMoto, ReplacingAAndRollingBackNewestFirstRestoresRoutesAndEips) {
  const auto startRoutes = defaultRoutes();
  const std::string holderOfB = holderOf(allocB_);

  commands::MementoHistory::init(vpcFolder_);
  kettlewyn::SnapshotRTCmd s1(*ec2_, vpcFolder_, vpc_, records(), "bucket", "s1", "v2");
  commands::MementoHistory::append(*s1.execute(), true);
  kettlewyn::NatGwTrafficCmd move(*ec2_, natA_, s1_, vpc_, vpcFolder_, "s1");
  commands::MementoHistory::append(*move.moveTraffic(s2_));
  quorrel::NatGwCmd del(*ec2_, vpc_, vpcFolder_, "v2");
  commands::MementoHistory::append(*del.delete_(records()[0]));

  auto created = spoke::HsSpokeCmd(std::string("acct"), std::string("spoke"), std::nullopt, vpc_,
                                   std::string("us-east-1"))
                     .create("10.40.1.0/24", eipA_, std::string("t3.small"));
  commands::MementoHistory::append(*created);
  const Json gw = *controller_->gateway("spoke");
  const std::string eni = gw["aws_interface_id"];
  EXPECT_EQ(holderOf(allocA_), eni);  // moto shows A's EIP on the spoke's interface
  EXPECT_EQ(created->getSpokeInfo()["gw_public_ip"], eipA_);
  EXPECT_EQ(created->getSpokeInfo()["gw_subnet_id"], s1_);

  kettlewyn::SnapshotRTCmd s2(*ec2_, vpcFolder_, vpc_, records(), "bucket", "s2", "v2");
  commands::MementoHistory::append(*s2.execute());
  commands::MementoHistory::append(*spoke::SnatCmd("spoke").enable());
  for (const auto& [rtb, target] : defaultRoutes())
    EXPECT_EQ(target, rtb == publicRtb_ ? igw_ : eni) << rtb;

  // A later process rolls back from memento.json.
  newProcess();
  commands::MementoHistory::init(vpcFolder_);
  ASSERT_EQ(commands::MementoHistory::history().size(), 6u);
  EXPECT_EQ(commands::MementoHistory::rollback_command_group(), 6);

  Json inS1 = availableIn(s1_);
  ASSERT_EQ(inS1.size(), 1u);
  const std::string natA2 = inS1[0]["NatGatewayId"];
  EXPECT_NE(natA2, natA_);
  EXPECT_EQ(inS1[0]["NatGatewayAddresses"][0]["AllocationId"], allocA_);
  auto expected = startRoutes;
  for (auto& [rtb, target] : expected)
    if (target == natA_) target = natA2;
  EXPECT_EQ(defaultRoutes(), expected);
  EXPECT_FALSE(controller_->gateway("spoke").has_value());
  EXPECT_NE(holderOf(allocA_), eni);
  EXPECT_EQ(holderOf(allocB_), holderOfB);
  EXPECT_TRUE(commands::MementoHistory::isEmpty());
}

// The stand-in program with --ec2-endpoint: a primary created over HTTPS
// takes the EIP on a network interface in moto; deleting it frees the EIP.
TEST_F(SpokeRollbackOnMoto, StandInProgramActsOnTheEc2EndpointItIsGiven) {
  const std::string dir = (dir_ / "program").string();
  fs::create_directories(dir);
  // A session the stand-in accepts without a login.
  writeFileAtomically(dir + "/state.json",
                      R"({"accounts": [{"account_name": "acct"}], "sessions": ["cid-1"]})");
  const std::string program = std::string(CORVANE_BINARY_DIR) + "/tests/fakes/controller/fake_controller";
  const std::string endpoint = server().endpoint();
  const std::string info = dir + "/info.json";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    setenv("STANDIN_AWS_ACCESS_KEY_ID", "standin", 1);
    setenv("STANDIN_AWS_SECRET_ACCESS_KEY", "standin-secret", 1);
    execl(program.c_str(), program.c_str(), "--dir", dir.c_str(), "--info", info.c_str(), "--state",
          (dir + "/state.json").c_str(), "--ec2-endpoint", endpoint.c_str(), "--region", "us-east-1",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 200 && !fs::exists(info); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(info));
  const Json served = Json::parse(readFile(info));
  setControllerTransport(http::makeCurlTransport({served["ca_file"].get<std::string>()}));
  core::Globals::controller_ip = served["address"];
  core::Globals::CID = "cid-1";

  const std::string alloc = ec2_->allocateAddress({{"Domain", "vpc"}})["AllocationId"];
  const std::string eip = ec2_->describeAddresses({{"AllocationIds", Json::array({alloc})}})["Addresses"][0]["PublicIp"];
  auto memento = spoke::HsSpokeCmd(std::string("acct"), std::string("prog"), std::nullopt, vpc_,
                                   std::string("us-east-1"))
                     .create("10.40.2.0/24", eip, std::string("t3.small"));
  EXPECT_EQ(memento->getSpokeInfo()["gw_subnet_id"], s2_);
  EXPECT_FALSE(holderOf(alloc).empty());
  memento->restore();
  EXPECT_TRUE(holderOf(alloc).empty());
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace corvane::lib
