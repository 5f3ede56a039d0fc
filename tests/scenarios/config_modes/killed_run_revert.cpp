// A forward run killed right after a changing request, then --revert at once.
#include <gmock/gmock.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "scenarios/config_modes/config_modes_support.hpp"

namespace corvane::scenarios {

namespace {

// What memento.json's records hold: the NAT gateway ids of the deletions,
// the gateway names of the creations.
std::set<std::string> recordedNames(const Json& records) {
  std::set<std::string> out;
  // Text that is empty or cut off mid-write parses to a discarded value because exceptions are
  // off; it is no array, so nothing counts as recorded.
  if (!records.is_array()) return out;
  for (const Json& r : records) {
    const std::string cls = r["classname"];
    const Json& a = r["attributes"];
    // A prefix match, so more than one deletion class can count, while creations need the exact
    // class name.
    if (cls.starts_with("NatGwDelete")) out.insert(a["nat_gw_id"].get<std::string>());
    if (cls == "HsSpokeCreateMemento") out.insert(a["spoke_info"]["gw_name"].get<std::string>());
  }
  return out;
}

}  // namespace

std::string ConfigModeScenario::takeUpLine(const ConfigVpc& v, const KillAfter& at) {
  const std::set<std::string> recorded =
      recordedNames(Json::parse(readText(vpcFolder(v) + "/memento.json"), nullptr, false));
  std::vector<std::string> unrecorded;
  if (at.atController) {
    for (const auto& [name, gateway] : standinGateways())
      if (!recorded.count(name)) unrecorded.push_back(name);
  } else {
    // The substr drops "nat/" in front and ".txt" behind, 8 characters in all: "nat/nat-0a1.txt"
    // has 15, so 7 remain, "nat-0a1".
    for (const auto& [path, bytes] : folderFiles(v))
      if (path.starts_with("nat/nat-") && !recorded.count(path.substr(4, path.size() - 8)))
        unrecorded.push_back(path.substr(4, path.size() - 8));
  }
  // An ASSERT would not compile in a function that returns a string, so the empty case is caught
  // by hand before element 0 is read.
  EXPECT_EQ(unrecorded.size(), 1u) << "the killed run's one unrecorded change";
  if (unrecorded.empty()) return "(nothing unrecorded)";
  if (at.atController)
    return "  spoke gateway " + unrecorded[0] +
           " was made by a run that stopped before recording it; it is removed with the others";
  return "  NAT gateway " + unrecorded[0] + " was deleted by a run that stopped before recording it; " +
         vpcFolder(v) + "/nat/" + unrecorded[0] + ".txt makes it again";
}

void ConfigModeScenario::expectKilledRunReverted(const ConfigVpc& v, const std::string& yaml, const KillAfter& at) {
  std::cout << "[ killed after ] " << at.name << std::endl;
  SCOPED_TRACE("killed right after " + at.name);
  const VpcSnapshot before = snapshot(v);
  const std::size_t runMark = motoMark();
  const RunResult killed = killWhen(configArgs(yaml), at.atController ? atStandin(at.action, true, at.nth)
                                                                      : atMoto(at.action, at.nth, true));
  // Status -1 means the kill struck; a run that ended by itself would make the checks below
  // meaningless.
  ASSERT_EQ(killed.status, -1) << killed.out << killed.err;
  const auto changed = changingMotoActionsSince(runMark);
  // The revert must create exactly this many NAT gateways, so one left out or made twice shows up.
  const auto deleted = std::count(changed.begin(), changed.end(), "DeleteNatGateway");
  const std::string line = takeUpLine(v, at);

  controller_->clearRequests();
  const std::size_t revertMark = motoMark();
  const RunResult revert = runConfig(yaml, {"--revert"});
  EXPECT_EQ(revert.status, 0) << revert.out << revert.err;
  // The line may appear on either stream or in the VPC's log, so all three are searched together.
  const std::string said = revert.out + revert.err + readText(vpcFolder(v) + "/corvane.log");
  EXPECT_NE(said.find(line + "\n"), std::string::npos) << line << "\n" << said;
  const VpcSnapshot now = snapshot(v);
  EXPECT_EQ(now.routes, before.routes);
  EXPECT_EQ(now.natGateways, before.natGateways);
  const auto made = changingMotoActionsSince(revertMark);
  EXPECT_EQ(std::count(made.begin(), made.end(), "CreateNatGateway"), deleted) << "NAT gateways made again";
  EXPECT_THAT(standinGateways(), ::testing::IsEmpty());
  EXPECT_EQ(Json::parse(readText(vpcFolder(v) + "/memento.json"), nullptr, false), Json::array());
  const auto mirrored = s3Objects(s3Prefix(v) + "/memento.json");
  // Stops here unless exactly one object matched, since begin() is dereferenced next.
  ASSERT_EQ(mirrored.size(), 1u);
  EXPECT_EQ(Json::parse(mirrored.begin()->second, nullptr, false), Json::array());
}

}  // namespace corvane::scenarios
