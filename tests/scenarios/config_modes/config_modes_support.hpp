#pragma once
// Whole configuration-driven runs of the built corvane program against moto
// (the project's wrapper, tests/fakes/moto/corvane_moto.py) and the
// controller stand-in, for the scenarios of every migration mode.
//
// A test seeds one or more VPCs (NAT gateways on their own EIPs, private
// route tables with default routes to them, CloudWatch traffic that decides
// the sizing), writes a per-VPC or multi-account YAML file, runs corvane
// with arguments, optionally kills it at an exact step, and compares what
// AWS, the stand-in, the backup folder and the S3 mirror hold.
//
// One moto serves the whole test executable and is reset before each test
// (see SingleVpcScenario); each test has its own stand-in (acting in moto
// for the main account in us-east-1), temporary folder, S3 bucket and moto
// action log.
//
// Accounts: moto keeps separate state per account. The test keys are the
// main account's (kMainAccount); corvane, and the helpers below, reach
// another account by AssumeRole into arn:aws:iam::<account>:role/<role>,
// which moto accepts for any account without the role having to exist.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/moto/moto_seed.hpp"
#include "platform/awssdk/cloudwatch_client.hpp"
#include "platform/awssdk/session.hpp"
#include "scenarios/single_vpc/scenario_support.hpp"

namespace corvane::scenarios {

inline constexpr const char* kMainAccount = "123456789012";   // the test keys' own account
inline constexpr const char* kOtherAccount = "210987654321";  // reached through AssumeRole
inline constexpr const char* kRoleName = "corvane-vpc-role";
inline constexpr const char* kMainRegion = "us-east-1";
inline constexpr const char* kBucket = "corvane-backups";
inline constexpr const char* kPasswordEnv = "CONTROLLER_PASSWORD";
inline constexpr const char* kPassword = "ctrl-pass";  // the stand-in's password for "admin"

// One NAT gateway to seed.
struct NatSeed {
  // The public subnet it sits in: -1 a new one of its own, else the position
  // of an earlier NAT gateway's subnet (two NAT gateways in one subnet).
  int sameSubnetAs = -1;
  // The AZ letter of a new subnet ("a" gives <region>a); empty: the first
  // letter no earlier public subnet of this VPC uses.
  std::string az{};
  // The NAT gateway's traffic as the sizing computes it, in bits per second
  // (the busiest day's bytes of BytesInFromDestination plus
  // BytesInFromSource, times 8, over 86400 s); 0 puts no datapoint.
  double bps = 0;
  // A private route table with 0.0.0.0/0 to this NAT gateway, associated
  // with a private subnet of its own in the NAT gateway's AZ.
  bool defaultRoute = true;
  // ConnectivityType private: no EIP (publicIp and allocation empty).
  bool privateConnectivity = false;
};

struct VpcSeed {
  std::string account = kMainAccount;
  std::string region = kMainRegion;
  int octet = 0;  // the VPC is 10.<octet>.0.0/16
  std::vector<NatSeed> nats;
};

// `n` NAT gateways in subnets of their own, AZs a, b, c, ...; bps[i] is NAT
// gateway i's traffic (missing entries: none).
VpcSeed natsInOwnAzs(int n, const std::vector<double>& bps = {});

// routeTable and privateSubnet are empty without a default route.
using SeededNat = fakes::SeededNatGateway;

// The seeded VPC (fakes::SeededVpc) and the account it is in.
struct ConfigVpc : fakes::SeededVpc {
  std::string account;
};

// A VPC as it can be compared across runs: NAT gateways, and route targets
// that are NAT gateways or network interfaces, are named by their subnet and
// EIP ("nat:<subnet>/<public ip>", "eni:<subnet>/<public ip>"), never by an
// id that a re-created one changes. Route tables keep their ids.
struct VpcSnapshot {
  // table -> destination (CIDR, IPv6 CIDR or prefix list) -> target; a
  // route that is not active gets " (<state>)", a propagated one
  // " (propagated)"
  std::map<std::string, std::map<std::string, std::string>> routes;
  // table -> its subnets, sorted; "main" first for the main table
  std::map<std::string, std::vector<std::string>> associations;
  // "<subnet> <public ip> <state>" of every NAT gateway not deleted
  std::multiset<std::string> natGateways;
  // public ip -> "nat:<subnet>" or "eni:<subnet>" for the EIPs held in the
  // VPC, "free" for the unassociated EIPs of the account and region
  std::map<std::string, std::string> eips;

  bool operator==(const VpcSnapshot&) const = default;
  Json toJson() const;
};
void PrintTo(const VpcSnapshot& s, std::ostream* os);

class ConfigModeScenario : public SingleVpcScenario {
 protected:
  void SetUp() override;
  void TearDown() override;

  // --- AWS access per account and region -----------------------------------
  std::shared_ptr<aws::Session> session(const std::string& account);
  std::shared_ptr<aws::QueryCaller> caller(const std::string& service, const std::string& account,
                                           const std::string& region);
  aws::Ec2Client ec2(const std::string& account, const std::string& region);
  aws::Ec2Client ec2(const ConfigVpc& v) { return ec2(v.account, v.region); }
  // A raw EC2 request in the VPC's account and region; its XML reply.
  std::string ec2Call(const ConfigVpc& v, const std::string& action, const aws::QueryParams& params);

  // --- Seeding ----------------------------------------------------------------
  // fakes::seedVpc in the plan's account and region: the VPC, an internet
  // gateway, a public route table (0.0.0.0/0 to it) shared by the public
  // subnets 10.<octet>.<n>.0/24, the NAT gateways on new EIPs, their private
  // route tables and subnets 10.<octet>.<100+m>.0/24; then the NAT gateways'
  // CloudWatch datapoints.
  ConfigVpc seed(const VpcSeed& plan);
  // A route to NAT gateway `nat` of the VPC in `table` (e.g. a non-default
  // one: "172.16.0.0/12").
  void addNatRoute(const ConfigVpc& v, const std::string& table, const std::string& cidr, int nat);
  // A route that single-IP SNAT cannot carry, added beside the seed:
  //   "10.50.0.0/16", "64:ff9b::/96" (the VPC given an IPv6 block first) or
  //   "prefix list" (a new IPv4 prefix list): to NAT gateway `nat` in its
  //   first route table;
  //   "blackhole default": a new subnet `freeCidr` in `nat`'s AZ with a table
  //   of its own whose 0.0.0.0/0 leads to a NAT gateway deleted since.
  // Gives the line a run that would lose it stops with.
  std::string addUncarriedRoute(const ConfigVpc& v, const std::string& shape, int nat,
                                const std::string& freeCidr = "");
  // The traffic of NAT gateway `nat` (see NatSeed::bps), on a day two days
  // ago, with a quieter day (half of it) three days ago.
  void putNatTraffic(const ConfigVpc& v, int nat, double bps);

  // --- Configuration files -------------------------------------------------------
  // The per-VPC configuration of `mode` for the VPC, every key a mode reads:
  //   id, hs_mode 2, log_output_path <outDir()>,
  //   vpc: vpc_id, aws_account_id, role_name, region, spoke_gw_name
  //        "spoke-<vpc id>", spoke_gw_size null, spoke_gw_tag null,
  //        tag_route_table {key, value},
  //   controller: controller_ip (the stand-in), controller_user "admin",
  //        controller_password_env kPasswordEnv, aws_account_name "acct-1",
  //        ctrl_role_app, ctrl_role_ec2, gateway_role_app, gateway_role_ec2,
  //   backup: backup_folder <outDir()>, s3_bucket kBucket, natgw_backup_dir "natgw",
  //   test: input_test_config <dir>/test.config, output_test_config
  //        <dir>/config.json, enable_test false,
  //   workflow_account {} (S3 through the test keys).
  // Edit the record before writing it (erase a key to leave it out).
  Json vpcConfig(const std::string& mode, const ConfigVpc& v) const;
  // The multi-account configuration of these VPCs: one account entry per
  // account and one region entry per region, in the order they first
  // appear; each VPC entry {vpc_id, spoke_gw_size null, spoke_gw_name
  // "spoke-<vpc id>"}; account_name "acct-<account>"; the S3 mirror in the
  // main account through kRoleName.
  Json accountsConfig(const std::vector<ConfigVpc>& vpcs, const std::string& id = "fennimar") const;
  // Writes the record as block YAML to <dir>/<name>; its path.
  std::string writeConfig(const Json& config, const std::string& name = "config.yaml") const;

  // --- Running -------------------------------------------------------------------
  // corvane --yaml_file <yaml> <extra...>, with childEnvironment(): moto's
  // endpoint and the test keys, the stand-in's CA, kPasswordEnv,
  // CORVANE_TEST_WAITER_DELAY_MS=10, then envOverrides_. Works in dir_.
  RunResult runConfig(const std::string& yaml, const std::vector<std::string>& extra = {});
  std::vector<std::string> configArgs(const std::string& yaml,
                                      const std::vector<std::string>& extra = {}) const;
  // Starts corvane with `args`, kills it (SIGKILL) once `trigger` says so,
  // releases every hold and collects it (status -1).
  RunResult killWhen(const std::vector<std::string>& args, const std::function<bool()>& trigger);
  // Triggers, set up when made:
  // the next (n-th from now on) request of `action` at the stand-in: held
  // before it is carried out, or with `afterCarriedOut` carried out and its
  // answer held;
  std::function<bool()> atStandin(const std::string& action, bool afterCarriedOut = false, int nth = 1);
  // the n-th request of `action` at moto from now on: held before it is
  // carried out, or with `afterCarriedOut` carried out and its answer held;
  std::function<bool()> atMoto(const std::string& action, int nth = 1, bool afterCarriedOut = false);
  // the n-th line `action` in moto's action log from now on (the request is
  // then being carried out; a hold is exact, this is not).
  std::function<bool()> atMotoLog(const std::string& action, int nth = 1);
  // A forward run killed (SIGKILL) right after one of its changing requests
  // was carried out (its answer held), then --revert at once.
  struct KillAfter {
    std::string name;
    bool atController;  // a stand-in request, else an EC2 request at moto
    std::string action;
    int nth = 1;  // its occurrence in the run
  };
  // Runs `yaml` killed at `at`, then its --revert; expects that revert to end
  // 0 with every route as before the killed run, the same NAT gateways
  // (subnet and EIP) available, each one the run deleted made again once,
  // no gateway at the stand-in and memento.json an empty list, here and in
  // S3. (killed_run_revert.cpp)
  void expectKilledRunReverted(const ConfigVpc& v, const std::string& yaml, const KillAfter& at);
  // The line a revert logs when it takes up the one change that the run
  // killed at `at` left unrecorded (a backup or gateway no record holds).
  std::string takeUpLine(const ConfigVpc& v, const KillAfter& at);
  // name -> value; no value removes the variable (e.g. the password's).
  std::vector<std::string> childEnvironment() const override;
  std::map<std::string, std::optional<std::string>> envOverrides_;

  // The stand-in places gateways and moves routes in this account and
  // region from now on (SetUp: the main account in us-east-1).
  void standinActsIn(const std::string& account, const std::string& region);

  // The EIP quota moto reports (vpc-max-elastic-ips); no value: moto's 5.
  void setEipLimit(std::optional<int> limit);

  // From now on until the test ends, moto's action log holds the S3
  // requests too, under their S3 names (PutObject, ListObjectsV2, ...), in
  // the order they come among the others.
  void recordS3Requests();

  // From now on until the test ends, moto writes every changing EC2 request
  // with its parameters; changesSince gives them after a changeMark, each
  // "<Action> <name>=<value> ..." (parameters in name order, Action and
  // Version left out).
  void recordChanges();
  std::size_t changeMark() const { return changesSince(0).size(); }
  std::vector<std::string> changesSince(std::size_t mark) const;

  // --- Observing -----------------------------------------------------------------
  VpcSnapshot snapshot(const ConfigVpc& v);
  // The position in moto's action log; the actions after a mark.
  std::size_t motoMark() const;
  std::vector<std::string> motoActionsSince(std::size_t mark) const;
  // Those that may change something: all but Describe*, Get*, List*, Head*
  // and AssumeRole. (moto logs no S3 request unless recordS3Requests() was
  // called: compare s3Objects instead.)
  std::vector<std::string> changingMotoActionsSince(std::size_t mark) const;
  // The stand-in's actions of the last run that change something: all but
  // login and get_* / list_* (actions() has them all).
  std::vector<std::string> changingStandinActions() const;
  // The stand-in's gateways by name.
  std::map<std::string, Json> standinGateways() const;
  // S3 objects of kBucket whose key begins with `prefix`: key -> bytes.
  std::map<std::string, std::string> s3Objects(const std::string& prefix = "");
  // The VPC backup folder <outDir()>/natgw/<account>/<vpc id>, its key
  // prefix in S3, and its regular files (path below it -> bytes).
  std::string vpcFolder(const ConfigVpc& v) const;
  std::string s3Prefix(const ConfigVpc& v) const;
  std::map<std::string, std::string> folderFiles(const ConfigVpc& v) const;
  std::string outDir() const { return dir_ + "/out"; }
  // The main log of both layouts: <outDir()>/log/corvane.log.
  std::string mainLog() const { return outDir() + "/log/corvane.log"; }

 private:
  std::string actionLog_;
  std::string changeLog_;
  std::map<std::string, std::shared_ptr<aws::Session>> sessions_;
};

// The text of a file; "" when it cannot be read.
std::string readText(const std::string& path);
// The lines of a log file with their leading "YYYY-MM-DD HH:MM:SS,mmm "
// removed (lines without one stay as they are).
std::vector<std::string> logLines(const std::string& path);

}  // namespace corvane::scenarios
