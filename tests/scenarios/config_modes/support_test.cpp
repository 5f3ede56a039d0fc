// The scenario support proven on its own, without a migration mode: the
// seeded VPC is what the tests ask for (and what the sizing reads), the
// snapshot survives a NAT gateway re-created on its EIP but not a moved
// route, the written files are what corvane loads, a second account is
// reached as corvane reaches it, the EIP quota follows the test, and a
// corvane process dies at the step a trigger names.
#include <gmock/gmock.h>

#include <fstream>
#include <map>

#include "core/config.hpp"
#include "core/fralvinet.hpp"
#include "core/gorvinth.hpp"
#include "lib/brackwen.hpp"
#include "lib/haverlock.hpp"
#include "lib/plumetta.hpp"
#include "platform/base/error.hpp"
#include "scenarios/config_modes/config_modes_support.hpp"

namespace corvane::scenarios {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using ScenarioSupport = ConfigModeScenario;

// What the sizing reads for a NAT gateway, as corvane asks CloudWatch.
double sizingBps(aws::CloudWatchClient& cw, const std::string& natId) {
  const auto now = std::chrono::system_clock::now();
  return lib::plumetta::get_metric(cw, aws::CloudWatchClient::timeParam(now - std::chrono::hours(24 * 360)),
                         aws::CloudWatchClient::timeParam(now), 1, natId);
}

TEST_F(ScenarioSupport, SeedsTheAskedLayoutAndTheTrafficTheSizingReads) {
  VpcSeed plan;
  plan.nats = {NatSeed{.az = "b", .bps = 80000},
               NatSeed{.sameSubnetAs = 0, .bps = 1234.56},
               NatSeed{.az = "b", .bps = 120000},
               NatSeed{.bps = 0, .defaultRoute = false}};
  const ConfigVpc v = seed(plan);
  ASSERT_EQ(v.nats.size(), 4u);
  const SeededNat &n0 = v.nats[0], &n1 = v.nats[1], &n2 = v.nats[2], &n3 = v.nats[3];
  EXPECT_EQ(n0.subnet, n1.subnet) << "two NAT gateways in one subnet";
  EXPECT_NE(n2.subnet, n0.subnet);
  EXPECT_EQ(n2.az, "us-east-1b") << "two subnets in one AZ";
  EXPECT_EQ(n3.az, "us-east-1a") << "the first AZ no public subnet uses";
  EXPECT_EQ(v.publicSubnetCidrs, (std::vector<std::string>{"10.0.1.0/24", "10.0.2.0/24", "10.0.3.0/24"}));
  EXPECT_EQ(n3.routeTable, "");

  const VpcSnapshot s = snapshot(v);
  EXPECT_EQ(s.natGateways, (std::multiset<std::string>{
                               n0.subnet + " " + n0.publicIp + " available",
                               n1.subnet + " " + n1.publicIp + " available",
                               n2.subnet + " " + n2.publicIp + " available",
                               n3.subnet + " " + n3.publicIp + " available"}));
  for (const SeededNat* n : {&n0, &n1, &n2}) {
    EXPECT_EQ(s.routes.at(n->routeTable),
              (std::map<std::string, std::string>{{"10.0.0.0/16", "local"},
                                                  {"0.0.0.0/0", "nat:" + n->subnet + "/" + n->publicIp}}));
    EXPECT_THAT(s.associations.at(n->routeTable), ElementsAre(n->privateSubnet));
    EXPECT_EQ(s.eips.at(n->publicIp), "nat:" + n->subnet);
  }
  EXPECT_THAT(s.associations.at(v.mainRouteTable), ElementsAre("main"));
  EXPECT_EQ(s.routes.at(v.publicRouteTable).at("0.0.0.0/0"), v.igwId);
  std::vector<std::string> publicSubnets = v.publicSubnets;
  std::sort(publicSubnets.begin(), publicSubnets.end());
  EXPECT_EQ(s.associations.at(v.publicRouteTable), publicSubnets);

  aws::CloudWatchClient cw(caller("cloudwatch", v.account, v.region));
  EXPECT_EQ(sizingBps(cw, n0.id), 80000.0);
  EXPECT_EQ(sizingBps(cw, n1.id), 1234.56);
  EXPECT_EQ(sizingBps(cw, n2.id), 120000.0);
  EXPECT_EQ(sizingBps(cw, n3.id), 0.0);
}

// What the shared seeding does beyond the scenarios' plans: a VPC without
// internet gateway, a private NAT gateway without EIP, tags, and several
// private tables for one NAT gateway, each with a private subnet of its own
// or none.
TEST_F(ScenarioSupport, SeedMakesPrivateAndTaggedNatGatewaysAndSeveralTablesForOne) {
  fakes::VpcPlan plan;
  plan.octet = 7;
  plan.internetGateway = false;
  plan.nats.resize(3);
  plan.nats[0].routeTables = 2;
  plan.nats[0].tags = {{"Name", "nat-A"}, {"team", "net"}};
  plan.nats[1].privateConnectivity = true;
  plan.nats[1].sameSubnetAs = 0;
  plan.nats[2].privateSubnets = false;
  const fakes::SeededVpc v = fakes::seedVpc(*caller("ec2", kMainAccount, kMainRegion), plan);
  EXPECT_EQ(v.igwId, "");
  EXPECT_EQ(v.publicRouteTable, "");
  EXPECT_EQ(v.publicSubnetCidrs, (std::vector<std::string>{"10.7.1.0/24", "10.7.2.0/24"}));
  ASSERT_EQ(v.nats.size(), 3u);
  const auto& a = v.nats[0];
  const auto& p = v.nats[1];
  const auto& c = v.nats[2];
  EXPECT_EQ(a.az, "us-east-1a");
  EXPECT_EQ(c.az, "us-east-1b");
  EXPECT_EQ(p.subnet, a.subnet);
  EXPECT_EQ(p.allocation, "");
  EXPECT_EQ(p.publicIp, "");

  aws::Ec2Client client = ec2(kMainAccount, kMainRegion);
  const Json vpcFilter = Json::array({Json{{"Name", "vpc-id"}, {"Values", Json::array({v.vpcId})}}});
  std::map<std::string, Json> natgws;
  const Json described = client.describeNatGateways(Json{{"Filter", vpcFilter}});
  for (const Json& n : described["NatGateways"]) natgws[n["NatGatewayId"].get<std::string>()] = n;
  ASSERT_EQ(natgws.size(), 3u);
  EXPECT_EQ(natgws.at(p.id).value("ConnectivityType", ""), "private");
  EXPECT_EQ(natgws.at(a.id)["NatGatewayAddresses"][0]["AllocationId"], a.allocation);
  EXPECT_EQ(natgws.at(a.id)["Tags"], Json::parse(R"([{"Key": "Name", "Value": "nat-A"}, {"Key": "team", "Value": "net"}])"));

  // Table -> its 0.0.0.0/0 target and its associated subnets.
  std::map<std::string, std::pair<std::string, std::vector<std::string>>> tables;
  const Json routeTables = client.describeRouteTables(Json{{"Filters", vpcFilter}});
  for (const Json& t : routeTables["RouteTables"]) {
    auto& entry = tables[t["RouteTableId"].get<std::string>()];
    for (const Json& r : t["Routes"])
      if (r.value("DestinationCidrBlock", "") == "0.0.0.0/0") entry.first = r.value("NatGatewayId", "?");
    for (const Json& as : t.value("Associations", Json::array()))
      entry.second.push_back(as.value("Main", false) ? std::string("main") : as.value("SubnetId", "?"));
  }
  ASSERT_EQ(a.routeTables.size(), 2u);
  ASSERT_EQ(a.privateSubnets.size(), 2u);
  for (const std::string& t : {a.routeTables[0], a.routeTables[1], p.routeTable, c.routeTable, v.mainRouteTable})
    ASSERT_EQ(tables.count(t), 1u) << t;
  EXPECT_EQ(a.routeTable, a.routeTables[0]);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(tables.at(a.routeTables[i]).first, a.id);
    EXPECT_THAT(tables.at(a.routeTables[i]).second, ElementsAre(a.privateSubnets[i]));
  }
  EXPECT_EQ(tables.at(p.routeTable).first, p.id);
  EXPECT_EQ(tables.at(c.routeTable).first, c.id);
  EXPECT_THAT(tables.at(c.routeTable).second, IsEmpty());
  EXPECT_EQ(c.privateSubnet, "");
  EXPECT_THAT(tables.at(v.mainRouteTable).second, ElementsAre("main"));
  EXPECT_EQ(tables.size(), 5u) << "four private tables and the main one";
  // The private subnets are numbered from 101, in the order they are made.
  const Json subnets = client.describeSubnets(
      Json{{"SubnetIds", Json::array({a.privateSubnets[0], a.privateSubnets[1], p.privateSubnet})}});
  std::map<std::string, std::string> cidrs;
  for (const Json& s : subnets["Subnets"]) cidrs[s["SubnetId"].get<std::string>()] = s["CidrBlock"];
  EXPECT_EQ(cidrs, (std::map<std::string, std::string>{{a.privateSubnets[0], "10.7.101.0/24"},
                                                       {a.privateSubnets[1], "10.7.102.0/24"},
                                                       {p.privateSubnet, "10.7.103.0/24"}}));
}

TEST_F(ScenarioSupport, SnapshotKeepsANatGatewayReCreatedOnItsEipAndSeesAMovedRoute) {
  const ConfigVpc v = seed(natsInOwnAzs(2));
  const VpcSnapshot before = snapshot(v);
  EXPECT_EQ(snapshot(v), before) << "nothing changed";

  // NAT gateway 0 deleted and made again in its subnet on its EIP: a new id.
  aws::Ec2Client client = ec2(v);
  const SeededNat& n0 = v.nats[0];
  client.deleteNatGateway(Json{{"NatGatewayId", n0.id}});
  const std::string again =
      client.createNatGateway(Json{{"SubnetId", n0.subnet}, {"AllocationId", n0.allocation}})
          ["NatGateway"]["NatGatewayId"];
  ASSERT_NE(again, n0.id);
  client.replaceRoute(Json{{"RouteTableId", n0.routeTable},
                           {"DestinationCidrBlock", "0.0.0.0/0"},
                           {"NatGatewayId", again}});
  EXPECT_EQ(snapshot(v), before);

  // A default route moved to NAT gateway 1, and a route added.
  client.replaceRoute(Json{{"RouteTableId", n0.routeTable},
                           {"DestinationCidrBlock", "0.0.0.0/0"},
                           {"NatGatewayId", v.nats[1].id}});
  addNatRoute(v, v.nats[1].routeTable, "172.16.0.0/12", 1);
  VpcSnapshot expected = before;
  expected.routes[n0.routeTable]["0.0.0.0/0"] = "nat:" + v.nats[1].subnet + "/" + v.nats[1].publicIp;
  expected.routes[v.nats[1].routeTable]["172.16.0.0/12"] =
      "nat:" + v.nats[1].subnet + "/" + v.nats[1].publicIp;
  EXPECT_EQ(snapshot(v), expected);

  // A route left on a deleted NAT gateway shows as a blackhole; its EIP is free.
  client.deleteNatGateway(Json{{"NatGatewayId", v.nats[1].id}});
  const VpcSnapshot gone = snapshot(v);
  EXPECT_EQ(gone.routes.at(n0.routeTable).at("0.0.0.0/0"),
            "nat:" + v.nats[1].subnet + "/" + v.nats[1].publicIp + " (blackhole)");
  EXPECT_EQ(gone.eips.at(v.nats[1].publicIp), "free");
  EXPECT_EQ(gone.natGateways.size(), 1u);
}

TEST_F(ScenarioSupport, WrittenConfigurationsAreWhatCorvaneLoads) {
  const ConfigVpc main = seed(natsInOwnAzs(2));
  VpcSeed otherSpec = natsInOwnAzs(1);
  otherSpec.account = kOtherAccount;
  otherSpec.region = "eu-west-1";
  otherSpec.octet = 1;
  const ConfigVpc other = seed(otherSpec);

  // The per-VPC file, with a key left out and values of other kinds.
  Json c = vpcConfig("ostrelun", main);
  c["hs_mode"] = "2";
  c["vpc"].erase("spoke_gw_tag");
  c["test"]["enable_test"] = 1;
  c["vpc"]["spoke_gw_size"] = "t3.small \"quoted\": yes";
  const std::string path = writeConfig(c, "vpc.yaml");
  EXPECT_EQ(core::config::load_from_yaml(path), c);
  const core::gorvinth settings(core::config::load_from_yaml(path));
  EXPECT_EQ(settings.backup_descriptor.getAbsolutePath(), vpcFolder(main));
  EXPECT_FALSE(settings.has("spoke_gw_tag"));

  // The multi-account file: one entry per account and region.
  const Json accounts = accountsConfig({main, other});
  const Json loaded = core::config::load_from_yaml(writeConfig(accounts, "accounts.yaml"));
  EXPECT_EQ(loaded, accounts);
  ASSERT_EQ(loaded["account_info"].size(), 2u);
  EXPECT_EQ(loaded["account_info"][1]["regions"][0]["region"], "eu-west-1");

  // Each VPC is seen, as corvane sees it, only in its own account.
  for (const auto& [index, vpc] : {std::pair<std::size_t, const ConfigVpc*>{0, &main}, {1, &other}}) {
    SCOPED_TRACE(vpc->account);
    const Json vpcRecord = core::ConfigAdaptorMultipleVpcMigration(loaded, index, 0, 0).getConfig();
    const lib::AwsClientManager clients(vpcRecord);
    const Json vpcs = clients.getEc2Client()->describeVpcs(
        Json{{"Filters", Json::array({Json{{"Name", "vpc-id"}, {"Values", Json::array({vpc->vpcId})}}})}});
    ASSERT_EQ(vpcs["Vpcs"].size(), 1u);
    EXPECT_EQ(vpcs["Vpcs"][0]["OwnerId"], vpc->account);
  }
  EXPECT_TRUE(ec2(kMainAccount, "eu-west-1").describeVpcs(
      Json{{"Filters", Json::array({Json{{"Name", "vpc-id"}, {"Values", Json::array({other.vpcId})}}})}})
                  ["Vpcs"].empty());
  EXPECT_EQ(snapshot(other).natGateways.size(), 1u);
}

TEST_F(ScenarioSupport, EipQuotaFollowsTheTestAsCorvaneReadsIt) {
  // Two EIPs in use by the NAT gateways.
  const ConfigVpc v = seed(natsInOwnAzs(2));
  aws::Ec2Client client = ec2(v);
  auto quota = [&client] {
    const Json reply = client.describeAccountAttributes(Json{{"AttributeNames", {"vpc-max-elastic-ips"}}});
    return reply["AccountAttributes"];
  };
  auto roomFor = [&client](int n) {
    try {
      lib::Common::checkEipUsage(client, n);
      return true;
    } catch (const ProcessExit& e) {
      EXPECT_EQ(e.status, 1);
      return false;
    }
  };
  const Json moto5 = Json::parse(
      R"([{"AttributeName": "vpc-max-elastic-ips", "AttributeValues": [{"AttributeValue": "5"}]}])");
  EXPECT_EQ(quota(), moto5) << "moto's own, and only the attribute asked for";
  EXPECT_TRUE(roomFor(3));
  EXPECT_FALSE(roomFor(4));

  setEipLimit(3);
  EXPECT_EQ(quota()[0]["AttributeValues"][0]["AttributeValue"], "3");
  EXPECT_TRUE(roomFor(1));
  EXPECT_FALSE(roomFor(2));

  setEipLimit(std::nullopt);
  EXPECT_EQ(quota(), moto5);
}

TEST_F(ScenarioSupport, ANoOpRunChangesNothing) {
  const ConfigVpc v = seed(natsInOwnAzs(2, {1000, 2000}));
  const VpcSnapshot before = snapshot(v);
  const std::size_t mark = motoMark();
  const std::string path = writeConfig(vpcConfig("no-such-mode", v));
  const RunResult r = runConfig(path, {"--dry_run"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.lines, ElementsAre(StartsWith("**Error** No handler for the mode id 'no-such-mode' of " +
                                              path + ", expecting one of ")));
  EXPECT_EQ(snapshot(v), before);
  EXPECT_THAT(changingMotoActionsSince(mark), IsEmpty());
  EXPECT_THAT(actions(), IsEmpty());
  EXPECT_THAT(folderFiles(v), IsEmpty());
  EXPECT_THAT(s3Objects(), IsEmpty());
}

TEST_F(ScenarioSupport, TriggersKillCorvaneAtTheirStep) {
  // The single-VPC flow stands in for a mode: it logs in, finds the
  // existing spoke gateway, then allocates EIPs and creates NAT gateways.
  struct Case {
    const char* name;
    std::string standinAction;  // held at the stand-in, else
    std::string motoAction;     // held at moto
    int nth = 1;
    bool afterCarriedOut = false;
    std::vector<std::string> changes;  // at moto before the kill
  } cases[] = {
      {"stand-in login", "login", "", 1, false, {}},
      {"AllocateAddress held before", "", "AllocateAddress", 1, false, {}},
      {"AllocateAddress answer held", "", "AllocateAddress", 1, true, {"AllocateAddress"}},
      {"second CreateNatGateway answer held", "", "CreateNatGateway", 2, true,
       {"AllocateAddress", "CreateNatGateway", "AllocateAddress", "CreateNatGateway"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const ConfigVpc v = seed(natsInOwnAzs(2));
    addExistingSpoke(v.vpcId);
    const VpcSnapshot before = snapshot(v);
    const std::size_t mark = motoMark();
    const auto trigger = c.standinAction.empty() ? atMoto(c.motoAction, c.nth, c.afterCarriedOut)
                                                 : atStandin(c.standinAction);
    const RunResult r = killWhen(commonArgs(v.vpcId, true), trigger);
    EXPECT_EQ(r.status, -1) << r.out << r.err;
    EXPECT_EQ(changingMotoActionsSince(mark), c.changes);
    EXPECT_EQ(snapshot(v).natGateways.size(), before.natGateways.size() + (c.changes.size() / 2));
  }

  // Two kills at the same stand-in: the second waits for its own hold.
  {
    TearDown();
    SetUp();
    const ConfigVpc v = seed(natsInOwnAzs(2));
    addExistingSpoke(v.vpcId);
    EXPECT_EQ(killWhen(commonArgs(v.vpcId, true), atStandin("login")).status, -1);
    EXPECT_EQ(killWhen(commonArgs(v.vpcId, true), atStandin("login", true)).status, -1);
    EXPECT_EQ(actions(), (std::vector<std::string>{"login", "login"}));
  }

  // The action log as a trigger: the run dies while or after moto carries
  // the request out.
  TearDown();
  SetUp();
  const ConfigVpc v = seed(natsInOwnAzs(2));
  addExistingSpoke(v.vpcId);
  const std::size_t mark = motoMark();
  const RunResult r = killWhen(commonArgs(v.vpcId, true), atMotoLog("CreateNatGateway"));
  EXPECT_EQ(r.status, -1) << r.out << r.err;
  const auto changes = changingMotoActionsSince(mark);
  ASSERT_GE(changes.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(changes.begin(), changes.begin() + 2),
              ElementsAre("AllocateAddress", "CreateNatGateway"));
}

TEST_F(ScenarioSupport, LogLinesLoseOnlyTheirStamp) {
  const std::string path = dir_ + "/some.log";
  std::ofstream(path) << "2026-12-17 10:19:17,123 - Delete nat-1\n"
                         "  continued\n"
                         "2026-12-17 10:19:17.123456 other stamp\n";
  EXPECT_THAT(logLines(path),
              ElementsAre("- Delete nat-1", "  continued", "2026-12-17 10:19:17.123456 other stamp"));
}

}  // namespace
}  // namespace corvane::scenarios
