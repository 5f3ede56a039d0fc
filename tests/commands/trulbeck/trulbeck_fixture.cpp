#include "commands/trulbeck/trulbeck_fixture.hpp"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/mode_registry.hpp"
#include "commands/memento.hpp"
#include "commands/ulvesta.hpp"
#include "core/Globals.hpp"
#include "fakes/controller/fake_controller_aws.hpp"
#include "fakes/memento_marks.hpp"
#include "fakes/moto/moto_clients.hpp"
#include "fakes/moto/moto_seed.hpp"
#include "fakes/moto/moto_server.hpp"
#include "lib/haverlock.hpp"
#include "lib/zelphard_http.hpp"
#include "platform/awssdk/aws_env.hpp"
#include "platform/awssdk/ec2_waiters.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/awssdk/sigv4.hpp"
#include "platform/base/clock.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"
#include "platform/http/curl_transport.hpp"

namespace corvane::commands::trulbeck::testing {

namespace fs = std::filesystem;

namespace {

const char* kAccount = "123456789012";
const char* kBucket = "trulbeck-mirror";
// The configuration carries the name of this variable, and SetUp puts the password into the
// environment under it.
const char* kPasswordEnv = "TRULBECK_TEST_CONTROLLER_PASSWORD";
const char* kPassword = "pw-Trulbeck-1";

// The server starts on first use and is shared by the tests of this program, so a test gets an
// empty cloud only because SetUp resets it.
fakes::MotoServer& moto() {
  static fakes::MotoServer server({}, fakes::MotoServer::Flavor::Patched);
  return server;
}

// A file that cannot be opened reads as an empty string. logLines then yields no messages, while
// Json::parse would throw on it, which is why mementos checks for the file first.
std::string slurpFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}


}  // namespace

// The order matters: newProcess asks controller_ for its CA file, and raw_, which the EC2 effects
// and the seeding use, exists only after newProcess. Tests with a table of cases also call
// TearDown and SetUp themselves to start each case afresh.
void TrulbeckTest::SetUp() {
  moto().reset();
  // mkdtemp replaces the X characters in place, so it needs this writable string, which afterwards
  // holds the real directory name.
  std::string tmpl = (fs::temp_directory_path() / "corvane-trulbeck-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  dir_ = tmpl;
  controller_ = std::make_unique<fakes::FakeController>(dir_);
  controller_->setUser("admin", kPassword);
  controller_->addAccount({{"account_name", "acct"}});
  ::setenv(kPasswordEnv, kPassword, 1);
  newProcess();
  controller_->setAwsEffects(fakes::makeEc2Effects(raw_));
  fakes::createMotoBucket(moto(), kBucket);

  fakes::VpcPlan plan = fakes::VpcPlan::natsInOwnAzs(3);
  plan.octet = 40;
  plan.associatePublicSubnets = false;
  for (fakes::NatGatewayPlan& nat : plan.nats) nat.privateSubnets = false;
  const fakes::SeededVpc v = fakes::seedVpc(*raw_, plan);
  vpc_ = v.vpcId;
  igw_ = v.igwId;
  publicRtb_ = v.publicRouteTable;
  // The pointers map the seeded gateways to the named members by position: v.nats[0] fills X,
  // v.nats[1] fills Y and v.nats[2] fills Z.
  NatSeed* seeded[] = {&X, &Y, &Z};
  for (std::size_t i = 0; i < 3; ++i) {
    const fakes::SeededNatGateway& n = v.nats[i];
    *seeded[i] = NatSeed{n.subnet, n.subnetCidr, n.az, n.allocation, n.publicIp, n.id, n.routeTable};
  }
  // The public subnets without NAT gateway, each with a free EIP.
  auto bare = [&](NatSeed& n, const std::string& cidr, const std::string& az) {
    const fakes::SeededEip eip = fakes::seedEip(*raw_);
    n = NatSeed{fakes::seedSubnet(*raw_, vpc_, cidr, az), cidr, az, eip.allocation, eip.publicIp, "", ""};
  };
  bare(A2, "10.40.4.0/24", "us-east-1a");
  bare(D, "10.40.5.0/24", "us-east-1d");
}

void TrulbeckTest::TearDown() {
  out_.reset();
  controller_.reset();
  ::unsetenv(kPasswordEnv);
  resetProcessState();
  // With an error_code, remove_all reports a failed removal there instead of throwing out of the
  // teardown.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// The old capture is dropped first, because the assignment at the end would otherwise build the
// new one while the old one still held stdout. The new capture comes last, so it starts with the
// run's own output. controller_, the seeded cloud and dir_ are left alone, which lets a later run
// resume from what an earlier one did.
void TrulbeckTest::newProcess() {
  out_.reset();
  resetProcessState();
  aws::setAwsContext({nullptr, aws::fixedEnvironment(moto().awsEnvironment())});
  // A zero delay keeps polling for NAT gateway states from slowing the tests.
  aws::setWaiterDelayOverride(std::chrono::milliseconds(0));
  raw_ = aws::Session::fromDefaultChain()->queryCaller("ec2", "us-east-1");
  ec2_ = std::make_shared<aws::Ec2Client>(raw_);
  lib::setControllerTransport(http::makeCurlTransport({controller_->caFile()}));
  registerAllMementos();
  registerAllHandlers();
  lib::Common::initLogLocation(Json{{"log_output_path", dir_}});
  out_ = std::make_unique<fakes::StdoutCapture>();
}

Json TrulbeckTest::config() const {
  return Json{
      {"id", "trulbeck"},
      {"hs_mode", 2},
      {"log_output_path", dir_},
      {"vpc",
       {{"vpc_id", vpc_},
        {"aws_account_id", kAccount},
        {"role_name", "corvane-role"},
        {"spoke_gw_name", "spoke"},
        {"spoke_gw_size", nullptr},
        {"region", "us-east-1"},
        {"tag_route_table", {{"key", "corvane"}, {"value", "trulbeck"}}}}},
      {"controller",
       {{"controller_ip", controller_->address()},
        {"controller_user", "admin"},
        {"controller_password_env", kPasswordEnv},
        {"aws_account_name", "acct"},
        {"ctrl_role_app", "ctrl-app"},
        {"ctrl_role_ec2", "ctrl-ec2"}}},
      {"backup", {{"backup_folder", dir_ + "/out"}, {"s3_bucket", kBucket}, {"natgw_backup_dir", "backups"}}},
      {"test",
       {{"enable_test", false},
        {"input_test_config", dir_ + "/test-in.json"},
        {"output_test_config", dir_ + "/test-out.json"}}},
      {"workflow_account", Json::object()}};
}

// The route table of the seed has no place in the record. target_spoke is null here, and a test
// that wants a paired record sets it afterwards.
Json TrulbeckTest::record(const NatSeed& n, const std::string& size, const std::string& initialSize) const {
  return Json{{"nat_gw_id", n.nat},   {"subnet_id", n.subnet},       {"subnet_cidr", n.cidr},
              {"bps", 1000.0},        {"size", size},                {"eip", n.eip},
              {"initial_size", initialSize}, {"az", n.az},           {"target_spoke", nullptr}};
}

Json TrulbeckTest::threeRecords() const {
  return Json::array({record(X, "t3.medium", "t3.large"), record(Y, "t3.medium", "t3.medium"),
                      record(Z, "t3.medium", "t3.medium")});
}

// Opening the stream truncates the file, so a second call replaces the earlier list. The temporary
// stream closes at the end of the statement, before a run can read the file.
void TrulbeckTest::writeList(const Json& records) const {
  fs::create_directories(folder());
  std::ofstream(folder() + "/history.json")
      << Json::array({Json{{"id", 0}, {"cmd", "discover_natgw"}, {"natgws", records}}}).dump(2);
}

// A name other than "execute" or "revert" selects cleanup.
int TrulbeckTest::run(const std::string& operation, const Json& cfg) {
  const HandlerClass& handler = BaseCaseHandler::get("trulbeck");
  const HandlerOperation& op = operation == "execute" ? handler.execute
                               : operation == "revert" ? handler.revert
                                                       : handler.cleanup;
  // Clearing this first ties the text to the latest run. Status 1 with an empty uncaught_
  // therefore means the operation stopped through ProcessExit.
  uncaught_.clear();
  try {
    op(cfg);
    return 0;
  } catch (const ProcessExit& e) {
    return e.status;
  } catch (const std::exception& e) {
    uncaught_ = e.what();
    return 1;
  }
}

std::string TrulbeckTest::folder() const { return dir_ + "/out/backups/" + kAccount + "/" + vpc_; }

Json TrulbeckTest::mementos() const {
  const std::string path = folder() + "/memento.json";
  if (!fs::exists(path)) return Json::array();
  return Json::parse(slurpFile(path));
}

std::vector<std::string> TrulbeckTest::classnames() const {
  std::vector<std::string> out;
  for (const Json& r : mementos()) out.push_back(r["classname"]);
  return out;
}

std::vector<std::size_t> TrulbeckTest::beginMarks() const { return fakes::beginMarks(mementos()); }

Json TrulbeckTest::mirroredMementos() {
  auto s3 = aws::Session::fromDefaultChain()->s3Client();
  const std::string local = dir_ + "/mirrored-memento.json";
  // Without this removal, a copy from an earlier call could be taken for the current mirror
  // content when the download fails.
  fs::remove(local);
  try {
    s3->downloadFile(kBucket, std::string("backups/") + kAccount + "/" + vpc_ + "/memento.json", local);
  } catch (const std::exception&) {
    return nullptr;
  }
  return Json::parse(slurpFile(local));
}

Json TrulbeckTest::availableIn(const std::string& subnet) {
  // EC2 joins separate filters with "and", and a deleted NAT gateway can stay listed for a while,
  // so the state filter is needed.
  return ec2_->describeNatGateways(
      {{"Filter", Json::array({Json{{"Name", "subnet-id"}, {"Values", Json::array({subnet})}},
                               Json{{"Name", "state"}, {"Values", Json::array({"available"})}}})}})["NatGateways"];
}

std::string TrulbeckTest::holderOf(const std::string& alloc) {
  return ec2_->describeAddresses({{"AllocationIds", Json::array({alloc})}})["Addresses"][0].value(
      "NetworkInterfaceId", "");
}

// Routes without an IPv4 destination are skipped, and a route with none of the three target keys
// maps to "?".
std::map<std::string, std::string> TrulbeckTest::routesOf(const std::string& rtb) {
  std::map<std::string, std::string> out;
  const Json t = ec2_->describeRouteTables({{"RouteTableIds", Json::array({rtb})}})["RouteTables"][0];
  for (const Json& r : t["Routes"]) {
    if (!r.contains("DestinationCidrBlock")) continue;
    std::string target = "?";
    // The first key present wins, so a NAT gateway or interface is reported ahead of a plain
    // gateway id.
    for (const char* k : {"NatGatewayId", "NetworkInterfaceId", "GatewayId"})
      if (r.contains(k)) {
        target = r[k];
        break;
      }
    out[r["DestinationCidrBlock"]] = target;
  }
  return out;
}

std::vector<std::string> TrulbeckTest::spokeActions() const {
  static const std::vector<std::string> skip = {"login", "get_api_token", "get_ctrl_aws_acct_num",
                                                "list_accounts", "setup_account_profile"};
  std::vector<std::string> out;
  for (const auto& r : controller_->requests()) {
    const std::string a = r.action();
    if (std::find(skip.begin(), skip.end(), a) == skip.end()) out.push_back(a);
  }
  return out;
}

std::vector<std::string> TrulbeckTest::logLines() const {
  std::vector<std::string> out;
  std::istringstream in(slurpFile(folder() + "/corvane.log"));
  std::string line;
  // The prefix is 10 characters of date, a space, 8 of time and 5 for ",mmm ", which makes 24.
  // Shorter lines become empty and are dropped below.
  while (std::getline(in, line)) {
    // "YYYY-MM-DD HH:MM:SS,mmm " before each message.
    const std::string message = line.size() >= 24 ? line.substr(24) : std::string();
    if (message.empty() || message.find_first_not_of('-') == std::string::npos) continue;
    out.push_back(message);
  }
  return out;
}

// The whole message must match, including the two leading spaces that many error lines carry.
bool TrulbeckTest::logged(const std::string& line) const {
  const auto lines = logLines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace corvane::commands::trulbeck::testing
