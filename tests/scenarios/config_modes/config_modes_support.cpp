#include "scenarios/config_modes/config_modes_support.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "fakes/controller/fake_controller_aws.hpp"
#include "fakes/moto/moto_clients.hpp"
#include "platform/http/curl_transport.hpp"

namespace corvane::scenarios {
namespace {

namespace fs = std::filesystem;

// Whole seconds, "YYYY-MM-DDTHH:MM:SSZ", of midnight UTC `days` days ago.
std::string midnightDaysAgo(int days) {
  using namespace std::chrono;
  // system_clock counts from the Unix epoch in UTC, so rounding down to whole days gives midnight
  // UTC whatever the local time zone is.
  const auto today = floor<std::chrono::days>(system_clock::now());
  return aws::CloudWatchClient::timeParam(today - std::chrono::days(days));
}

// YAML text of a scalar: JSON's double-quoted strings are YAML's too.
std::string yamlScalar(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  // Strings come out quoted, so text that looks like a number, such as an account id made of
  // digits, is still read back as text. Numbers come out bare.
  return v.dump();
}

// Writes block-style YAML by recursion, two spaces deeper for each nested object or array. It
// handles objects and arrays only: a scalar passed at the top level writes nothing, since scalars
// are written by the branch for their parent. At indent 0, {"vpc": {"region": "r"}} becomes the
// line "vpc": followed by "region": "r" indented by two.
void emitYaml(const Json& v, int indent, std::ostringstream& out) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  if (v.is_object()) {
    for (const auto& [key, value] : v.items()) {
      out << pad << Json(key).dump() << ":";
      // An empty object or array has to be written inline as {} or []. A key with nothing below it
      // would be read back as null.
      if ((value.is_object() || value.is_array()) && !value.empty()) {
        out << "\n";
        emitYaml(value, indent + 2, out);
      } else {
        out << " " << (value.is_object() ? "{}" : value.is_array() ? "[]" : yamlScalar(value))
            << "\n";
      }
    }
  } else if (v.is_array()) {
    for (const Json& item : v) {
      if ((item.is_object() || item.is_array()) && !item.empty()) {
        // The first line of the item goes beside the dash.
        std::ostringstream inner;
        emitYaml(item, indent + 2, inner);
        std::string text = inner.str();
        // The item was written at indent + 2, and the pad plus "- " is just as wide, so cutting
        // that many characters and putting the dash there keeps the item's later lines aligned. At
        // indent 2, four spaces are cut and "  - " takes their place. The item's text already ends
        // in a newline, so none is added.
        out << pad << "- " << text.substr(static_cast<std::size_t>(indent) + 2);
      } else {
        out << pad << "- "
            << (item.is_object() ? "{}" : item.is_array() ? "[]" : yamlScalar(item)) << "\n";
      }
    }
  }
}

// Goes by how the name starts. A name that is not recognised counts as a change, so an unexpected
// action shows up in a test's list of changes instead of being passed over. AssumeRole is a read
// here because it only hands out credentials.
bool isReadAction(const std::string& a) {
  for (const char* prefix : {"Describe", "Get", "List", "Head"})
    if (a.rfind(prefix, 0) == 0) return true;
  return a == "AssumeRole";
}

}  // namespace

// A file that cannot be opened gives empty text and no error, so a log that has not been written
// yet reads as one without lines.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Drops the time stamp so that lines can be compared between runs. The stamp with its trailing
// space is 24 characters: 10 for the date, a space, 12 for the time with milliseconds, a space. A
// line without a complete stamp, such as the second line of a message with a line break, is kept
// whole.
std::vector<std::string> logLines(const std::string& path) {
  auto digits = [](const std::string& l, std::size_t from, std::size_t n) {
    // The bounds check comes first, so a range that runs past the end of the line is simply not a
    // match.
    for (std::size_t i = from; i < from + n; ++i)
      if (i >= l.size() || l[i] < '0' || l[i] > '9') return false;
    return true;
  };
  std::vector<std::string> out;
  std::istringstream in(readText(path));
  std::string l;
  while (std::getline(in, l)) {
    // 2026-12-17 10:19:17,123 <message>
    const bool stamped = l.size() >= 24 && digits(l, 0, 4) && l[4] == '-' && digits(l, 5, 2) &&
                         l[7] == '-' && digits(l, 8, 2) && l[10] == ' ' && digits(l, 11, 2) &&
                         l[13] == ':' && digits(l, 14, 2) && l[16] == ':' && digits(l, 17, 2) &&
                         l[19] == ',' && digits(l, 20, 3) && l[23] == ' ';
    out.push_back(stamped ? l.substr(24) : l);
  }
  return out;
}

// One NAT gateway per zone, lettered from a: n = 3 gives a, b and c. When bps has fewer than n
// entries, the remaining gateways keep NatSeed's default traffic.
VpcSeed natsInOwnAzs(int n, const std::vector<double>& bps) {
  VpcSeed plan;
  for (int i = 0; i < n; ++i) {
    NatSeed nat;
    nat.az = std::string(1, static_cast<char>('a' + i));
    if (static_cast<std::size_t>(i) < bps.size()) nat.bps = bps[static_cast<std::size_t>(i)];
    plan.nats.push_back(nat);
  }
  return plan;
}

Json VpcSnapshot::toJson() const {
  Json j;
  j["routes"] = routes;
  j["associations"] = associations;
  // Set up front so that a VPC without NAT gateways shows an empty array; otherwise the key would
  // be missing from the output.
  j["natGateways"] = Json::array();
  for (const auto& n : natGateways) j["natGateways"].push_back(n);
  j["eips"] = eips;
  return j;
}

// GoogleTest finds this overload through the argument's namespace, so it has to stay in the same
// one as VpcSnapshot. A failed comparison then prints both pictures as indented JSON.
void PrintTo(const VpcSnapshot& s, std::ostream* os) { *os << s.toJson().dump(1); }

// --- Set-up -------------------------------------------------------------------

void ConfigModeScenario::SetUp() {
  SingleVpcScenario::SetUp();
  childDir_ = dir_;
  fs::create_directories(outDir());
  actionLog_ = dir_ + "/moto-actions.log";
  // The path goes into the query string as it stands, so dir_ must not contain characters with a
  // meaning in a URL, such as & or #.
  motoControl("POST", "/corvane-env/set?name=CORVANE_MOTO_ACTION_LOG&value=" + actionLog_);
  // Clears a limit that an earlier test may have left in the server, so that each test starts
  // without one.
  motoControl("POST", "/corvane-env/unset?name=CORVANE_MOTO_EIP_LIMIT");
  // The S3 mirror's bucket, in the main account.
  http::Request put;
  put.method = "PUT";
  put.url = "http://127.0.0.1:" + std::to_string(motoPort()) + "/" + kBucket;
  put.totalTimeout = std::chrono::milliseconds(10000);
  ASSERT_EQ(http::makeCurlTransport()->send(put).status, 200);
  // The stand-in places gateways and moves routes in the main account.
  controller_->setAwsEffects(fakes::makeEc2Effects(caller_));
}

// Also called in the middle of a test: those that loop over cases run TearDown and SetUp between
// rows on the same object. Whatever a row can change therefore has to be put back here, both the
// switches in moto, which outlives the row, and the members of the fixture.
void ConfigModeScenario::TearDown() {
  motoControl("POST", "/corvane-env/unset?name=CORVANE_MOTO_ACTION_LOG");
  motoControl("POST", "/corvane-env/unset?name=CORVANE_MOTO_EIP_LIMIT");
  motoControl("POST", "/corvane-env/unset?name=CORVANE_MOTO_S3_TRAIL");
  motoControl("POST", "/corvane-env/unset?name=CORVANE_MOTO_CHANGE_LOG");
  changeLog_.clear();
  sessions_.clear();
  envOverrides_.clear();
  if (controller_) controller_->setAwsEffects(nullptr);
  SingleVpcScenario::TearDown();
}

std::shared_ptr<aws::Session> ConfigModeScenario::session(const std::string& account) {
  // A reference to the map's slot, which is empty for a new account and is filled in below. If
  // assuming the role throws, the slot stays empty and the next call tries again.
  auto& s = sessions_[account];
  if (!s) {
    // Sessions are made after moto's reset: an assumed key from before it
    // would silently count as the main account's.
    auto base = aws::Session::fromDefaultChain();
    s = account == kMainAccount
            ? base
            : base->assumeRole("arn:aws:iam::" + account + ":role/" + kRoleName, "scenario");
  }
  return s;
}

std::shared_ptr<aws::QueryCaller> ConfigModeScenario::caller(const std::string& service,
                                                             const std::string& account,
                                                             const std::string& region) {
  return session(account)->queryCaller(service, region);
}

aws::Ec2Client ConfigModeScenario::ec2(const std::string& account, const std::string& region) {
  return aws::Ec2Client(caller("ec2", account, region));
}

// For requests built by hand: parameters are given in the Query API's wire form, such as
// Filter.1.Name, and the answer comes back as XML text, from which the callers pick ids.
std::string ConfigModeScenario::ec2Call(const ConfigVpc& v, const std::string& action,
                                        const aws::QueryParams& params) {
  return caller("ec2", v.account, v.region)->call(action, params, false).body;
}

// --- Seeding --------------------------------------------------------------------

ConfigVpc ConfigModeScenario::seed(const VpcSeed& plan) {
  // The plan's NAT gateways are copied in order, so index i means the same gateway in plan.nats
  // and v.nats; the traffic loop at the end relies on that. A gateway without a default route gets
  // no route table of its own.
  fakes::VpcPlan layout;
  layout.region = plan.region;
  layout.octet = plan.octet;
  for (const NatSeed& ns : plan.nats) {
    fakes::NatGatewayPlan nat;
    nat.az = ns.az;
    nat.sameSubnetAs = ns.sameSubnetAs;
    nat.routeTables = ns.defaultRoute ? 1 : 0;
    nat.privateConnectivity = ns.privateConnectivity;
    layout.nats.push_back(nat);
  }
  ConfigVpc v;
  // Fills just the base part of v from the seeder's result; the account is not part of that and is
  // set next. It must be set before putNatTraffic, which chooses its credentials by v.account.
  static_cast<fakes::SeededVpc&>(v) = fakes::seedVpc(*caller("ec2", plan.account, plan.region), layout);
  v.account = plan.account;
  for (std::size_t i = 0; i < plan.nats.size(); ++i)
    if (plan.nats[i].bps > 0) putNatTraffic(v, static_cast<int>(i), plan.nats[i].bps);
  return v;
}

// nat is an index into v.nats, not an id. An index out of range, negative ones included, makes
// at() throw before any request is sent.
void ConfigModeScenario::addNatRoute(const ConfigVpc& v, const std::string& table,
                                     const std::string& cidr, int nat) {
  ec2Call(v, "CreateRoute",
          {{"RouteTableId", table},
           {"DestinationCidrBlock", cidr},
           {"NatGatewayId", v.nats.at(static_cast<std::size_t>(nat)).id}});
}

std::string ConfigModeScenario::addUncarriedRoute(const ConfigVpc& v, const std::string& shape, int nat,
                                                  const std::string& freeCidr) {
  const SeededNat& n = v.nats.at(static_cast<std::size_t>(nat));
  const auto line = [](const std::string& dest, const std::string& target, const std::string& table,
                       const std::string& why) {
    return "  **Error** route " + dest + " to " + target + " in " + table + " cannot be carried: " + why +
           "; nothing was changed";
  };
  const std::string deletes = "single-IP SNAT takes over only 0.0.0.0/0, and the run deletes " + n.id;
  if (shape == "10.50.0.0/16") {
    addNatRoute(v, n.routeTable, shape, nat);
    return line(shape, n.id, n.routeTable, deletes);
  }
  // The well-known NAT64 prefix. As an IPv6 destination it travels in a parameter of its own, and
  // the VPC is given an IPv6 block first.
  if (shape == "64:ff9b::/96") {
    ec2Call(v, "AssociateVpcCidrBlock", {{"VpcId", v.vpcId}, {"AmazonProvidedIpv6CidrBlock", "true"}});
    ec2Call(v, "CreateRoute",
            {{"RouteTableId", n.routeTable}, {"DestinationIpv6CidrBlock", shape}, {"NatGatewayId", n.id}});
    return line(shape, n.id, n.routeTable, deletes);
  }
  if (shape == "prefix list") {
    const std::string list = fakes::xmlText(
        ec2Call(v, "CreateManagedPrefixList",
                {{"PrefixListName", "partners"}, {"MaxEntries", "5"}, {"AddressFamily", "IPv4"},
                 {"Entry.1.Cidr", "192.168.0.0/16"}}),
        "prefixListId");
    ec2Call(v, "CreateRoute",
            {{"RouteTableId", n.routeTable}, {"DestinationPrefixListId", list}, {"NatGatewayId", n.id}});
    // The expected line names the list's id, which is known only once the list has been created,
    // and not the name of the shape.
    return line(list, n.id, n.routeTable, deletes);
  }
  // Checked before the calls below, so a misspelt shape throws without having created anything.
  if (shape != "blackhole default") throw std::invalid_argument("no route shape " + shape);
  const std::string allocation = fakes::xmlText(ec2Call(v, "AllocateAddress", {{"Domain", "vpc"}}), "allocationId");
  const std::string dead = fakes::xmlText(
      ec2Call(v, "CreateNatGateway", {{"SubnetId", n.subnet}, {"AllocationId", allocation}}), "natGatewayId");
  // A new subnet with a table of its own keeps the dead route away from the subnets seeded
  // earlier, whose routing stays as it was.
  const std::string subnet = fakes::xmlText(
      ec2Call(v, "CreateSubnet", {{"VpcId", v.vpcId}, {"CidrBlock", freeCidr}, {"AvailabilityZone", n.az}}),
      "subnetId");
  const std::string table = fakes::xmlText(ec2Call(v, "CreateRouteTable", {{"VpcId", v.vpcId}}), "routeTableId");
  ec2Call(v, "AssociateRouteTable", {{"RouteTableId", table}, {"SubnetId", subnet}});
  ec2Call(v, "CreateRoute", {{"RouteTableId", table}, {"DestinationCidrBlock", "0.0.0.0/0"}, {"NatGatewayId", dead}});
  // Has to come last. The route can only be made while its gateway exists; deleting the gateway
  // afterwards leaves the route in the table with no live target, which is what makes it a
  // blackhole.
  ec2Call(v, "DeleteNatGateway", {{"NatGatewayId", dead}});
  return line("0.0.0.0/0", dead, table,
              "it is a blackhole, which single-IP SNAT would make live and no revert can make a blackhole again");
}

void ConfigModeScenario::putNatTraffic(const ConfigVpc& v, int nat, double bps) {
  // bytes a day = bps * 86400 / 8, split between the two metrics in whole
  // bytes so that their sum is exact.
  const long long total = std::llround(bps * 10800.0);
  const auto cw = caller("cloudwatch", v.account, v.region);
  const std::string natId = v.nats.at(static_cast<std::size_t>(nat)).id;
  // Two days of data: half the traffic three days ago and all of it two days ago. With bps = 8
  // that is 43,200 and 86,400 bytes, so it is the busiest day that corresponds to bps, while the
  // average of the two is lower.
  for (const auto& [days, bytes] : {std::pair<int, long long>{3, total / 2}, {2, total}}) {
    // The second metric gets the remainder, not three quarters worked out separately, so nothing
    // is lost to integer division: 10 bytes are split into 2 and 8.
    const long long source = bytes / 4;
    aws::QueryParams p = {{"Namespace", "AWS/NATGateway"}};
    int m = 1;
    for (const auto& [metric, value] : {std::pair<const char*, long long>{"BytesInFromSource", source},
                                        {"BytesInFromDestination", bytes - source}}) {
      // Lists in the Query API are numbered from 1. Both metrics of a day go out in one request as
      // member.1 and member.2.
      const std::string k = "MetricData.member." + std::to_string(m++) + ".";
      p.push_back({k + "MetricName", metric});
      p.push_back({k + "Dimensions.member.1.Name", "NatGatewayId"});
      p.push_back({k + "Dimensions.member.1.Value", natId});
      p.push_back({k + "Timestamp", midnightDaysAgo(days)});
      p.push_back({k + "Value", std::to_string(value)});
      p.push_back({k + "Unit", "Bytes"});
    }
    cw->call("PutMetricData", p, false);
  }
}

// --- Configuration files ----------------------------------------------------------

Json ConfigModeScenario::vpcConfig(const std::string& mode, const ConfigVpc& v) const {
  // Returned as Json and not written yet, so a test can change a setting before it calls
  // writeConfig. The password does not appear: the configuration names the environment variable
  // that childEnvironment fills in.
  Json c;
  c["id"] = mode;
  c["hs_mode"] = 2;
  c["log_output_path"] = outDir();
  c["vpc"] = Json{{"vpc_id", v.vpcId},
                  {"aws_account_id", v.account},
                  {"role_name", kRoleName},
                  {"region", v.region},
                  {"spoke_gw_name", "spoke-" + v.vpcId},
                  {"spoke_gw_size", nullptr},
                  {"spoke_gw_tag", nullptr},
                  {"tag_route_table", Json{{"key", "Tessaro-Created-Resource"},
                                           {"value", "Do-Not-Delete-Tessaro-Created-Resource"}}}};
  c["controller"] = Json{{"controller_ip", controller_->address()},
                         {"controller_user", "admin"},
                         {"controller_password_env", kPasswordEnv},
                         {"aws_account_name", "acct-1"},
                         {"ctrl_role_app", "ctrl-role-app"},
                         {"ctrl_role_ec2", "ctrl-role-ec2"},
                         {"gateway_role_app", "gw-role-app"},
                         {"gateway_role_ec2", "gw-role-ec2"}};
  // backup_folder and natgw_backup_dir together decide where the program keeps a VPC's files.
  // vpcFolder and s3Prefix build the same paths, so a change here has to be made there too.
  c["backup"] = Json{{"backup_folder", outDir()}, {"s3_bucket", kBucket}, {"natgw_backup_dir", "natgw"}};
  c["test"] = Json{{"input_test_config", dir_ + "/test.config"},
                   {"output_test_config", dir_ + "/config.json"},
                   {"enable_test", false}};
  c["workflow_account"] = Json::object();
  return c;
}

Json ConfigModeScenario::accountsConfig(const std::vector<ConfigVpc>& vpcs,
                                        const std::string& id) const {
  Json c;
  c["id"] = id;
  c["terraform"] = Json{{"terraform_output", outDir()}, {"tf_cloud", nullptr},
                        {"module_name", "corvane"},     {"terraform_version", "1.5.7"},
                        {"tessaro_provider", "3.1"},    {"aws_provider", "5.0"}};
  c["tessaro"] = Json{{"controller_ip", controller_->address()},
                      {"tf_controller_access", Json{{"username", "admin"}}},
                      {"ctrl_role_app", "ctrl-role-app"},
                      {"ctrl_role_ec2", "ctrl-role-ec2"},
                      {"gateway_role_app", "gw-role-app"},
                      {"gateway_role_ec2", "gw-role-ec2"}};
  c["aws"] = Json{{"s3", Json{{"name", kBucket},
                              {"role_name", kRoleName},
                              {"account", kMainAccount},
                              {"region", kMainRegion}}}};
  c["config"] = Json{{"natgw_backup_dir", "natgw"}, {"import_resources", false}};
  c["account_info"] = Json::array();
  // Groups the VPCs by account and then by region, in order of first appearance. Two VPCs in
  // different regions of account A and one in account B give two account entries, the first with
  // two regions.
  for (const ConfigVpc& v : vpcs) {
    // Looked up afresh for each VPC, because adding to an array can move its elements and leave
    // older pointers dangling. For the same reason the pointer is taken from back() after an entry
    // has been added.
    Json* account = nullptr;
    for (Json& a : c["account_info"])
      if (a["account_id"] == v.account) account = &a;
    if (!account) {
      c["account_info"].push_back(Json{{"account_id", v.account},
                                       {"role_name", kRoleName},
                                       {"account_name", "acct-" + v.account},
                                       {"hpe", false},
                                       {"max_hpe_performance", nullptr},
                                       {"spoke_ha", false},
                                       {"spoke_gw_size", "t3.small"},
                                       {"regions", Json::array()}});
      account = &c["account_info"].back();
    }
    Json* region = nullptr;
    for (Json& r : (*account)["regions"])
      if (r["region"] == v.region) region = &r;
    if (!region) {
      (*account)["regions"].push_back(Json{{"region", v.region}, {"vpcs", Json::array()}});
      // Adding a region changes only the array inside this account, so the account pointer remains
      // valid here.
      region = &(*account)["regions"].back();
    }
    (*region)["vpcs"].push_back(
        Json{{"vpc_id", v.vpcId}, {"spoke_gw_size", nullptr}, {"spoke_gw_name", "spoke-" + v.vpcId}});
  }
  return c;
}

std::string ConfigModeScenario::writeConfig(const Json& config, const std::string& name) const {
  std::ostringstream out;
  emitYaml(config, 0, out);
  const std::string path = dir_ + "/" + name;
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // path is handed to a program. A file of the same name is replaced.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << out.str();
  return path;
}

// --- Running ----------------------------------------------------------------------

std::vector<std::string> ConfigModeScenario::childEnvironment() const {
  // Merges several sources into one entry per name. The last value set wins, while order keeps the
  // place where the name first appeared, so the child never sees a variable twice.
  std::map<std::string, std::string> env;
  std::vector<std::string> order;
  auto set = [&](const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('='));
    if (!env.count(name)) order.push_back(name);
    // Splits at the first '=' only, so a value may itself contain more of them.
    env[name] = entry.substr(entry.find('=') + 1);
  };
  for (const std::string& e : SingleVpcScenario::childEnvironment()) set(e);
  set("AWS_ACCESS_KEY_ID=testing");
  set("AWS_SECRET_ACCESS_KEY=testing");
  set("AWS_DEFAULT_REGION=" + std::string(kMainRegion));
  set(std::string(kPasswordEnv) + "=" + kPassword);
  // Applied last, so that a test's override beats both the inherited environment and the fixed
  // values above.
  for (const auto& [name, value] : envOverrides_)
    if (value) set(name + "=" + *value);
  std::vector<std::string> out;
  for (const std::string& name : order) {
    auto o = envOverrides_.find(name);
    // An override without a value removes the variable: it is left out here even if the base
    // environment or the lines above had set it.
    if (o != envOverrides_.end() && !o->second) continue;
    out.push_back(name + "=" + env[name]);
  }
  return out;
}

std::vector<std::string> ConfigModeScenario::configArgs(const std::string& yaml,
                                                        const std::vector<std::string>& extra) const {
  std::vector<std::string> args = {"--yaml_file", yaml};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Returns only when the program has ended, so its output, files and requests can be examined
// straight away.
RunResult ConfigModeScenario::runConfig(const std::string& yaml,
                                        const std::vector<std::string>& extra) {
  return waitProgram(startProgram(program(), configArgs(yaml, extra), ""));
}

// trigger is a blocking wait that returns true once the program has reached the point to be killed
// at. atStandin, atMoto and atMotoLog build such triggers.
RunResult ConfigModeScenario::killWhen(const std::vector<std::string>& args,
                                       const std::function<bool()>& trigger) {
  return killWhenHeld(program(), args, "", trigger);
}

// Sets the hold at once and returns a function that waits for it, so it has to be called before
// the program is started. The count of earlier holds is found by asking without waiting: after two
// of them the questions for 1 and 2 succeed and the one for 3 fails, so the trigger waits for the
// third. With afterCarriedOut the action is done and its answer held back; otherwise the request
// is held before anything happens.
std::function<bool()> ConfigModeScenario::atStandin(const std::string& action, bool afterCarriedOut,
                                                    int nth) {
  // The stand-in counts every hold since it started: wait for one more.
  int held = 0;
  while (controller_->waitUntilHeld(held + 1, std::chrono::milliseconds(0))) ++held;
  if (afterCarriedOut)
    controller_->holdAnswerNext(action, nth);
  else
    controller_->holdNext(action, nth);
  // held is copied, but the fixture is reached through this, so the function must not be used
  // after the fixture is gone.
  return [this, held] { return controller_->waitUntilHeld(held + 1, std::chrono::seconds(60)); };
}

// Takes nth before afterCarriedOut, the reverse of atStandin. int and bool convert to each other
// silently, so swapped arguments still compile: true, 2 would mean nth = 1 with the answer held.
std::function<bool()> ConfigModeScenario::atMoto(const std::string& action, int nth,
                                                 bool afterCarriedOut) {
  const int count = holdAtMoto(action, nth, afterCarriedOut);
  return [this, count] { return waitHeldAtMoto(count); };
}

// Holds nothing up: it watches the action log, so the program may already be past the nth action
// when the trigger returns. The mark is taken when the trigger is built, which keeps seeding and
// earlier runs out of the count. It gives false after 60 seconds.
std::function<bool()> ConfigModeScenario::atMotoLog(const std::string& action, int nth) {
  const std::size_t mark = motoMark();
  return [this, mark, action, nth] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto lines = motoActionsSince(mark);
      if (std::count(lines.begin(), lines.end(), action) >= nth) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  };
}

void ConfigModeScenario::standinActsIn(const std::string& account, const std::string& region) {
  controller_->setAwsEffects(fakes::makeEc2Effects(caller("ec2", account, region)));
}

// An empty limit removes the restriction. The setting lives in the moto server, so it also applies
// to the test's own requests until it is changed or TearDown clears it.
void ConfigModeScenario::setEipLimit(std::optional<int> limit) {
  if (limit)
    motoControl("POST", "/corvane-env/set?name=CORVANE_MOTO_EIP_LIMIT&value=" + std::to_string(*limit));
  else
    motoControl("POST", "/corvane-env/unset?name=CORVANE_MOTO_EIP_LIMIT");
}

void ConfigModeScenario::recordS3Requests() {
  motoControl("POST", "/corvane-env/set?name=CORVANE_MOTO_S3_TRAIL&value=1");
}

// Has to be called before the changes of interest. Until then changeLog_ is empty and changesSince
// returns nothing.
void ConfigModeScenario::recordChanges() {
  changeLog_ = dir_ + "/moto-changes.log";
  motoControl("POST", "/corvane-env/set?name=CORVANE_MOTO_CHANGE_LOG&value=" + changeLog_);
}

std::vector<std::string> ConfigModeScenario::changesSince(std::size_t mark) const {
  std::vector<std::string> lines;
  if (changeLog_.empty()) return lines;
  std::istringstream in(readText(changeLog_));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  // A mark at or past the end gives an empty list, which also keeps the iterator below within
  // range. With 5 lines, mark 3 returns the last two.
  if (mark >= lines.size()) return {};
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end());
}

// --- Observing ------------------------------------------------------------------------

VpcSnapshot ConfigModeScenario::snapshot(const ConfigVpc& v) {
  // Describes things by place, not by id, so that a VPC whose NAT gateway was deleted and created
  // again compares equal to the original. A gateway is known by its subnet and EIP, an interface
  // by its subnet; only route tables keep their ids, as the keys of the result.
  VpcSnapshot s;
  aws::Ec2Client client = ec2(v);
  const Json vpcFilter =
      Json::array({Json{{"Name", "vpc-id"}, {"Values", Json::array({v.vpcId})}}});

  // Network interfaces of the VPC: id -> subnet.
  std::map<std::string, std::string> eniSubnet;
  {
    // Filtered by VPC, so an interface missing from this map belongs to another VPC. The address
    // loop further down depends on that, because addresses are listed without a filter.
    const std::string body = ec2Call(v, "DescribeNetworkInterfaces",
                                     {{"Filter.1.Name", "vpc-id"}, {"Filter.1.Value.1", v.vpcId}});
    pugi::xml_document doc;
    doc.load_buffer(body.data(), body.size());
    for (pugi::xml_node item : doc.child("DescribeNetworkInterfacesResponse")
                                   .child("networkInterfaceSet")
                                   .children("item"))
      eniSubnet[item.child_value("networkInterfaceId")] = item.child_value("subnetId");
  }
  // EIPs: allocation -> public ip; interface -> public ip.
  std::map<std::string, std::string> ipOfAllocation, ipOfEni;
  const Json addresses = client.describeAddresses()["Addresses"];
  for (const Json& a : addresses) {
    const std::string ip = a.value("PublicIp", "");
    ipOfAllocation[a.value("AllocationId", "")] = ip;
    // moto sends a free address's interface as empty text.
    const std::string eni = a.value("NetworkInterfaceId", "");
    if (!eni.empty()) ipOfEni[eni] = ip;
  }

  std::map<std::string, std::string> natName;  // id -> "nat:<subnet>/<ip>"
  // Interfaces that belong to NAT gateways, kept so that an EIP on one of them is not reported
  // below as sitting on an ordinary interface.
  std::set<std::string> natEnis;
  const Json nats = client.describeNatGateways(Json{{"Filter", vpcFilter}});
  for (const Json& n : nats["NatGateways"]) {
    std::string ip;
    for (const Json& a : n.value("NatGatewayAddresses", Json::array())) {
      ip = a.value("PublicIp", ip);
      if (a.contains("NetworkInterfaceId")) natEnis.insert(a["NetworkInterfaceId"].get<std::string>());
    }
    const std::string subnet = n.value("SubnetId", "");
    // Recorded before deleted gateways are skipped, since a blackhole route can still point at one
    // and should be shown under the same kind of name.
    natName[n["NatGatewayId"]] = "nat:" + subnet + "/" + ip;
    const std::string state = n.value("State", "");
    if (state == "deleted") continue;
    s.natGateways.insert(subnet + " " + ip + " " + state);
    // A gateway being deleted still counts among the gateways, but no longer as the holder of its
    // EIP.
    if (!ip.empty() && state != "deleting") s.eips[ip] = "nat:" + subnet;
  }
  for (const Json& a : addresses) {
    const std::string ip = a.value("PublicIp", "");
    // An address already credited to a NAT gateway keeps that entry.
    if (s.eips.count(ip)) continue;
    const std::string eni = a.value("NetworkInterfaceId", "");
    if (eni.empty()) {
      // A free address belongs to no VPC, so free ones appear here whichever VPC they were meant
      // for. One that has an association but no interface is left out.
      if (!a.contains("AssociationId")) s.eips[ip] = "free";
    } else if (eniSubnet.count(eni) && !natEnis.count(eni)) {
      s.eips[ip] = "eni:" + eniSubnet[eni];
    }
  }

  const Json tables = client.describeRouteTables(Json{{"Filters", vpcFilter}});
  for (const Json& t : tables["RouteTables"]) {
    const std::string id = t["RouteTableId"];
    auto& routes = s.routes[id];
    for (const Json& r : t.value("Routes", Json::array())) {
      // A route carries one of three kinds of destination. Whichever is present becomes the key,
      // so IPv4, IPv6 and prefix list routes share one map.
      std::string dest = r.value("DestinationCidrBlock", "");
      if (dest.empty()) dest = r.value("DestinationIpv6CidrBlock", "");
      if (dest.empty()) dest = r.value("DestinationPrefixListId", "");
      std::string target;
      if (r.contains("NatGatewayId")) {
        const std::string nat = r["NatGatewayId"];
        // A gateway that was not listed for this VPC is shown by its raw id.
        target = natName.count(nat) ? natName[nat] : nat;
      } else if (r.contains("NetworkInterfaceId")) {
        const std::string eni = r["NetworkInterfaceId"];
        target = "eni:" + (eniSubnet.count(eni) ? eniSubnet[eni] : eni) + "/" +
                 (ipOfEni.count(eni) ? ipOfEni[eni] : "");
      } else {
        for (const char* key : {"GatewayId", "TransitGatewayId", "VpcPeeringConnectionId",
                                "InstanceId", "EgressOnlyInternetGatewayId"})
          if (target.empty()) target = r.value(key, "");
      }
      const std::string state = r.value("State", "active");
      // Marks a route that is not active, for example "nat:<subnet>/<ip> (blackhole)", so a route
      // that died differs from a live one to the same target. Tests search for this suffix.
      if (state != "active") target += " (" + state + ")";
      if (r.value("Origin", "") == "EnableVgwRoutePropagation") target += " (propagated)";
      routes[dest] = target;
    }
    std::vector<std::string> subnets;
    bool main = false;
    for (const Json& a : t.value("Associations", Json::array())) {
      if (a.value("Main", false)) main = true;
      if (a.contains("SubnetId")) subnets.push_back(a["SubnetId"]);
    }
    // Sorted because the order in which associations are listed carries no meaning and would make
    // equal pictures differ. "main" is put in afterwards, so it comes first whatever the subnet
    // ids are.
    std::sort(subnets.begin(), subnets.end());
    if (main) subnets.insert(subnets.begin(), "main");
    s.associations[id] = subnets;
  }
  return s;
}

// The number of actions logged so far. Taken just before a run and passed to motoActionsSince, it
// leaves out everything seeding has done.
std::size_t ConfigModeScenario::motoMark() const { return motoActionsSince(0).size(); }

std::vector<std::string> ConfigModeScenario::motoActionsSince(std::size_t mark) const {
  std::vector<std::string> lines;
  std::istringstream in(readText(actionLog_));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  if (mark >= lines.size()) return {};
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end());
}

std::vector<std::string> ConfigModeScenario::changingMotoActionsSince(std::size_t mark) const {
  std::vector<std::string> out;
  for (const std::string& a : motoActionsSince(mark))
    if (!isReadAction(a)) out.push_back(a);
  return out;
}

// Takes no mark, unlike the moto variant: it looks at everything actions() returns, so a change
// made by an earlier run in the same test is still listed.
std::vector<std::string> ConfigModeScenario::changingStandinActions() const {
  std::vector<std::string> out;
  for (const std::string& a : actions())
    if (a != "login" && a.rfind("get_", 0) != 0 && a.rfind("list_", 0) != 0) out.push_back(a);
  return out;
}

// Names and gateways are fetched by separate calls, so a name whose gateway cannot be found is
// skipped.
std::map<std::string, Json> ConfigModeScenario::standinGateways() const {
  std::map<std::string, Json> out;
  for (const std::string& name : controller_->gatewayNames())
    if (auto gw = controller_->gateway(name)) out[name] = *gw;
  return out;
}

// prefix is matched as plain text, not as a folder: one ending in vpc-1 also matches keys under
// vpc-12 unless a slash follows it. Objects pass through a single temporary file, one after
// another, and it is removed each time.
std::map<std::string, std::string> ConfigModeScenario::s3Objects(const std::string& prefix) {
  std::map<std::string, std::string> out;
  auto s3 = session(kMainAccount)->s3Client(kMainRegion);
  std::string token;
  const std::string tmp = dir_ + "/s3-object";
  do {
    const Json page = s3->listObjectsV2(kBucket, prefix, token);
    for (const Json& o : page.value("Contents", Json::array())) {
      const std::string key = o["Key"];
      s3->downloadFile(kBucket, key, tmp);
      out[key] = readText(tmp);
      fs::remove(tmp);
    }
    // Ends the loop once a page is no longer truncated; stopping after the first page would
    // silently drop objects from a long listing.
    token = page.value("IsTruncated", false) ? page.value("NextContinuationToken", "") : "";
  } while (!token.empty());
  return out;
}

std::string ConfigModeScenario::vpcFolder(const ConfigVpc& v) const {
  return outDir() + "/" + s3Prefix(v);
}

// Used both for S3 keys and, below outDir(), for the local folder, so a file and its mirrored copy
// share the same relative path.
std::string ConfigModeScenario::s3Prefix(const ConfigVpc& v) const {
  return "natgw/" + v.account + "/" + v.vpcId;
}

std::map<std::string, std::string> ConfigModeScenario::folderFiles(const ConfigVpc& v) const {
  std::map<std::string, std::string> out;
  const fs::path root = vpcFolder(v);
  std::error_code ec;
  // A VPC the program has not written for has no folder, and that gives an empty map. Without this
  // check the iterator would throw.
  if (!fs::is_directory(root, ec)) return out;
  // Keys are paths relative to the VPC's folder, so subfolders show in the name. Directories
  // themselves are not listed, so a new but empty one does not change the result.
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = readText(e.path().string());
  return out;
}

}  // namespace corvane::scenarios
