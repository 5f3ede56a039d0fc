#include "commands/modes/mode_fixture.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/cli_options.hpp"
#include "app/config_mode.hpp"
#include "app/program_modes.hpp"
#include "fakes/controller/fake_controller_aws.hpp"
#include "fakes/memento_marks.hpp"
#include "fakes/moto/moto_server.hpp"
#include "lib/zelphard_http.hpp"
#include "platform/awssdk/aws_env.hpp"
#include "platform/awssdk/ec2_waiters.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/base/error.hpp"
#include "platform/http/curl_transport.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::commands::modes_test {
namespace {

namespace fs = std::filesystem;

// Built on the first call and then shared by the whole test process, which is why SetUp() resets
// it before each test.
fakes::MotoServer& modesMoto() {
  static fakes::MotoServer moto({{"CORVANE_MOTO_EIP_LIMIT", "20"}},
                                fakes::MotoServer::Flavor::Patched);
  return moto;
}

constexpr const char* kTestPassword = "pw-modes";
constexpr const char* kRegion = "us-east-1";

// Nested objects recurse with two more spaces of indent; other values are written as JSON, which
// YAML accepts as flow style. For example, {"vpc": {"region": "us-east-1"}} becomes a "vpc:" line
// followed by '  region: "us-east-1"'. Keys are written unquoted, so they must be plain words.
std::string yamlOf(const Json& v, int indent) {
  std::string pad(static_cast<std::size_t>(indent), ' ');
  std::string out;
  for (const auto& [k, value] : v.items()) {
    if (value.is_object()) {
      // An empty object needs the explicit {}, since a bare "key:" would read back as null;
      // workflow_account takes this path.
      out += pad + k + ":" + (value.empty() ? " {}\n" : "\n" + yamlOf(value, indent + 2));
    } else {
      out += pad + k + ": " + (value.is_null() ? std::string("null") : value.dump()) + "\n";
    }
  }
  return out;
}

}  // namespace

void ModeCommandLineRunTest::SetUp() {
  FreshLoggingTest::SetUp();
  modesMoto().reset();
  controller_ = std::make_unique<fakes::FakeController>(dir_.string());
  controller_->setUser("admin", kTestPassword);
  controller_->setApiToken("api-token-modes");
  controller_->setControllerAccountNumber("123456789012");
  controller_->addAccount({{"account_name", "acct-1"}, {"account_number", "123456789012"}});
  ::setenv(kPasswordVar, kTestPassword, 1);
  // Needs controller_ for its CA file, and has to put the AWS context on moto before the
  // default-chain session below is created.
  freshProcess();
  raw_ = aws::Session::fromDefaultChain()->queryCaller("ec2", kRegion);
  ec2_ = std::make_shared<aws::Ec2Client>(raw_);
  controller_->setAwsEffects(fakes::makeEc2Effects(raw_));
}

void ModeCommandLineRunTest::TearDown() {
  ::unsetenv(kPasswordVar);
  controller_.reset();
  FreshLoggingTest::TearDown();
}

// The reset comes first so that the stream, clock, AWS context and transport installed after it
// stay in place for the run.
void ModeCommandLineRunTest::freshProcess() {
  resetProcessState();
  log::setErrorStream(&err_);
  setClock(std::make_shared<testing::FixedClock>(testing::fixedLocalTime()));
  aws::setAwsContext({nullptr, aws::fixedEnvironment(modesMoto().awsEnvironment())});
  // Waiters poll without pausing between attempts.
  aws::setWaiterDelayOverride(std::chrono::milliseconds(0));
  lib::setControllerTransport(http::makeCurlTransport({controller_->caFile()}));
}

// Clears the captures of the previous run, so the observers describe the latest one only; moto and
// the files outside the log stay, which lets a second run() resume or revert. Changes made to
// config_ between runs take effect, as the YAML is rewritten each time.
int ModeCommandLineRunTest::run(const std::vector<std::string>& extra) {
  freshProcess();
  std::filesystem::remove(dir_ / "out" / "log" / "corvane.log");
  err_.str("");
  cout_.str("");
  out_.str("");
  controller_->clearRequests();
  yaml_ = (dir_ / "config.yaml").string();
  writeFile(yaml_, yamlOf(config_, 0));
  std::vector<std::string> words = {"--yaml_file", yaml_};
  words.insert(words.end(), extra.begin(), extra.end());
  // The destructor puts the old std::cout buffer back on every way out, exceptions included.
  struct Redirect {
    std::streambuf* old;
    explicit Redirect(std::streambuf* to) : old(std::cout.rdbuf(to)) {}
    ~Redirect() { std::cout.rdbuf(old); }
  } redirect(cout_.rdbuf());
  try {
    const app::CommandLine commandLine = app::parseCommandLine(words);
    return app::runConfigurationMode(commandLine.ns, words, out_);
  } catch (const ProcessExit& e) {
    return e.status;
  } catch (const std::exception& e) {
    // Goes to the stream console() reads, so a failed status assertion shows the reason.
    err_ << "uncaught: " << e.what() << "\n";
    return 1;
  }
}

// A second call replaces vpc_ and nats_, so makeConfig() must follow it again. In {{"b"}, {"a"},
// {"", 0}} the third gateway shares the subnet of the first, index 0, and needs no zone.
void ModeCommandLineRunTest::seed(const std::vector<SeedNat>& nats) {
  fakes::VpcPlan plan;
  plan.region = kRegion;
  plan.publicRouteTable = false;
  for (const SeedNat& n : nats) {
    fakes::NatGatewayPlan nat;
    nat.az = n.az;
    nat.sameSubnetAs = n.sameSubnetAs;
    plan.nats.push_back(nat);
  }
  const fakes::SeededVpc v = fakes::seedVpc(*raw_, plan);
  vpc_ = v.vpcId;
  nats_ = v.nats;
}

void ModeCommandLineRunTest::makeConfig(const std::string& mode, int hsMode, bool tests) {
  const std::string out = (dir_ / "out").string();
  config_ = Json::object();
  config_["id"] = mode;
  config_["hs_mode"] = hsMode;
  config_["log_output_path"] = out;
  config_["vpc"] = {{"vpc_id", vpc_},
                    {"aws_account_id", "123456789012"},
                    {"role_name", "corvane-role"},
                    {"region", kRegion},
                    {"spoke_gw_name", kSpoke},
                    {"spoke_gw_size", nullptr},
                    {"spoke_gw_tag", nullptr},
                    {"tag_route_table", {{"key", "Owner"}, {"value", "corvane"}}}};
  // Only the variable's name goes into the YAML; SetUp() puts the password itself in the
  // environment.
  config_["controller"] = {{"controller_ip", controller_->address()},
                           {"controller_user", "admin"},
                           {"controller_password_env", kPasswordVar},
                           {"aws_account_name", "acct-1"},
                           {"ctrl_role_app", "ctrl-app"},
                           {"ctrl_role_ec2", "ctrl-ec2"},
                           {"gateway_role_app", "gw-app"},
                           {"gateway_role_ec2", "gw-ec2"}};
  config_["backup"] = {
      {"backup_folder", out}, {"s3_bucket", nullptr}, {"natgw_backup_dir", "natgw"}};
  config_["test"] = {{"input_test_config", (dir_ / "test.config").string()},
                     {"output_test_config", (dir_ / "config.json").string()},
                     {"enable_test", tests}};
  config_["workflow_account"] = Json::object();
}

std::string ModeCommandLineRunTest::records() const {
  return testing::slurp(dir_ / "out" / "log" / "corvane.log");
}

// Repeats the "natgw" directory and account id that makeConfig() writes; they have to change
// together.
std::string ModeCommandLineRunTest::vpcFolder() const {
  return (dir_ / "out" / "natgw" / "123456789012" / vpc_).string();
}

Json ModeCommandLineRunTest::memento(const std::string& sub) const {
  const std::string path = vpcFolder() + (sub.empty() ? "" : "/" + sub) + "/memento.json";
  std::ifstream in(path);
  // A missing file gives JSON null, which tests can tell from the empty array left after a revert.
  if (!in) return nullptr;
  return Json::parse(in);
}

Json ModeCommandLineRunTest::history(const std::string& sub) const {
  const std::string path = vpcFolder() + (sub.empty() ? "" : "/" + sub) + "/history.json";
  std::ifstream in(path);
  if (!in) return nullptr;
  return Json::parse(in);
}

std::vector<std::string> ModeCommandLineRunTest::classes(const Json& mementos) const {
  std::vector<std::string> out;
  for (const Json& m : mementos) out.push_back(m["classname"]);
  return out;
}

std::vector<bool> ModeCommandLineRunTest::marks(const Json& mementos) const {
  return fakes::beginFlags(mementos);
}

// Tables without a default route stay in the map with an empty target, and "?" marks a default
// route with none of the three ids.
std::map<std::string, std::string> ModeCommandLineRunTest::defaultRoutes() {
  std::map<std::string, std::string> out;
  const Json tables = ec2_->describeRouteTables(
      {{"Filters",
        Json::array({Json{{"Name", "vpc-id"}, {"Values", Json::array({vpc_})}}})}})["RouteTables"];
  for (const Json& t : tables) {
    std::string target;
    for (const Json& r : t["Routes"])
      if (r.value("DestinationCidrBlock", "") == "0.0.0.0/0")
        target = r.value("NatGatewayId", r.value("NetworkInterfaceId", r.value("GatewayId", "?")));
    out[t["RouteTableId"]] = target;
  }
  return out;
}

std::vector<std::string> ModeCommandLineRunTest::actions() const {
  std::vector<std::string> out;
  for (const auto& r : controller_->requests()) out.push_back(r.action());
  return out;
}

// rfind at position 0 tests for a prefix, so "get_" later in a name does not exclude an action.
std::vector<std::string> ModeCommandLineRunTest::changingActions() const {
  std::vector<std::string> out;
  for (const auto& a : actions())
    if (a != "login" && a.rfind("list_", 0) != 0 && a.rfind("get_", 0) != 0) out.push_back(a);
  return out;
}

std::vector<fakes::RecordedRequest> ModeCommandLineRunTest::requestsOf(const std::string& action) const {
  std::vector<fakes::RecordedRequest> out;
  for (const auto& r : controller_->requests())
    if (r.action() == action) out.push_back(r);
  return out;
}

void ModeCommandLineRunTest::writeFile(const std::string& path, const std::string& content) const {
  const fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the content is on disk before a
  // following run() reads it.
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace corvane::commands::modes_test
