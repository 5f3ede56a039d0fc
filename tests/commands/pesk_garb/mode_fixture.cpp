#include "commands/pesk_garb/mode_fixture.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "commands/mode_registry.hpp"
#include "commands/memento.hpp"
#include "core/Globals.hpp"
#include "fakes/controller/fake_controller_aws.hpp"
#include "fakes/moto/moto_clients.hpp"
#include "fakes/moto/moto_server.hpp"
#include "fakes/scripted/scripted_transport.hpp"
#include "lib/s3.hpp"
#include "platform/awssdk/aws_env.hpp"
#include "platform/awssdk/ec2_waiters.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/awssdk/sigv4.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/clock.hpp"
#include "platform/base/error.hpp"
#include "platform/http/curl_transport.hpp"

namespace corvane::commands::modetest {
namespace {

namespace fs = std::filesystem;

// Started on first use and shared by the tests of the process; SetUp resets its state, so nothing
// carries over from one test to the next.
fakes::MotoServer& moto() {
  static fakes::MotoServer server({}, fakes::MotoServer::Flavor::Patched);
  return server;
}

// Passes requests on to libcurl and notes the EC2 actions that the test's
// own thread sends (the stand-in acts in AWS from its server thread).
class RecordingTransport : public http::Transport {
 public:
  // Remembers the constructing thread as the one to record, so the object has to be created on the
  // test's own thread, as SetUp does.
  RecordingTransport() : inner_(http::makeCurlTransport()), mainThread_(std::this_thread::get_id()) {}
  http::Response send(const http::Request& request) override {
    if (std::this_thread::get_id() == mainThread_) {
      const std::string action = fakes::ScriptedTransport::param(request, "Action");
      // The lock covers only the list and is released before the request is sent, so it is not
      // held during network traffic.
      std::lock_guard<std::mutex> lock(mu_);
      // Requests without an Action parameter pass through unrecorded. The service is not checked,
      // so AssumeRole and GetMetricStatistics are noted as well.
      if (!action.empty()) actions_.push_back(action);
    }
    return inner_->send(request);
  }
  // Returns a copy made under the lock, so the caller can loop over it without holding the mutex.
  std::vector<std::string> actions() const {
    std::lock_guard<std::mutex> lock(mu_);
    return actions_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    actions_.clear();
  }

 private:
  std::shared_ptr<http::Transport> inner_;
  std::thread::id mainThread_;
  mutable std::mutex mu_;
  std::vector<std::string> actions_;
};

// Returns the slot itself by reference so that SetUp can fill it and TearDown empty it. Outside
// that span it is null and must not be dereferenced.
std::shared_ptr<RecordingTransport>& recorder() {
  static std::shared_ptr<RecordingTransport> r;
  return r;
}

}  // namespace

void ModeHandlerCallTest::SetUp() {
  // Comes first: the bucket and everything else created afterwards would be lost in a later reset.
  moto().reset();
  recorder() = std::make_shared<RecordingTransport>();
  // Must precede the sessions below, which are to pick up the recorder and the emulator's
  // environment.
  aws::setAwsContext({recorder(), aws::fixedEnvironment(moto().awsEnvironment())});
  // Waiters poll without sleeping, which keeps deletions and creations quick.
  aws::setWaiterDelayOverride(std::chrono::milliseconds(0));
  ::setenv(kPasswordEnv, "pw-of-admin", 1);
  controller_->setUser("admin", "pw-of-admin");
  registerAllMementos();
  registerAllHandlers();
  raw_ = aws::Session::fromDefaultChain()->queryCaller("ec2", "us-east-1");
  ec2_ = std::make_shared<aws::Ec2Client>(raw_);
  s3_ = aws::Session::fromDefaultChain()->s3Client();
  controller_->setAwsEffects(fakes::makeEc2Effects(
      aws::Session::fromDefaultChain()->queryCaller("ec2", "us-east-1")));
  fakes::createMotoBucket(moto(), kBucket);
}

void ModeHandlerCallTest::TearDown() {
  ::unsetenv(kPasswordEnv);
  controller_->setAwsEffects(nullptr);
  recorder().reset();
}

// Call this before config, run or any query: they read vpc_, which is filled here. The plan has to
// be complete before seedVpc builds it.
fakes::SeededVpc ModeHandlerCallTest::seed(int natCount) {
  fakes::VpcPlan plan = fakes::VpcPlan::natsInOwnAzs(natCount);
  plan.octet = 40;
  plan.associatePublicSubnets = false;
  for (fakes::NatGatewayPlan& nat : plan.nats) nat.privateSubnets = false;
  vpc_ = fakes::seedVpc(*raw_, plan);
  // Seeding goes through the recorder too. Clearing it here makes ec2Actions() start with the
  // calls of the code under test.
  recorder()->clear();
  return vpc_;
}

// The backup folder, "natgw" and the account id here must agree with vpcFolder() and s3Prefix(),
// or the helpers would look in the wrong place. The password is given as the name of the variable
// that SetUp sets, not as its value.
Json ModeHandlerCallTest::config(const std::string& mode, const Json& hsMode) const {
  return Json{{"id", mode},
              {"hs_mode", hsMode},
              {"log_output_path", tempDir() + "/logs"},
              {"spoke_gw_tag", nullptr},
              {"vpc",
               {{"vpc_id", vpc_.vpcId},
                {"aws_account_id", kAccountId},
                {"aws_account_name", "acct-prod"},
                {"role_name", "vpc-role"},
                {"region", "us-east-1"},
                {"spoke_gw_name", "spoke"},
                {"spoke_gw_size", nullptr},
                {"tag_route_table", {{"key", "migrated"}, {"value", "yes"}}}}},
              {"controller",
               {{"controller_ip", controller_->address()},
                {"controller_user", "admin"},
                {"controller_password_env", kPasswordEnv},
                {"ctrl_role_app", "app-role"},
                {"ctrl_role_ec2", "ec2-role"}}},
              {"backup", {{"backup_folder", tempDir() + "/backup"}, {"s3_bucket", kBucket}, {"natgw_backup_dir", "natgw"}}},
              {"test", {{"enable_test", false}}},
              {"workflow_account", nullptr}};
}

// A normal return and an exit with status 0 both give 0. Exceptions other than ProcessExit are not
// caught and reach the test.
int ModeHandlerCallTest::run(const std::function<void(const Json&)>& op, const Json& config) {
  try {
    op(config);
    return 0;
  } catch (const ProcessExit& e) {
    return e.status;
  }
}

std::map<std::string, std::string> ModeHandlerCallTest::defaultRoutes() const {
  std::map<std::string, std::string> out;
  const Json tables = ec2_->describeRouteTables(
      {{"Filters", Json::array({Json{{"Name", "vpc-id"}, {"Values", Json::array({vpc_.vpcId})}}})}})["RouteTables"];
  for (const Json& t : tables)
    for (const Json& r : t["Routes"])
      if (r.value("DestinationCidrBlock", "") == "0.0.0.0/0")
        out[t["RouteTableId"]] = r.value("NatGatewayId", r.value("NetworkInterfaceId", r.value("GatewayId", "?")));
  return out;
}

std::set<std::string> ModeHandlerCallTest::routes() const {
  std::set<std::string> out;
  const Json tables = ec2_->describeRouteTables(
      {{"Filters", Json::array({Json{{"Name", "vpc-id"}, {"Values", Json::array({vpc_.vpcId})}}})}})["RouteTables"];
  for (const Json& t : tables)
    for (const Json& r : t["Routes"])
      out.insert(t["RouteTableId"].get<std::string>() + " " + r.value("DestinationCidrBlock", "?") + " " +
                 r.value("NatGatewayId", r.value("NetworkInterfaceId", r.value("GatewayId", "?"))));
  return out;
}

std::map<std::string, std::string> ModeHandlerCallTest::availableNatgws() const {
  std::map<std::string, std::string> out;
  // EC2 can go on listing deleted NAT gateways for a while, hence the state filter. This call
  // takes "Filter", whereas describeRouteTables takes "Filters".
  const Json natgws = ec2_->describeNatGateways(
      {{"Filter", Json::array({Json{{"Name", "vpc-id"}, {"Values", Json::array({vpc_.vpcId})}},
                               Json{{"Name", "state"}, {"Values", Json::array({"available"})}}})}})["NatGateways"];
  for (const Json& n : natgws)
    out[n["NatGatewayId"]] = n["SubnetId"].get<std::string>() + " " +
                             n["NatGatewayAddresses"][0].value("PublicIp", "");
  return out;
}

std::string ModeHandlerCallTest::natIn(const std::string& subnet) const {
  // The trailing space closes the subnet id, so "subnet-1" does not match "subnet-12 ...". With
  // several gateways in the subnet, the lowest id wins.
  for (const auto& [id, where] : availableNatgws())
    if (where.rfind(subnet + " ", 0) == 0) return id;
  return "";
}

std::string ModeHandlerCallTest::vpcFolder() const {
  return tempDir() + "/backup/natgw/" + kAccountId + "/" + vpc_.vpcId;
}
// Same layout as the local folder below the backup root. The closing slash lets s3Keys() cut the
// prefix off cleanly, leaving names such as "nat/nat-1.txt".
std::string ModeHandlerCallTest::s3Prefix() const { return std::string("natgw/") + kAccountId + "/" + vpc_.vpcId + "/"; }

Json ModeHandlerCallTest::localJson(const std::string& rel) const { return Json::parse(readFile(vpcFolder() + "/" + rel)); }

std::set<std::string> ModeHandlerCallTest::s3Keys() const {
  std::set<std::string> out;
  lib::listAllFiles(s3_.get(), std::string(kBucket), s3Prefix(),
                    [&](const std::string& k, const std::string&) { out.insert(k.substr(s3Prefix().size())); });
  return out;
}

// Goes through a temporary file because the client downloads to a path; the contents come back
// unparsed, so they can be compared exactly with a local file.
std::string ModeHandlerCallTest::s3Object(const std::string& key) const {
  const std::string scratch = tempDir() + "/fetched";
  s3_->downloadFile(kBucket, s3Prefix() + key, scratch);
  std::string content = readFile(scratch);
  fs::remove(scratch);
  return content;
}

// Takes the key relative to the VPC's prefix, as s3Object() does, so what is stored here can be
// read back under the same name.
void ModeHandlerCallTest::putS3Object(const std::string& key, const std::string& content) const {
  const std::string scratch = tempDir() + "/scratch";
  writeFileAtomically(scratch, content);
  s3_->uploadFile(scratch, kBucket, s3Prefix() + key);
  fs::remove(scratch);
}

// Matches whole lines, including the level prefix and its spaces; part of a message is not enough.
bool ModeHandlerCallTest::logged(const std::string& line) const {
  for (const auto& l : logs_->lines())
    if (l == line) return true;
  return false;
}

std::vector<std::string> ModeHandlerCallTest::actions() const {
  std::vector<std::string> out;
  for (const auto& r : controller_->requests()) out.push_back(r.action());
  return out;
}

std::vector<std::string> ModeHandlerCallTest::ec2Actions() const { return recorder()->actions(); }
// Lets a test discard the calls of its preparation and look at a later step alone.
void ModeHandlerCallTest::forgetEc2Actions() { recorder()->clear(); }

}  // namespace corvane::commands::modetest
