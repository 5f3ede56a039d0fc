#pragma once
// A --revert killed at each of its changing requests, then a second
// --revert: the second one ends 0 with the VPC routed as before the forward
// run (every private default route on a NAT gateway in the subnet and on the
// EIP it had), each NAT gateway made again once only, no spoke gateway left
// and no record kept (here or in S3).
//
// The changing requests come from a revert that runs through once, in a VPC
// set up the same way: each changing EC2 request (the stand-in's own ones
// included, which it makes while corvane waits for its answer) and each
// changing controller request, by action and occurrence. Each is a kill
// point twice: held before it is carried out, and carried out with its
// answer held (the change made, corvane never learning of it). Every kill
// point starts from a fresh VPC and a fresh forward run.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/controller/fake_controller_aws.hpp"
#include "scenarios/config_modes/config_modes_support.hpp"

namespace corvane::scenarios {

// The stand-in's effects in AWS, noting which of the changing EC2 requests
// (by position) the stand-in made: those are not corvane's. (A kill while
// one of them is held tells nothing new: corvane then waits for the
// controller's answer, as with the controller request held; and it would
// leave the stand-in's own work cut short, which no controller does.)
class NotedEffects : public fakes::AwsEffects {
 public:
  NotedEffects(std::shared_ptr<fakes::AwsEffects> inner, std::function<std::size_t()> changingSoFar)
      : inner_(std::move(inner)), changingSoFar_(std::move(changingSoFar)) {}
  std::string placeGateway(Json& gw, const std::optional<std::string>& eip) override {
    std::string refusal;
    noted([&] { refusal = inner_->placeGateway(gw, eip); });
    return refusal;
  }
  void removeGateway(const Json& gw) override {
    noted([&] { inner_->removeGateway(gw); });
  }
  void enableSnat(Json& gw) override {
    noted([&] { inner_->enableSnat(gw); });
  }
  void enableSnatOnNatRoutes(Json& gw) override {
    noted([&] { inner_->enableSnatOnNatRoutes(gw); });
  }
  void disableSnat(Json& gw) override {
    noted([&] { inner_->disableSnat(gw); });
  }
  // The positions among the changing EC2 requests that the stand-in made.
  std::set<std::size_t> standins() const {
    std::lock_guard lock(mu_);
    return standins_;
  }

 private:
  void noted(const std::function<void()>& f) {
    const std::size_t from = changingSoFar_();
    f();
    const std::size_t to = changingSoFar_();
    std::lock_guard lock(mu_);
    for (std::size_t i = from; i < to; ++i) standins_.insert(i);
  }
  std::shared_ptr<fakes::AwsEffects> inner_;
  std::function<std::size_t()> changingSoFar_;
  mutable std::mutex mu_;
  std::set<std::size_t> standins_;
};

class RevertKill : public ConfigModeScenario {
 protected:
  void SetUp() override {
    ConfigModeScenario::SetUp();
    controller_->setApiToken("revert-kill-token");
  }

  // A VPC with two NAT gateways, each with a private route table routed to
  // it, migrated by a whole run of `mode` (with `hsMode`).
  struct Migrated {
    ConfigVpc v;
    VpcSnapshot before;  // before the forward run
    std::string yaml;
    std::size_t natsDeleted = 0;  // by the forward run
  };
  Migrated migrate(const std::string& mode, int hsMode = 2) {
    Migrated m;
    m.v = seed(natsInOwnAzs(2, {600e6, 1e6}));
    m.before = snapshot(m.v);
    m.yaml = writeConfig(config(mode, m.v, hsMode));
    const std::size_t mark = motoMark();
    const RunResult r = runConfig(m.yaml);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    m.natsDeleted = count(changingMotoActionsSince(mark), "DeleteNatGateway");
    return m;
  }

  struct KillPoint {
    bool standin;  // a controller request, else an EC2 request at moto
    std::string action;
    int nth;  // its occurrence in the revert
    bool afterCarriedOut;
    std::string name() const {
      return std::string(standin ? "controller " : "EC2 ") + action + " #" + std::to_string(nth) +
             (afterCarriedOut ? ", carried out, answer held" : ", held before it is carried out");
    }
  };

  // The kill points of a revert of `mode`'s forward run, from one that runs
  // through; it must end as the reverts after a kill must.
  std::vector<KillPoint> killPoints(const std::string& mode) {
    const Migrated m = migrate(mode);
    const std::size_t mark = motoMark();
    const auto effects = std::make_shared<NotedEffects>(
        fakes::makeEc2Effects(caller("ec2", kMainAccount, kMainRegion)),
        [this, mark] { return changingMotoActionsSince(mark).size(); });
    controller_->setAwsEffects(effects);
    controller_->clearRequests();
    const RunResult r = runConfig(m.yaml, {"--revert"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> changing = changingMotoActionsSince(mark);
    expectReverted(m, mode, count(changing, "CreateNatGateway"));
    // corvane's own EC2 requests; each one's occurrence counts the stand-in's
    // of that action too (a hold at moto counts them all).
    std::vector<std::pair<std::string, int>> ec2;
    std::map<std::string, int> seen;
    const std::set<std::size_t> standins = effects->standins();
    for (std::size_t i = 0; i < changing.size(); ++i) {
      const int nth = ++seen[changing[i]];
      if (!standins.count(i)) ec2.emplace_back(changing[i], nth);
    }
    std::vector<KillPoint> points;
    for (const auto& [action, nth] : ec2)
      for (const bool after : {false, true}) points.push_back({false, action, nth, after});
    std::map<std::string, int> seenAtController;
    for (const std::string& action : changingStandinActions()) {
      const int nth = ++seenAtController[action];
      for (const bool after : {false, true}) points.push_back({true, action, nth, after});
    }
    return points;
  }

  // Kills a revert of `mode` at each point, each from a fresh forward run,
  // and reverts again.
  void killEachAndRevertAgain(const std::string& mode) {
    const std::vector<KillPoint> points = killPoints(mode);
    ASSERT_FALSE(points.empty());
    for (const KillPoint& p : points) {
      std::cout << "[ kill at ] " << mode << ": " << p.name() << std::endl;
      SCOPED_TRACE(mode + ": killed at " + p.name());
      TearDown();
      SetUp();
      const Migrated m = migrate(mode);
      const std::size_t mark = motoMark();
      controller_->clearRequests();
      const RunResult killed = killWhen(configArgs(m.yaml, {"--revert"}),
                                        p.standin ? atStandin(p.action, p.afterCarriedOut, p.nth)
                                                  : atMoto(p.action, p.nth, p.afterCarriedOut));
      EXPECT_EQ(killed.status, -1) << killed.out << killed.err;
      controller_->clearRequests();
      const RunResult again = runConfig(m.yaml, {"--revert"});
      EXPECT_EQ(again.status, 0) << again.out << again.err;
      expectReverted(m, mode, count(changingMotoActionsSince(mark), "CreateNatGateway"));
    }
  }

  // Execute of `mode` killed right after each gateway creation, the
  // gateway made at the controller and the answer held (so the run never
  // recorded it), each from a fresh VPC; then --revert at once, which must
  // take that gateway up and end as every revert does. The creations are
  // those of a run of `mode` that goes through (of `creating` only).
  void killExecuteAfterEachCreationAndRevert(const std::string& mode, int hsMode = 2,
                                             const std::set<std::string>& creating = {
                                                 "create_multicloud_primary_gateway",
                                                 "create_multicloud_ha_gateway"}) {
    migrate(mode, hsMode);
    std::vector<std::pair<std::string, int>> creations;
    std::map<std::string, int> seen;
    for (const std::string& action : changingStandinActions())
      if (creating.count(action)) creations.emplace_back(action, ++seen[action]);
    ASSERT_FALSE(creations.empty());
    for (const auto& [action, nth] : creations) {
      const std::string point = action + " #" + std::to_string(nth);
      std::cout << "[ kill execute at ] " << mode << ": " << point << std::endl;
      SCOPED_TRACE(mode + ": execute killed after " + point);
      TearDown();
      SetUp();
      Migrated m;
      m.v = seed(natsInOwnAzs(2, {600e6, 1e6}));
      m.before = snapshot(m.v);
      m.yaml = writeConfig(config(mode, m.v, hsMode));
      const std::size_t mark = motoMark();
      controller_->clearRequests();
      const RunResult killed = killWhen(configArgs(m.yaml), atStandin(action, true, nth));
      ASSERT_EQ(killed.status, -1) << killed.out << killed.err;
      m.natsDeleted = count(changingMotoActionsSince(mark), "DeleteNatGateway");
      // The gateway the killed run made and did not record: name -> subnet
      // (peskarin records none of them).
      const std::map<std::string, std::string> unrecorded = unrecordedGateways(m.v);
      if (mode == "peskarin") {
        ASSERT_FALSE(unrecorded.empty());
      } else {
        ASSERT_EQ(unrecorded.size(), 1u);
      }
      const std::size_t revertMark = motoMark();
      controller_->clearRequests();
      const RunResult r = runConfig(m.yaml, {"--revert"});
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      if (mode == "drommick") {
        const std::string& name = unrecorded.begin()->first;
        EXPECT_THAT(logLines(mainLog()),
                    ::testing::Contains(::testing::EndsWith("  spoke gateway " + name +
                                                            " was made by a run that stopped before recording "
                                                            "it; it is removed with the others")));
      }
      expectReverted(m, mode, count(changingMotoActionsSince(revertMark), "CreateNatGateway"));
    }
  }

  // The VPC routed as before the forward run, the NAT gateways it deleted
  // made again once each, no spoke gateway, no record kept.
  void expectReverted(const Migrated& m, const std::string& mode, std::size_t natsCreated) {
    const VpcSnapshot now = snapshot(m.v);
    EXPECT_EQ(now.routes, m.before.routes);
    EXPECT_EQ(now.natGateways, m.before.natGateways);
    EXPECT_EQ(natsCreated, m.natsDeleted) << "NAT gateways made again";
    EXPECT_THAT(standinGateways(), ::testing::IsEmpty());
    const std::string local = vpcFolder(m.v) + "/memento.json";
    const auto mirrored = s3Objects(s3Prefix(m.v) + "/memento.json");
    if (mode == "peskarin") {
      EXPECT_FALSE(std::filesystem::exists(local)) << "peskarin records nothing";
      EXPECT_THAT(mirrored, ::testing::IsEmpty());
    } else {
      EXPECT_EQ(Json::parse(readText(local), nullptr, false), Json::array()) << readText(local);
      ASSERT_EQ(mirrored.size(), 1u);
      EXPECT_EQ(Json::parse(mirrored.begin()->second, nullptr, false), Json::array()) << mirrored.begin()->second;
    }
  }

  // The stand-in's gateways of the VPC that no record of memento.json
  // holds (all of them where there is none), by name, with their subnet.
  std::map<std::string, std::string> unrecordedGateways(const ConfigVpc& v) {
    std::set<std::string> recorded;
    const std::string path = vpcFolder(v) + "/memento.json";
    if (std::filesystem::exists(path))
      for (const Json& record : Json::parse(readText(path)))
        if (record["attributes"].contains("spoke_info"))
          recorded.insert(record["attributes"]["spoke_info"].value("gw_name", ""));
    std::map<std::string, std::string> out;
    for (const auto& [name, gw] : standinGateways())
      if (gw.value("vpc_id", "") == v.vpcId && !recorded.count(name)) out[name] = gw.value("gw_subnet_cidr", "");
    return out;
  }

  Json config(const std::string& mode, const ConfigVpc& v, int hsMode) const {
    Json c = vpcConfig(mode, v);
    c["hs_mode"] = hsMode;
    return c;
  }

  static std::size_t count(const std::vector<std::string>& actions, const std::string& action) {
    return static_cast<std::size_t>(std::count(actions.begin(), actions.end(), action));
  }
};

}  // namespace corvane::scenarios
