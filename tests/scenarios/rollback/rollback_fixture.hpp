#pragma once
// A rollback after a real single-VPC flow: the VPC and the controller are
// pictured before the flow, the flow runs, rollback runs, and the picture is
// taken again.
#include <gmock/gmock.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fakes/moto/moto_clients.hpp"
#include "scenarios/single_vpc/scenario_support.hpp"

namespace corvane::scenarios {

// What rollback must bring back. NAT gateways are named by the EIP
// allocation they hold ("nat@<allocation>"), since rebuilt ones get new ids.
struct VpcPicture {
  // table -> destination (IPv4, IPv6 or prefix list) -> target, every table
  // of the VPC; " (propagated)" after a route that VGW propagation puts
  // there, " (blackhole)" after one whose target is gone
  std::map<std::string, std::map<std::string, std::string>> routes;
  std::map<std::string, Json> propagation;                           // table -> PropagatingVgws
  // "<subnet> <allocation> <tags>" of each available NAT gateway without a
  // Name tag of the flow's temporary ones.
  std::multiset<std::string> natGateways;

  bool operator==(const VpcPicture&) const = default;
};

// The controller's records of the spoke gateway and its HA gateway, with
// the fields rollback rebuilds (the spoke gateway's network domain too).
struct SpokePicture {
  Json spoke, ha;
  bool operator==(const SpokePicture&) const = default;
};

void PrintTo(const VpcPicture& p, std::ostream* os);
void PrintTo(const SpokePicture& p, std::ostream* os);

class RollbackScenario : public SingleVpcScenario {
 protected:
  VpcPicture picture(const SeededVpc& v);
  SpokePicture spokePicture(const std::string& name = "spoke-a");
  // The actions of the last run that change something at the controller.
  std::vector<std::string> changingActions() const;
  // A raw EC2 query to moto, for seeding.
  std::string motoCall(const std::string& action, const aws::QueryParams& params = {});
  // Holds the nth request of `motoAction` at moto, or, when that is empty,
  // the next `controllerAction` at the stand-in; gives the wait for it that
  // killWhenHeld takes.
  std::function<bool()> holdAt(const std::string& motoAction, int nth, const std::string& controllerAction);

  // A VPC of two NAT gateways with private subnets and the spoke gateway
  // "spoke-a", pictured, then migrated by the single-VPC flow; rollback is
  // set to act on it. The caller asserts that the flow ended 0.
  struct Migrated {
    SeededVpc v;
    VpcPicture before;
    SpokePicture spokeBefore;
    int flowStatus = -1;
  };
  Migrated migrateFreshVpc();
};

}  // namespace corvane::scenarios
