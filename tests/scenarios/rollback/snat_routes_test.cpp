// The default routes that the spoke gateway's single-IP SNAT takes, through
// whole single-VPC flows and rollbacks against moto and the stand-in, whose
// SNAT points every 0.0.0.0/0 to a NAT gateway at the spoke gateway and
// whose gateway deletion takes those routes away, as the controller does.
// No default route is lost at any point, none that was a blackhole is made
// live, and rollback puts each back on an available NAT gateway before the
// spoke gateway goes.
#include <filesystem>
#include <fstream>
#include <mutex>

#include "fakes/controller/fake_controller_aws.hpp"
#include "fakes/dropping_proxy/dropping_proxy.hpp"
#include "fakes/moto/moto_clients.hpp"
#include "fakes/moto/moto_seed.hpp"
#include "platform/awssdk/ec2_filters.hpp"
#include "scenarios/rollback/rollback_fixture.hpp"

namespace corvane::scenarios {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The stand-in's effects in moto, with a look at the VPC just before a
// gateway that holds SNAT routes goes.
class WatchedEffects : public fakes::AwsEffects {
 public:
  WatchedEffects(std::shared_ptr<fakes::AwsEffects> inner, std::function<void()> beforeSnatGatewayGoes)
      : inner_(std::move(inner)), hook_(std::move(beforeSnatGatewayGoes)) {}
  std::string placeGateway(Json& gw, const std::optional<std::string>& eip) override {
    return inner_->placeGateway(gw, eip);
  }
  void removeGateway(const Json& gw) override {
    if (!gw.value("snat_route_tables", Json::array()).empty()) hook_();
    inner_->removeGateway(gw);
  }
  void enableSnat(Json& gw) override { inner_->enableSnat(gw); }
  void enableSnatOnNatRoutes(Json& gw) override { inner_->enableSnatOnNatRoutes(gw); }
  void disableSnat(Json& gw) override { inner_->disableSnat(gw); }

 private:
  std::shared_ptr<fakes::AwsEffects> inner_;
  std::function<void()> hook_;
};

class SnatRoutes : public RollbackScenario {
 protected:
  void SetUp() override {
    RollbackScenario::SetUp();
    controller_->setAwsEffects(std::make_shared<WatchedEffects>(fakes::makeEc2Effects(caller_), [this] {
      std::lock_guard lock(mu_);
      atSpokeDeletion_.push_back(defaultRoutes());
    }));
  }

  std::string call(const std::string& action, const aws::QueryParams& params, const std::string& field) {
    return fakes::xmlText(motoCall(action, params), field);
  }

  // A route table of its own, on a new subnet `cidr` of AZ a, whose
  // 0.0.0.0/0 goes to `nat`.
  std::string tableWithDefaultRouteTo(const std::string& nat, const std::string& cidr) {
    const std::string table = call("CreateRouteTable", {{"VpcId", vpcId_}}, "routeTableId");
    motoCall("AssociateRouteTable",
             {{"RouteTableId", table}, {"SubnetId", fakes::seedSubnet(*caller_, vpcId_, cidr, "us-east-1a")}});
    fakes::seedNatRoute(*caller_, table, "0.0.0.0/0", nat);
    return table;
  }

  // table -> its 0.0.0.0/0 as "<target> <state>", for each table of the VPC
  // that has one not to the internet gateway.
  std::map<std::string, std::string> defaultRoutes() {
    std::map<std::string, std::string> out;
    const Json reply = ec2_->describeRouteTables(aws::inVpc(vpcId_));
    for (const Json& table : reply["RouteTables"])
      for (const Json& r : table["Routes"]) {
        if (r.value("DestinationCidrBlock", "") != "0.0.0.0/0" || r.contains("GatewayId")) continue;
        const std::string target = r.value("NatGatewayId", r.value("NetworkInterfaceId", "?"));
        out[table["RouteTableId"]] = target + " " + r.value("State", "");
      }
    return out;
  }

  // Every table of `tables` sends 0.0.0.0/0, live, to an available NAT
  // gateway (`onNat`) or to a network interface (the spoke gateway's).
  void expectLive(const std::map<std::string, std::string>& routes, const std::set<std::string>& tables,
                  bool onNat, const std::string& when) {
    for (const std::string& t : tables) {
      SCOPED_TRACE(when + ": " + t);
      ASSERT_TRUE(routes.count(t)) << "no default route";
      const std::string& route = routes.at(t);
      EXPECT_THAT(route, ::testing::EndsWith(" active"));
      const std::string target = route.substr(0, route.find(' '));
      if (onNat)
        EXPECT_EQ(natGateway(target).value("State", ""), "available") << route;
      else
        EXPECT_EQ(target.rfind("eni-", 0), 0u) << route;
    }
  }

  std::string vpcId_;
  std::mutex mu_;
  std::vector<std::map<std::string, std::string>> atSpokeDeletion_;
};

// The flow answering yes, then rollback. The tables of NAT gateways 3 and
// later stay on "temp-gw1" (no NAT gateway is rebuilt in their AZ); a
// private NAT gateway's table goes back on it.
TEST_F(SnatRoutes, EveryDefaultRouteSnatTookComesBackLiveOnANatGateway) {
  struct Row {
    const char* name;
    int natCount;
    bool privateNat;
  } rows[] = {
      {"three NAT gateways in three AZs", 3, false},
      {"two NAT gateways", 2, false},
      {"a private NAT gateway's default route, three NAT gateways", 3, true},
      {"a private NAT gateway's default route, two NAT gateways", 2, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    const SeededVpc v = seedVpc(row.natCount, /*privateSubnets=*/true);
    vpcId_ = v.vpcId;
    addExistingSpoke(v.vpcId);
    std::string privateNat, privateTable;
    if (row.privateNat) {
      privateNat = fakes::seedNatGateway(*caller_, v.subnets[0], "");
      privateTable = tableWithDefaultRouteTo(privateNat, "10.0.40.0/24");
    }
    VpcPicture want = picture(v);
    std::set<std::string> tables;
    for (const auto& [t, route] : defaultRoutes()) tables.insert(t);
    ASSERT_EQ(tables.size(), v.routeTables.size() + (row.privateNat ? 1 : 0));

    const RunResult flow = runFlow(v.vpcId, {});
    ASSERT_EQ(flow.status, 0) << flow.out << flow.err;
    // SNAT took them all, the private NAT gateway's too, which the flow
    // saved first for rollback.
    expectLive(defaultRoutes(), tables, /*onNat=*/false, "after the flow");
    if (row.privateNat) {
      const Json saved = backupJson(v.vpcId, "rt/" + privateTable + ".txt");
      EXPECT_EQ(saved["RouteTableId"], privateTable);
      bool onPrivate = false;
      for (const Json& r : saved["Routes"])
        onPrivate = onPrivate || (r.value("DestinationCidrBlock", "") == "0.0.0.0/0" &&
                                  r.value("NatGatewayId", "") == privateNat);
      EXPECT_TRUE(onPrivate) << saved.dump();
    }
    const std::string t1 = natGatewaysTagged(v.vpcId, "temp-gw1").at(0)["NatGatewayId"];
    const std::string t1Name = "nat@" + natGateway(t1)["NatGatewayAddresses"][0]["AllocationId"].get<std::string>();
    controller_->clearRequests();
    atSpokeDeletion_.clear();

    rollbackVpc_ = v.vpcId;
    const RunResult r = runRollback();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // Just before the spoke gateway went, every default route was on an
    // available NAT gateway already.
    ASSERT_EQ(atSpokeDeletion_.size(), 1u);
    expectLive(atSpokeDeletion_[0], tables, /*onNat=*/true, "as the spoke gateway goes");
    expectLive(defaultRoutes(), tables, /*onNat=*/true, "after rollback");
    for (int i = 2; i < row.natCount; ++i) {
      want.routes[v.routeTables[i]]["0.0.0.0/0"] = t1Name;
      for (auto it = want.natGateways.begin(); it != want.natGateways.end();)
        it = it->find(v.allocations[i]) != std::string::npos ? want.natGateways.erase(it) : ++it;
      EXPECT_TRUE(hasLine(r.lines, "Adding route to 0.0.0.0/0 via " + t1 + " in " + v.routeTables[i])) << r.out;
    }
    if (row.privateNat) {
      EXPECT_TRUE(hasLine(r.lines, "Restoring route to 0.0.0.0/0 via " + privateNat + " in " + privateTable))
          << r.out;
    }
    // Rebuilt NAT gateways in their subnets on their EIPs, the temporary
    // one where rollback leaves it, the private one where it was.
    EXPECT_EQ(picture(v), want);
  }
}

// A blackhole default route (its NAT gateway deleted long ago) in a table of
// its own: SNAT would make it live, so the flow stops before its first
// change, naming the table, the target and why. Nothing is left for
// rollback to undo.
// A default route that SNAT would take but that no backup could put back
// stops the flow before its first change: a blackhole (SNAT would make it
// live), and one on a public NAT gateway that --nat-gw-tag leaves out of
// the run (rollback could not tell it from the ones it moved).
TEST_F(SnatRoutes, ADefaultRouteNoBackupCouldPutBackStopsTheFlowBeforeAnyChange) {
  struct Row {
    const char* name;
    bool blackhole;
    std::string why;
  };
  const Row rows[] = {
      {"a blackhole default route", true,
       "it is a blackhole, which single-IP SNAT would make live and no revert can make a blackhole again"},
      {"a NAT gateway that --nat-gw-tag leaves out", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    const SeededVpc v = seedVpc(2, /*privateSubnets=*/true);
    vpcId_ = v.vpcId;
    addExistingSpoke(v.vpcId);
    const std::string other = fakes::seedNatGateway(*caller_, v.subnets[0], fakes::seedEip(*caller_).allocation);
    const std::string table = tableWithDefaultRouteTo(other, "10.0.40.0/24");
    std::vector<std::string> extra;
    std::string why = row.why;
    if (row.blackhole) {
      motoCall("DeleteNatGateway", {{"NatGatewayId", other}});
    } else {
      // The run selects the two seeded NAT gateways by their tag.
      for (std::size_t i = 0; i < v.natGateways.size(); ++i)
        motoCall("CreateTags", {{"ResourceId.1", v.natGateways[i]}, {"Tag.1.Key", "move"}, {"Tag.1.Value", "yes"}});
      extra = {"--nat-gw-tag", "move:yes"};
      why = "NAT gateway " + other +
            " is not one this run replaces (--nat-gw-tag leaves it out, or it is not available), and single-IP "
            "SNAT would take its default route to the spoke gateway, where rollback cannot tell it apart";
    }
    const VpcPicture before = picture(v);
    const std::string allocation = natGateway(other)["NatGatewayAddresses"][0]["AllocationId"].get<std::string>();
    ASSERT_EQ(before.routes.at(table).at("0.0.0.0/0"), "nat@" + allocation + (row.blackhole ? " (blackhole)" : ""));
    const Json gatewaysBefore = controller_->state()["gateways"];
    const size_t addressesBefore = ec2_->describeAddresses(Json::object())["Addresses"].size();

    fakes::DroppingProxy proxy(motoPort());
    awsEndpoint_ = proxy.endpoint();
    const RunResult flow = runFlow(v.vpcId, extra);
    EXPECT_EQ(flow.status, 1) << flow.out << flow.err;
    EXPECT_THAT(linesStarting(flow.lines, "  **Error**"),
                ElementsAre("  **Error** route 0.0.0.0/0 to " + other + " in " + table + " cannot be carried: " +
                            why + "; nothing was changed"))
        << flow.out;
    for (const std::string& request : proxy.requests()) {
      const size_t at = request.find("Action=");
      if (at != std::string::npos) { EXPECT_EQ(request.compare(at, 15, "Action=Describe"), 0) << request; }
    }
    EXPECT_THAT(changingActions(), IsEmpty());
    EXPECT_EQ(picture(v), before);
    EXPECT_EQ(controller_->state()["gateways"], gatewaysBefore);
    EXPECT_EQ(ec2_->describeAddresses(Json::object())["Addresses"].size(), addressesBefore);
    for (const char* folder : {"rt", "natgw", "gw"})
      EXPECT_FALSE(std::filesystem::exists(backupFile(v.vpcId, folder))) << folder;

    // rollback finds no backups: it changes nothing and says so.
    controller_->clearRequests();
    awsEndpoint_.clear();
    rollbackVpc_ = v.vpcId;
    const RunResult r = runRollback();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "BackupError: " + backupFile(v.vpcId, "rt") + " is not a folder of route table backups\n");
    EXPECT_THAT(changingActions(), IsEmpty());
    EXPECT_EQ(picture(v), before);
  }
}

// The re-created spoke gateway goes back into the network domain its gw/
// backup names, after its transit attachment; a backup without one sends
// no request, and a refusal is named and ends the run with 1 once the VPC
// is back.
TEST_F(SnatRoutes, RollbackPutsTheRebuiltGatewayBackInTheDomainOfItsBackup) {
  struct Row {
    const char* name;
    std::optional<std::string> domain;  // in the gw/ backup; none: the key removed
    bool refused = false;
  } rows[] = {
      {"domain legacy", "legacy"},
      {"no domain", std::nullopt},
      {"domain refused", "legacy", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    const auto [v, before, spokeBefore, flowStatus] = migrateFreshVpc();
    ASSERT_EQ(flowStatus, 0);
    vpcId_ = v.vpcId;
    const std::string path = backupFile(v.vpcId, "gw/spoke-a.txt");
    Json gw = backupJson(v.vpcId, "gw/spoke-a.txt");
    ASSERT_EQ(gw["domain"], "prod");
    if (row.domain)
      gw["domain"] = *row.domain;
    else
      gw.erase("domain");
    std::ofstream(path, std::ios::trunc) << gw.dump();
    if (row.refused) controller_->refuseNext("associate_attachment_to_multi_cloud_security_domain", "No such domain.");
    controller_->clearRequests();

    const RunResult r = runRollback();
    EXPECT_EQ(picture(v), before);
    const std::vector<std::string> changing = changingActions();
    ASSERT_GE(changing.size(), 2u);
    if (!row.domain) {
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(changing.back(), "attach_spoke_to_transit_gw");
      EXPECT_FALSE(controller_->gateway("spoke-a")->contains("domain"));
      continue;
    }
    EXPECT_THAT(std::vector<std::string>(changing.end() - 2, changing.end()),
                ElementsAre("attach_spoke_to_transit_gw", "associate_attachment_to_multi_cloud_security_domain"));
    EXPECT_EQ(request("associate_attachment_to_multi_cloud_security_domain").formValue("domain_name"), "legacy");
    EXPECT_EQ(request("associate_attachment_to_multi_cloud_security_domain").formValue("attachment_name"), "spoke-a");
    EXPECT_TRUE(hasLine(r.lines, "Attaching spoke spoke-a to network domain legacy")) << r.out;
    if (!row.refused) {
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(controller_->gateway("spoke-a")->value("domain", ""), "legacy");
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err,
              "Error: The controller refused associate_attachment_to_multi_cloud_security_domain for spoke-a: "
              "it is not in network domain legacy. The rest of the rollback was done; run rollback again once "
              "the cause is cleared\n");
    EXPECT_FALSE(controller_->gateway("spoke-a")->contains("domain"));
  }
}

}  // namespace
}  // namespace corvane::scenarios
