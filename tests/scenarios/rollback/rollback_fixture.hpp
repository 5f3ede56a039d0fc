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
  // table -> dest -> target, " (propagated)" after a route that VGW
  // propagation puts there
  std::map<std::string, std::map<std::string, std::string>> routes;
  std::map<std::string, Json> propagation;                           // table -> PropagatingVgws
  // "<subnet> <allocation> <tags>" of each available NAT gateway without a
  // Name tag of the flow's temporary ones.
  std::multiset<std::string> natGateways;

  bool operator==(const VpcPicture&) const = default;
};

// The controller's records of the spoke gateway and its HA gateway, with
// the fields rollback rebuilds.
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
  // Holds the n-th request of `action` from now on at moto (the wrapper's
  // hold patch); returns the count of held requests once it is held, which
  // waitHeldAtMoto() waits for.
  int holdAtMoto(const std::string& action, int nth = 1);
  bool waitHeldAtMoto(int count);
  // Starts `prog`, waits until `held()` says its request is held, kills it
  // (SIGKILL), and releases the holds.
  RunResult killWhenHeld(const std::string& prog, const std::vector<std::string>& args,
                         const std::string& stdinText, const std::function<bool()>& held);
  std::string motoHoldControl(const std::string& method, const std::string& what);
  void TearDown() override;
};

}  // namespace corvane::scenarios
