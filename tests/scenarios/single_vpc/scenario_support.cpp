#include "scenarios/single_vpc/scenario_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "fakes/controller/fake_controller_aws.hpp"
#include "fakes/moto/moto_clients.hpp"
#include "fakes/moto/moto_seed.hpp"
#include "fakes/moto/moto_server.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/base/process_state.hpp"
#include "platform/http/curl_transport.hpp"

namespace corvane::scenarios {
namespace {

// Built on the first call and kept until the process exits, so state outlives a test; SetUp's
// reset() is what separates one test from the next.
fakes::MotoServer& moto() {
  static fakes::MotoServer server({}, fakes::MotoServer::Flavor::Patched);
  return server;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces any earlier content. The stream closes on return, so the text is written out before a
// child opens the file.
void spit(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The fraction is optional but must have exactly six digits, and the one space after the stamp
// goes with it; a line with no such stamp is kept whole. Empty text gives no lines, and a final
// newline adds no empty one.
std::vector<std::string> undatedLines(const std::string& text) {
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})? )");
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(std::regex_replace(line, stamp, ""));
  return lines;
}

// The AZ names and the profile file below spell this region out themselves, so a change here has
// to be made there too.
const char* kRegion = "us-east-1";

using fakes::xmlText;

}  // namespace

// Order matters: moto is emptied before anything talks to it, and the AWS context is set before
// the default chain is asked for a session. The user, password and account set here are the ones
// commonArgs() and addExistingSpoke() use.
void SingleVpcScenario::SetUp() {
  moto().reset();
  char tmpl[] = "/tmp/corvane-svpc-XXXXXX";
  // mkdtemp writes the folder's name into the array, so it cannot be a string literal. On failure
  // ASSERT_NE leaves SetUp at once, with controller_ still null; gtest calls TearDown even then,
  // hence the null check there.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  backupDir_ = dir_ + "/backups";
  controller_ = std::make_unique<fakes::FakeController>(dir_);
  controller_->setUser("admin", "ctrl-pass");
  controller_->addAccount(Json{{"account_name", "acct-1"}});
  aws::setAwsContext({nullptr, aws::fixedEnvironment(moto().awsEnvironment())});
  caller_ = aws::Session::fromDefaultChain()->queryCaller("ec2", kRegion);
  ec2_ = std::make_unique<aws::Ec2Client>(caller_);
  // The stand-in acts in moto as a controller acts in AWS: a spoke gateway
  // holds its EIP on an interface, and its single-IP SNAT takes the VPC's
  // default routes to NAT gateways (given back when it goes).
  controller_->setAwsEffects(fakes::makeEc2Effects(caller_));
  // The profile is called "scenario", as in commonArgs(). The AWS config file wants "profile "
  // before that name in its section heading, the credentials file does not.
  spit(dir_ + "/credentials",
       "[scenario]\naws_access_key_id = testing\naws_secret_access_key = testing\n");
  spit(dir_ + "/config", "[profile scenario]\nregion = us-east-1\n");
}

// moto lives on after the test, so its holds are released here lest they reach the next one. The
// controller loses its AWS effects, which were made from caller_, before the clients go.
void SingleVpcScenario::TearDown() {
  motoControl("POST", "/corvane-hold/release");
  if (controller_) {
    controller_->releaseHeld();
    controller_->setAwsEffects(nullptr);
  }
  controller_.reset();
  ec2_.reset();
  caller_.reset();
  resetProcessState();
  // With an error code, remove_all reports a failed clean-up without throwing.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// The returned vectors run in parallel: index i in each belongs to the same NAT gateway. With
// natCount 0 they are empty, so each route that needs an entry is guarded by the count.
SeededVpc SingleVpcScenario::seedVpc(int natCount, bool privateSubnets, bool mainTableNatRoute) {
  auto call = [&](const std::string& action, const aws::QueryParams& params) {
    return caller_->call(action, params, false).body;
  };
  fakes::VpcPlan plan = fakes::VpcPlan::natsInOwnAzs(natCount);
  plan.region = kRegion;
  // 10.0.11.0/24, 10.0.12.0/24, ...: the run under test picks its spoke
  // gateway subnets 10.0.100.0/28 and 10.0.101.0/28 from the space left free.
  plan.firstPrivateSubnet = 11;
  for (fakes::NatGatewayPlan& nat : plan.nats) nat.privateSubnets = privateSubnets;
  const fakes::SeededVpc seeded = fakes::seedVpc(*caller_, plan);

  SeededVpc v;
  v.vpcId = seeded.vpcId;
  v.igwId = seeded.igwId;
  v.publicRouteTable = seeded.publicRouteTable;
  v.mainRouteTable = seeded.mainRouteTable;
  for (const fakes::SeededNatGateway& nat : seeded.nats) {
    v.subnets.push_back(nat.subnet);
    v.allocations.push_back(nat.allocation);
    v.publicIps.push_back(nat.publicIp);
    v.natGateways.push_back(nat.id);
    v.routeTables.push_back(nat.routeTable);
    if (privateSubnets) v.privateSubnets.push_back(nat.privateSubnet);
  }
  addSpokeSubnets(v.vpcId);
  v.vgwId = xmlText(call("CreateVpnGateway", {{"Type", "ipsec.1"}}), "vpnGatewayId");
  // The gateway must be attached to the VPC before a route or propagation in that VPC can use it.
  call("AttachVpnGateway", {{"VpnGatewayId", v.vgwId}, {"VpcId", v.vpcId}});
  if (natCount >= 1) {
    call("CreateRoute", {{"RouteTableId", v.routeTables[0]},
                         {"DestinationCidrBlock", "192.168.0.0/16"},
                         {"GatewayId", v.vgwId}});
    call("EnableVgwRoutePropagation", {{"RouteTableId", v.routeTables[0]}, {"GatewayId", v.vgwId}});
  }
  if (natCount >= 2)
    call("CreateRoute", {{"RouteTableId", v.routeTables[1]},
                         {"DestinationCidrBlock", "172.16.0.0/12"},
                         {"NatGatewayId", v.natGateways[1]}});
  if (mainTableNatRoute && natCount >= 1)
    call("CreateRoute", {{"RouteTableId", v.mainRouteTable},
                         {"DestinationCidrBlock", "0.0.0.0/0"},
                         {"NatGatewayId", v.natGateways[0]}});
  return v;
}

// Only the first element names std::pair; the others take the type deduced from it.
void SingleVpcScenario::addSpokeSubnets(const std::string& vpcId) {
  for (const auto& [cidr, az] : {std::pair{"10.0.100.0/28", "us-east-1a"}, {"10.0.101.0/28", "us-east-1b"},
                                 {"10.0.200.0/28", "us-east-1a"}, {"10.0.201.0/28", "us-east-1b"}})
    caller_->call("CreateSubnet", {{"VpcId", vpcId}, {"CidrBlock", cidr}, {"AvailabilityZone", az}}, false);
}

// Each step needs the id returned by the one before: customer gateway, then connection, then
// route. The VPC must come from seedVpc(), which fills in vgwId.
void SingleVpcScenario::addVpnRoute(const SeededVpc& vpc, const std::string& cidr) {
  auto call = [&](const std::string& action, const aws::QueryParams& params) {
    return caller_->call(action, params, false).body;
  };
  const std::string cgw = xmlText(
      call("CreateCustomerGateway",
           {{"Type", "ipsec.1"}, {"PublicIp", "198.51.100.99"}, {"BgpAsn", "65000"}}),
      "customerGatewayId");
  const std::string vpn = xmlText(call("CreateVpnConnection", {{"Type", "ipsec.1"},
                                                               {"CustomerGatewayId", cgw},
                                                               {"VpnGatewayId", vpc.vgwId}}),
                                  "vpnConnectionId");
  call("CreateVpnConnectionRoute", {{"VpnConnectionId", vpn}, {"DestinationCidrBlock", cidr}});
}

void SingleVpcScenario::addExistingSpoke(const std::string& vpcId, bool highPerf,
                                         const std::string& name) {
  Json gw = {{"gw_name", name},
             {"vpc_id", vpcId},
             {"vpc_region", kRegion},
             {"account_name", "acct-1"},
             {"vpc_size", "t3.small"},
             {"high_perf", highPerf ? "yes" : "no"},
             {"gw_subnet_cidr", "10.0.100.0/28"},
             {"gw_zone", "us-east-1a"},
             {"transit_gw_name", "transit-1"},
             {"enable_nat", "yes"},
             {"public_ip", "198.51.100.20"},
             {"domain", "prod"},
             {"customized_cidr_list", Json::array({"10.50.0.0/16", "10.60.0.0/16"})}};
  controller_->addGateway(gw);
  // The HA gateway starts as a full copy and differs only in name, subnet, zone and public IP:
  // "spoke-a" gives "spoke-a-hagw". A field added to gw above therefore reaches both.
  Json ha = gw;
  ha["gw_name"] = name + "-hagw";
  ha["gw_subnet_cidr"] = "10.0.101.0/28";
  ha["gw_zone"] = "us-east-1b";
  ha["public_ip"] = "198.51.100.21";
  controller_->addGateway(ha);
  // Another VPC's gateway, listed first, that the look-up passes over.
  controller_->addGateway(Json{{"gw_name", "other"},
                               {"vpc_id", "vpc-0therother"},
                               {"vpc_region", kRegion},
                               {"transit_gw_name", nullptr}});
}

int SingleVpcScenario::motoPort() { return moto().port(); }

std::string SingleVpcScenario::program() const {
  return std::string(CORVANE_BINARY_DIR) + "/src/app/corvane";
}

std::string SingleVpcScenario::rollbackProgram() const {
  return std::string(CORVANE_BINARY_DIR) + "/src/app/rollback";
}

// execve passes exactly this list, so AWS variables or a home folder of whoever runs the tests
// cannot reach the program. Setting awsEndpoint_ puts a proxy in the child's path only; the
// fixture's own clients still talk to moto directly.
std::vector<std::string> SingleVpcScenario::childEnvironment() const {
  return {"PATH=/usr/bin:/bin", "HOME=" + dir_,
          "AWS_ENDPOINT_URL=" + (awsEndpoint_.empty() ? moto().endpoint() : awsEndpoint_),
          "AWS_CONFIG_FILE=" + dir_ + "/config",
          "AWS_SHARED_CREDENTIALS_FILE=" + dir_ + "/credentials",
          // The instance profile is never reached: nothing listens there.
          "AWS_EC2_METADATA_SERVICE_ENDPOINT=http://127.0.0.1:9",
          "SSL_CERT_FILE=" + controller_->caFile(), "CORVANE_TEST_WAITER_DELAY_MS=10"};
}

std::vector<std::string> SingleVpcScenario::commonArgs(const std::string& vpcId,
                                                       bool withPassword) const {
  std::vector<std::string> args = {"--controller-ip",
                                   controller_->address(),
                                   "--controller-user",
                                   "admin",
                                   "--profile",
                                   "scenario",
                                   "--region",
                                   kRegion,
                                   "--vpc",
                                   vpcId,
                                   "--backupdir",
                                   backupDir_};
  if (withPassword) {
    args.push_back("--controller-password");
    args.push_back("ctrl-pass");
  }
  return args;
}

RunResult SingleVpcScenario::runFlow(const std::string& vpcId,
                                     const std::vector<std::string>& extra,
                                     const std::string& stdinText, bool withPassword) {
  std::vector<std::string> args = commonArgs(vpcId, withPassword);
  args.insert(args.end(), extra.begin(), extra.end());
  return waitProgram(startProgram(program(), args, stdinText));
}

// rollbackVpc_ must be set first. Standard input is empty, so a read from it meets end of file at
// once instead of waiting.
RunResult SingleVpcScenario::runRollback(const std::vector<std::string>& extra,
                                         bool withPassword) {
  std::vector<std::string> args = commonArgs(rollbackVpc_, withPassword);
  args.insert(args.end(), extra.begin(), extra.end());
  return waitProgram(startProgram(rollbackProgram(), args, ""));
}

// Plain files stand in for pipes: the child cannot block on a full pipe while waitProgram() merely
// polls. A second start overwrites the first one's files, so collect a run before starting
// another.
pid_t SingleVpcScenario::startProgram(const std::string& prog,
                                      const std::vector<std::string>& args,
                                      const std::string& stdinText) {
  const std::string inPath = dir_ + "/stdin", outPath = dir_ + "/stdout",
                    errPath = dir_ + "/stderr";
  spit(inPath, stdinText);
  const std::vector<std::string> env = childEnvironment();

  const pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal: a password prompt cannot wait on one
    const int in = open(inPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Status 127 marks a child that failed before the program took over. _exit skips the exit
    // handlers and buffered output inherited from the test process, which would otherwise run or
    // appear twice.
    if (in < 0 || out < 0 || err < 0) _exit(127);
    if (!childDir_.empty() && chdir(childDir_.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // execve wants arrays of pointers ending in null. These point into prog, args and env, which
    // stay alive until the call replaces the process.
    std::vector<char*> argv{const_cast<char*>(prog.c_str())};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(prog.c_str(), argv.data(), envp.data());
    // Reached only when execve fails, since on success it does not return.
    _exit(127);
  }
  return pid;
}

// waitpid with WNOHANG returns 0 while the child still runs, so the loop ends when the child does
// or when the deadline passes.
RunResult SingleVpcScenario::waitProgram(pid_t pid) {
  RunResult result;
  int wstatus = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // This wait blocks until the killed child is collected, and sets wstatus to show the signal.
      // ADD_FAILURE does not leave the function, so the output so far is still returned.
      waitpid(pid, &wstatus, 0);
      ADD_FAILURE() << "the program did not end within 120 s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // WEXITSTATUS means something only after a normal exit: exit(1) gives 1, SIGKILL gives -1.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.out = slurp(dir_ + "/stdout");
  result.err = slurp(dir_ + "/stderr");
  result.lines = undatedLines(result.out);
  // actions() and request() see this copy, so they know nothing of a run that has not been waited
  // for.
  requests_ = controller_->requests();
  return result;
}

// The path is appended to the endpoint as it stands, so it starts with "/". An answer other than
// 200 throws, which gtest reports as a failure of the test.
std::string SingleVpcScenario::motoControl(const std::string& method, const std::string& path) {
  http::Request r;
  r.method = method;
  r.url = moto().endpoint() + path;
  r.totalTimeout = std::chrono::milliseconds(10000);
  const http::Response answer = http::makeCurlTransport()->send(r);
  if (answer.status != 200) throw std::runtime_error("moto control " + path + " failed");
  return answer.body;
}

// The count is read before the hold is set; read afterwards, it might already include the held
// request and the wait would ask for one too many. With 0 held before, this returns 1 and
// waitHeldAtMoto(1) waits for it. Two holds set before either catches a request would return the
// same number.
int SingleVpcScenario::holdAtMoto(const std::string& action, int nth, bool afterCarriedOut) {
  const int before = std::stoi(motoControl("GET", "/corvane-hold/held"));
  motoControl("POST", "/corvane-hold/set?action=" + action + "&nth=" + std::to_string(nth) +
                          (afterCarriedOut ? "&after=1" : ""));
  return before + 1;
}

void SingleVpcScenario::refuseAtMoto(const std::string& action, int count) {
  motoControl("POST", "/corvane-hold/refuse?action=" + action + "&count=" + std::to_string(count));
}

// Asks every 20 ms for up to 60 s. A timeout returns false without failing the test, so the caller
// must check the result.
bool SingleVpcScenario::waitHeldAtMoto(int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::stoi(motoControl("GET", "/corvane-hold/held")) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The kill comes before the release; the other way round, the held request would be answered and
// the program could go on past the step. The check on `reached` comes last, so the holds are
// released either way and the message can show the output. A program that ended by itself before
// the kill keeps its own exit status, as it has not been collected yet.
RunResult SingleVpcScenario::killWhenHeld(const std::string& prog,
                                          const std::vector<std::string>& args,
                                          const std::string& stdinText,
                                          const std::function<bool()>& held) {
  const pid_t pid = startProgram(prog, args, stdinText);
  const bool reached = held();
  kill(pid, SIGKILL);
  RunResult r = waitProgram(pid);
  motoControl("POST", "/corvane-hold/release");
  controller_->releaseHeld();
  EXPECT_TRUE(reached) << "the held request never came\n" << r.out << r.err;
  return r;
}

Json SingleVpcScenario::routeTable(const std::string& id) {
  return ec2_->describeRouteTables(Json{{"RouteTableIds", Json::array({id})}})["RouteTables"][0];
}

// Empty both when there is no such gateway and when it has no interface recorded.
std::string SingleVpcScenario::spokeInterface(const std::string& name) const {
  const std::optional<Json> gw = controller_->gateway(name);
  return gw ? gw->value("aws_interface_id", "") : "";
}

std::map<std::string, std::string> SingleVpcScenario::routesOf(const std::string& id) {
  std::map<std::string, std::string> out;
  const Json table = routeTable(id);
  for (const Json& r : table["Routes"]) {
    const std::string dest = r.value("DestinationCidrBlock", "");
    if (r.contains("NatGatewayId"))
      out[dest] = r["NatGatewayId"];
    else if (r.contains("GatewayId"))
      out[dest] = r["GatewayId"];
    else if (r.contains("NetworkInterfaceId"))
      out[dest] = r["NetworkInterfaceId"];
  }
  return out;
}

Json SingleVpcScenario::natGateway(const std::string& id) {
  return ec2_->describeNatGateways(Json{{"NatGatewayIds", Json::array({id})}})["NatGateways"][0];
}

// EC2 filters by VPC and the name is matched here. State is not looked at, so a deleted gateway
// counts for as long as it is still listed. Names need not be unique, hence a list.
std::vector<Json> SingleVpcScenario::natGatewaysTagged(const std::string& vpcId,
                                                       const std::string& name) {
  std::vector<Json> out;
  const Json all = ec2_->describeNatGateways(
      Json{{"Filter", Json::array({Json{{"Name", "vpc-id"}, {"Values", Json::array({vpcId})}}})}});
  for (const Json& n : all["NatGateways"])
    for (const Json& t : n.value("Tags", Json::array()))
      if (t["Key"] == "Name" && t["Value"] == name) out.push_back(n);
  return out;
}

Json SingleVpcScenario::address(const std::string& allocationId) {
  return ec2_->describeAddresses(
      Json{{"AllocationIds", Json::array({allocationId})}})["Addresses"][0];
}

// Each gateway adds "EIP <allocation> (<ip>), NAT gateway <id> (<name>)", with a space before the
// first and ", " before later ones. With no such gateway the line ends at the colon.
std::string SingleVpcScenario::leftInPlaceLine(const std::string& vpcId) {
  std::string line = "Left in place by this run, nothing released:";
  const char* sep = " ";
  for (const char* name : {"temp-gw1", "temp-gw2"}) {
    for (const Json& n : natGatewaysTagged(vpcId, name)) {
      const Json& a = n["NatGatewayAddresses"][0];
      // The parentheses make the right side a std::string first; `sep` plus a literal would be an
      // addition of two pointers, which does not compile.
      line += sep + ("EIP " + a["AllocationId"].get<std::string>() + " (" +
                     a["PublicIp"].get<std::string>() + "), NAT gateway " +
                     n["NatGatewayId"].get<std::string>() + " (" + name + ")");
      sep = ", ";
    }
  }
  return line;
}

std::vector<std::string> SingleVpcScenario::actions() const {
  std::vector<std::string> out;
  for (const auto& r : requests_) out.push_back(r.action());
  return out;
}

// nth counts from 0 and goes down only on a match. For actions a, b, a, asking for a with nth 1
// passes the first a, skips b and returns the second. The reference points into requests_, so it
// holds only until the next waitProgram().
const fakes::RecordedRequest& SingleVpcScenario::request(const std::string& action, int nth) const {
  for (const auto& r : requests_)
    if (r.action() == action && nth-- == 0) return r;
  throw std::runtime_error("no request " + action);
}

std::string SingleVpcScenario::backupFile(const std::string& vpcId, const std::string& rel) const {
  return backupDir_ + "/" + vpcId + "/" + rel;
}

// A missing file reads as empty text, which Json::parse rejects with an exception, so an absent
// backup fails the test.
Json SingleVpcScenario::backupJson(const std::string& vpcId, const std::string& rel) const {
  return Json::parse(slurp(backupFile(vpcId, rel)));
}

// rfind with position 0 can match only at the start of the line, so the rest is not searched. An
// empty prefix matches every line.
std::vector<std::string> linesStarting(const std::vector<std::string>& lines,
                                       const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// The whole line must be equal; RunResult::lines suits this, as its dates are already removed.
bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

}  // namespace corvane::scenarios
