#include "ostrelun_fixture.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands/mode_registry.hpp"
#include "commands/memento.hpp"
#include "commands/ulvesta.hpp"
#include "core/Globals.hpp"
#include "core/ravelund.hpp"
#include "core/skellivar.hpp"
#include "core/thrennel.hpp"
#include "platform/log/dict_config.hpp"
#include "fakes/controller/fake_controller_aws.hpp"
#include "fakes/memento_marks.hpp"
#include "fakes/moto/moto_clients.hpp"
#include "fakes/moto/moto_seed.hpp"
#include "fakes/moto/moto_server.hpp"
#include "fakes/scripted/fake_time.hpp"
#include "fakes/scripted/scripted_transport.hpp"
#include "lib/haverlock.hpp"
#include "lib/zelphard_http.hpp"
#include "platform/awssdk/aws_env.hpp"
#include "platform/awssdk/cloudwatch_client.hpp"
#include "platform/awssdk/ec2_waiters.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/awssdk/sigv4.hpp"
#include "platform/base/clock.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"
#include "platform/http/curl_transport.hpp"

namespace corvane::commands::ostrelun::testing {

namespace fs = std::filesystem;

namespace {

// Created at the first call and kept for the whole test program, so tests share one server;
// freshVpc() clears its state with reset() instead of starting another.
fakes::MotoServer& sharedMoto() {
  static fakes::MotoServer moto({}, fakes::MotoServer::Flavor::Patched);
  return moto;
}

// The line of a request: "ec2 <Action>" (any query service: "sts", "cw"),
// "s3 <METHOD>", "ctl <action>".
std::string lineOf(const http::Request& r) {
  // Controller calls are told apart by their path suffix. Their action may be a form field in the
  // body or a query parameter, so the body is searched first and the query is the fallback.
  const std::string path = fakes::ScriptedTransport::path(r);
  if (path.size() >= 7 && (path.compare(path.size() - 7, 7, "/v1/api") == 0 || path.compare(path.size() - 7, 7, "/v2/api") == 0))
  {
    for (const auto& [name, value] : fakes::parseFormText(r.body))
      if (name == "action") return "ctl " + value;
    return "ctl " + fakes::ScriptedTransport::param(r, "action");
  }
  const std::string action = fakes::ScriptedTransport::param(r, "Action");
  // S3's REST calls carry no Action parameter, so a request without one is named by its HTTP
  // method.
  if (action.empty()) return "s3 " + r.method;
  // A version 4 signature names the service between slashes in its credential scope, as in
  // ".../us-east-1/sts/aws4_request". Any service other than the two tested here is labelled
  // "ec2".
  const std::string auth = fakes::ScriptedTransport::header(r, "Authorization");
  std::string service = "ec2";
  if (auth.find("/sts/") != std::string::npos) service = "sts";
  if (auth.find("/monitoring/") != std::string::npos) service = "cw";
  return service + " " + action;
}

class RecordingTransport : public http::Transport {
 public:
  RecordingTransport(std::shared_ptr<http::Transport> inner, std::shared_ptr<Recorder> recorder)
      : inner_(std::move(inner)), recorder_(std::move(recorder)) {}
  http::Response send(const http::Request& request) override {
    // The stand-in's own AWS requests (its thread) are not the run's.
    if (std::this_thread::get_id() != recorder_->runThread) return inner_->send(request);
    const std::string line = lineOf(request);
    // Recorded before the fault is looked up, so a refused request, or one that ended the run,
    // still shows in requests().
    recorder_->seen.push_back({line, request});
    const auto fault = recorder_->take(line);
    if (fault == Recorder::Fault::ExitBefore) throw Killed{};
    // The request never reaches the server. Status 200 gets past a check of the HTTP status, so
    // the caller meets the trouble only when it reads the body.
    if (fault == Recorder::Fault::Garbage) {
      http::Response page;
      page.status = 200;
      page.headers = {{"Content-Type", "text/html"}};
      page.body = "<html><body>maintenance</body></html>";
      return page;
    }
    if (fault == Recorder::Fault::Refuse) {
      http::Response refused;
      // The controller reports a refusal inside a successful HTTP reply, while AWS uses an error
      // status with an error body; each caller thus meets the failure in its own service's form.
      if (line.rfind("ctl ", 0) == 0) {
        refused.status = 200;
        refused.body = R"({"return": false, "reason": "refused by the test"})";
      } else {
        refused.status = 400;
        refused.body = fakes::ScriptedTransport::errorBody(request, "UnauthorizedOperation", "refused by the test");
      }
      return refused;
    }
    http::Response response = inner_->send(request);
    // By now the server has carried out the request, but the caller never learns of it: the state
    // of a process killed between a change and its memento.
    if (fault == Recorder::Fault::ExitAfter) throw Killed{};
    return response;
  }

 private:
  std::shared_ptr<http::Transport> inner_;
  std::shared_ptr<Recorder> recorder_;
};

// A missing file reads as empty text, which mementos() and history() turn into an empty array.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// The first pending fault with this line decides alone; a later one for the same line waits until
// it is used up. With skip 4, the first four matching requests count it down to 0 and pass, and
// the fifth gets the fault. Each fault strikes once.
std::optional<Recorder::Fault> Recorder::take(const std::string& line) {
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->line != line) continue;
    if (it->skip > 0) {
      --it->skip;
      return std::nullopt;
    }
    // Copied out first, since erase() invalidates the iterator.
    const Fault fault = it->fault;
    faults.erase(it);
    return fault;
  }
  return std::nullopt;
}

std::vector<std::string> Recorder::lines() const {
  std::vector<std::string> out;
  for (const auto& s : seen) out.push_back(s.line);
  return out;
}

fakes::MotoServer& OstrelunTest::server() const { return sharedMoto(); }

void OstrelunTest::SetUp() {
  base_ = tempDir();
  ::setenv("CORVANE_TEST_CONTROLLER_PASSWORD", "s3cret-pw", 1);
  newProcess();
  controller_->setUser("admin", "s3cret-pw");
  controller_->setApiToken(std::string("api-token"));
  controller_->setControllerAccountNumber("123456789012");
  // Taken after the user, token and account are set, so each restore in freshVpc() brings back a
  // controller that can be logged in to.
  cleanController_ = controller_->state();
  freshVpc();
}

void OstrelunTest::freshVpc() {
  server().reset();
  controller_->replaceState(cleanController_);
  controller_->setAwsEffects(fakes::makeEc2Effects(raw_));
  vpc_.clear(), igw_.clear(), publicRtb_.clear();
  // seed() appends to these lists; without the clearing, ids of an earlier VPC would sit at the
  // low indexes.
  for (auto* list : {&subnets_, &cidrs_, &nats_, &eips_, &allocs_, &rtbs_}) list->clear();
  fs::remove(base_ + "/log/corvane.log");
  // The mirror's bucket.
  http::Request create;
  // The reset dropped the bucket too. This request goes through a transport of its own, so the
  // recorder does not see it.
  create.method = "PUT";
  create.url = server().endpoint() + "/mirror";
  aws::SigningOptions opt{"us-east-1", "s3", clock().now(), false, false, true, false};
  aws::signHttpRequest(create, aws::Credentials{"testing", "testing", "", std::nullopt}, opt);
  ASSERT_EQ(http::makeCurlTransport()->send(create).status, 200);
}

void OstrelunTest::TearDown() {
  ::unsetenv("CORVANE_TEST_CONTROLLER_PASSWORD");
  controller_->setAwsEffects(nullptr);
}

// Leaves recorder_ and its faults alone. A test that sets core::Globals calls this first, sets the
// value, then passes freshProcess false to run(), as another call would reset the process state
// again.
void OstrelunTest::newProcess() {
  resetProcessState();
  time_ = fakes::FakeTime::install(fakes::FakeTime::at("2026-12-17T03:04:05Z"));
  auto awsTransport = std::make_shared<RecordingTransport>(http::makeCurlTransport(), recorder_);
  aws::setAwsContext({awsTransport, aws::fixedEnvironment(server().awsEnvironment())});
  // Waiters poll again at once, so waiting for a deletion costs no real time.
  aws::setWaiterDelayOverride(std::chrono::milliseconds(0));
  lib::setControllerTransport(
      std::make_shared<RecordingTransport>(http::makeCurlTransport({controller_->caFile()}), recorder_));
  // Built after the context is set, so the fixture's own look-ups through raw_ and ec2_ also pass
  // the recorder. Add faults after seed(), or its requests may use them up, and take requests()
  // before calling readers such as routes().
  raw_ = aws::Session::fromDefaultChain()->queryCaller("ec2", "us-east-1");
  ec2_ = std::make_shared<aws::Ec2Client>(raw_);
  core::Globals::GATEWAY_SIZE_TABLE = {{"small", 1000.0}, {"medium", 100000.0}, {"large", 1e9}};
  core::registerSkellivar();
  registerAllMementos();
  registerAllHandlers();
  lib::Common::initLogLocation(config());
  // Quiet console: the main log file holds every line.
  core::thrennel::logging_config()["handlers"]["consoleHandler"]["level"] = 60;
  // Applied last, once the log location and the console level are in place.
  log::dictConfig(core::thrennel::logging_config());
}

std::string OstrelunTest::call(const std::string& action, const aws::QueryParams& params, const std::string& member) {
  return fakes::xmlText(raw_->call(action, params, false).body, member);
}

void OstrelunTest::seed(const std::vector<double>& bytesPerDay) {
  fakes::VpcPlan plan;
  plan.octet = 60;
  plan.associatePublicSubnets = false;
  for (std::size_t i = 0; i < bytesPerDay.size(); ++i) {
    fakes::NatGatewayPlan nat;
    // Zone letters repeat after four gateways: index 3 gives "d", index 4 gives "a" again.
    nat.az = std::string(1, static_cast<char>('a' + i % 4));
    nat.privateSubnets = false;
    plan.nats.push_back(nat);
  }
  const fakes::SeededVpc v = fakes::seedVpc(*raw_, plan);
  vpc_ = v.vpcId;
  igw_ = v.igwId;
  publicRtb_ = v.publicRouteTable;
  // One push per list for each gateway keeps index i of all six lists on the same gateway; the
  // tests compare eips_[i], cidrs_[i] and rtbs_[i] on that basis.
  for (const fakes::SeededNatGateway& n : v.nats) {
    cidrs_.push_back(n.subnetCidr);
    subnets_.push_back(n.subnet);
    allocs_.push_back(n.allocation);
    eips_.push_back(n.publicIp);
    nats_.push_back(n.id);
    rtbs_.push_back(n.routeTable);
  }
  auto cw = aws::Session::fromDefaultChain()->queryCaller("cloudwatch", "us-east-1");
  const std::string when = aws::CloudWatchClient::timeParam(clock().now() - std::chrono::hours(48));
  for (std::size_t i = 0; i < bytesPerDay.size(); ++i) {
    char value[64];
    // Seventeen significant digits carry a double through text without loss; 432000000 is sent as
    // "432000000".
    std::snprintf(value, sizeof value, "%.17g", bytesPerDay[i]);
    // The same amount goes into both metrics, so the directions add up: 432000000 bytes * 8 /
    // 86400 s is 40000 bps each, 80000 together.
    for (const char* metric : {"BytesInFromDestination", "BytesInFromSource"}) {
      const std::string p = "MetricData.member.1.";
      cw->call("PutMetricData",
               {{"Namespace", "AWS/NATGateway"}, {p + "MetricName", metric},
                {p + "Dimensions.member.1.Name", "NatGatewayId"}, {p + "Dimensions.member.1.Value", nats_[i]},
                {p + "Timestamp", when}, {p + "Value", value}, {p + "Unit", "Bytes"}},
               false);
    }
  }
}

// Before seed() there is no VPC id, yet newProcess() already needs a configuration to place the
// logs, hence the placeholder id. `edit` runs last, so it can replace or erase any key.
Json OstrelunTest::config(const std::function<void(Json&)>& edit) const {
  Json c = {{"id", "ostrelun"},
            {"log_output_path", base_},
            {"workflow_account", nullptr},
            {"vpc",
             {{"vpc_id", vpc_.empty() ? "vpc-unseeded" : vpc_},
              {"aws_account_id", "123456789012"},
              {"aws_account_name", "acct"},
              {"role_name", "vpc-role"},
              {"region", "us-east-1"},
              {"ctrl_role_app", "ctrl-app"},
              {"ctrl_role_ec2", "ctrl-ec2"},
              {"hs_mode", 2},
              {"spoke_gw_name", "spoke"},
              {"spoke_gw_size", nullptr},
              {"spoke_gw_tag", "env,prod"},
              {"tag_route_table", {{"key", "migrated"}, {"value", "yes"}}}}},
            {"controller",
             {{"controller_ip", controller_->address()},
              {"controller_user", "admin"},
              {"controller_password_env", "CORVANE_TEST_CONTROLLER_PASSWORD"}}},
            {"backup", {{"backup_folder", base_ + "/backup"}, {"s3_bucket", "mirror"}, {"natgw_backup_dir", "natgw"}}},
            {"test",
             {{"enable_test", true},
              {"input_test_config", base_ + "/test-in.json"},
              {"output_test_config", base_ + "/test-out.json"}}}};
  if (edit) edit(c);
  return c;
}

int OstrelunTest::run(const std::string& op, const Json& cfg, bool freshProcess) {
  if (freshProcess) newProcess();
  recorder_->clear();
  // Looked up only after newProcess(), which registers the handlers.
  const auto& handler = BaseCaseHandler::get("ostrelun");
  try {
    if (op == "execute") handler.execute(cfg);
    if (op == "revert") handler.revert(cfg);
    if (op == "cleanup") handler.cleanup(cfg);
  } catch (const Killed&) {
    // 128 + 9, the status a shell reports for a process ended by SIGKILL.
    return 137;
  } catch (const ProcessExit& e) {
    return e.status;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return core::ravelund().getStatus();
}

// Depends on vpc_, so it names the run's folder only after seed(). s3Object() reads the same path
// below "natgw" in the bucket.
std::string OstrelunTest::folder() const { return base_ + "/backup/natgw/123456789012/" + vpc_; }

// Keeps an absent file apart from an empty one, which readFile() alone cannot do.
std::optional<std::string> OstrelunTest::localFile(const std::string& name) const {
  if (!fs::exists(folder() + "/" + name)) return std::nullopt;
  return readFile(folder() + "/" + name);
}

Json OstrelunTest::mementos() const {
  const std::string text = readFile(folder() + "/memento.json");
  return text.empty() ? Json::array() : Json::parse(text);
}

std::vector<std::string> OstrelunTest::mementoClasses() const {
  std::vector<std::string> out;
  for (const auto& m : mementos()) out.push_back(m["classname"]);
  return out;
}

std::vector<std::size_t> OstrelunTest::beginMarks() const { return fakes::beginMarks(mementos()); }

Json OstrelunTest::history() const {
  const std::string text = readFile(folder() + "/history.json");
  return text.empty() ? Json::array() : Json::parse(text);
}

// The stamp takes 23 characters and a space, so the message starts at 24. A line without a stamp,
// such as the continuation of a longer message, is kept whole.
std::vector<std::string> OstrelunTest::logLines() const {
  std::vector<std::string> out;
  std::istringstream in(readFile(base_ + "/log/corvane.log"));
  for (std::string line; std::getline(in, line);) {
    // "YYYY-MM-DD HH:MM:SS,mmm message"
    out.push_back(line.size() >= 24 && line[4] == '-' && line[23] == ' ' ? line.substr(24) : line);
  }
  return out;
}

std::vector<std::string> OstrelunTest::restoreTrail() const {
  std::vector<std::string> out;
  bool failed = false;
  for (const auto& line : logLines()) {
    // Everything up to and including the first error line belongs to the forward run and is passed
    // over.
    if (!failed) {
      failed = line.rfind("  **Error** ", 0) == 0;
      continue;
    }
    // Must precede the banner test: this name has a banner's shape and would be listed as a
    // restore.
    if (line == "S3BackupCmdV2") break;
    if (line.rfind("- Baseline test of", 0) == 0) out.push_back("Test");
    // A banner is one word that starts with a capital and holds no space or colon: "NatGwCmd"
    // counts, "- Terminate with command count 1" does not.
    const bool banner = !line.empty() && std::isupper(static_cast<unsigned char>(line[0])) &&
                        line.find(' ') == std::string::npos && line.find(':') == std::string::npos;
    if (banner) out.push_back(line);
  }
  return out;
}

// Works by exclusion: a request counts as a change unless it matches a known read, so an
// unfamiliar action shows up in a test instead of slipping by.
std::vector<std::string> OstrelunTest::changingRequests() const {
  std::vector<std::string> out;
  for (const auto& line : requests()) {
    const auto space = line.find(' ');
    const std::string kind = line.substr(0, space), what = line.substr(space + 1);
    if (kind == "sts" || kind == "cw") continue;
    if (kind == "ec2" && (what.rfind("Describe", 0) == 0 || what.rfind("Get", 0) == 0)) continue;
    if (kind == "s3" && (what == "GET" || what == "HEAD")) continue;
    if (kind == "ctl" && (what == "login" || what == "get_api_token" || what.rfind("list_", 0) == 0 ||
                          what.rfind("get_", 0) == 0))
      continue;
    out.push_back(line);
  }
  return out;
}

Json OstrelunTest::availableNatGateways() const {
  // EC2 names this parameter "Filter" for NAT gateways but "Filters" for route tables. The state
  // filter matters because deleted gateways can remain listed for a while.
  return ec2_->describeNatGateways({{"Filter", Json::array({Json{{"Name", "vpc-id"}, {"Values", Json::array({vpc_})}},
                                                           Json{{"Name", "state"}, {"Values", Json::array({"available"})}}})}})
      ["NatGateways"];
}

std::map<std::string, std::map<std::string, std::string>> OstrelunTest::routes() const {
  std::map<std::string, std::map<std::string, std::string>> out;
  const Json tables = ec2_->describeRouteTables(
      {{"Filters", Json::array({Json{{"Name", "vpc-id"}, {"Values", Json::array({vpc_})}}})}})["RouteTables"];
  for (const Json& t : tables) {
    for (const Json& r : t["Routes"]) {
      // Leaves out the VPC's local route, whose range follows from octet 60 in seed(), and routes
      // without an IPv4 destination. A table with nothing else has no entry in the result.
      if (!r.contains("DestinationCidrBlock") || r["DestinationCidrBlock"] == "10.60.0.0/16") continue;
      std::string target;
      // The first key present gives the target; a route with none of them keeps an empty one.
      for (const char* key : {"NatGatewayId", "NetworkInterfaceId", "GatewayId", "InstanceId"})
        if (r.contains(key)) {
          target = r[key];
          break;
        }
      out[t["RouteTableId"]][r["DestinationCidrBlock"]] = target;
    }
  }
  return out;
}

std::vector<std::string> OstrelunTest::eipHolders() const {
  std::vector<std::string> out;
  const Json addresses = ec2_->describeAddresses({{"AllocationIds", Json(allocs_)}})["Addresses"];
  // Goes by allocs_ and not by the reply's order, so entry i belongs to seeded address i.
  for (const auto& alloc : allocs_) {
    std::string holder;
    for (const Json& a : addresses) {
      if (a["AllocationId"] != alloc) continue;
      if (a.contains("NetworkInterfaceId")) {
        const std::string eni = a["NetworkInterfaceId"];
        // Starts as the interface id and becomes the NAT gateway's id if an available gateway owns
        // that interface; otherwise the interface id stays, as for a spoke gateway.
        holder = eni;
        for (const Json& n : availableNatGateways())
          for (const Json& addr : n["NatGatewayAddresses"])
            if (addr.value("NetworkInterfaceId", "") == eni) holder = n["NatGatewayId"];
      }
    }
    out.push_back(holder);
  }
  return out;
}

std::optional<std::string> OstrelunTest::s3Object(const std::string& name) const {
  http::Request get;
  get.method = "GET";
  get.url = server().endpoint() + "/mirror/natgw/123456789012/" + vpc_ + "/" + name;
  aws::SigningOptions opt{"us-east-1", "s3", clock().now(), false, false, true, false};
  aws::signHttpRequest(get, aws::Credentials{"testing", "testing", "", std::nullopt}, opt);
  const auto reply = http::makeCurlTransport()->send(get);
  // Any status but 200 gives no value, so a missing object equals the empty optional that
  // localFile() returns for a missing file.
  if (reply.status != 200) return std::nullopt;
  return reply.body;
}

}  // namespace corvane::commands::ostrelun::testing
