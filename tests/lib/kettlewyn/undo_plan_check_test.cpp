// The revert's check of an undo plan against the VPC's live routes, before
// the first change (checkUndoPlan) and after the last (checkRoutesPutBack):
// the requests it sends, whatever the size of the VPC, and what it refuses.
#include <gmock/gmock.h>

#include "core/undo_plan.hpp"
#include "lib/kettlewyn/kettlewyn_fixture.hpp"
#include "lib/kettlewyn_revert.hpp"

namespace corvane::lib::kettlewyn {
namespace {

using UndoPlanCheck = KettlewynTest;

const std::string kRtbsOfVpc = "DescribeRouteTables Filter.1.Name=vpc-id Filter.1.Value.1=vpc-1";
const std::string kNatsOfVpc =
    "DescribeNatGateways Filter.1.Name=vpc-id Filter.1.Value.1=vpc-1 Filter.2.Name=state Filter.2.Value.1=available";
const std::string kAddresses = "DescribeAddresses";
const std::string kSubnetsOfVpc = "DescribeSubnets Filter.1.Name=vpc-id Filter.1.Value.1=vpc-1";
const std::string kRefused = "; nothing is undone, every record is kept";
const std::string kCannot = "routes through the gateways this revert removes cannot be put back: ";
const std::string kMissing =
    "routes of the snapshots this revert restores, missing from their tables or going nowhere, cannot be put back: ";
const std::string kNotHeldHint = "; to go on, bring back the snapshot that held a route, or move or remove that route";
const std::string kGoneHint =
    "; to go on, make each NAT gateway named again in its subnet with its EIP, or point its routes elsewhere";

// A table whose 0.0.0.0/0 route goes through the spoke gateway's interface.
r::Table throughSpoke(const std::string& rtb) {
  return {rtb, {{"10.0.0.0/16", "local"}, {"0.0.0.0/0", "eni-spoke"}}};
}

// The spoke gateway's EIP, held by the interface the routes target.
const r::Address kSpokeEip{"1.1.1.1", "eni-spoke", "eipalloc-spoke"};

std::string backupText(const std::string& nat, const std::string& subnet, const std::string& allocation,
                       const std::string& ip) {
  nlohmann::ordered_json b = {{"NatGatewayId", nat},
                              {"SubnetId", subnet},
                              {"NatGatewayAddresses", {{{"AllocationId", allocation}, {"PublicIp", ip}}}}};
  return b.dump(2);
}

std::string describe(const std::vector<RouteToPutBack>& routes) {
  std::string out;
  for (const auto& r : routes) out += r.destination.value + " in " + r.rtbId + " via " + r.gateway + ";";
  return out;
}

// The requests do not grow with the VPC: 3 tables and 300 tables, each with
// its default route through the gateway and its snapshot file, are read with
// the same four requests.
TEST_F(UndoPlanCheck, RequestsDoNotGrowWithTheVpc) {
  Lines sent[2];
  const int sizes[] = {3, 300};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(sizes[i]);
    fresh();
    const std::string folder = dir() + "/" + std::to_string(sizes[i]) + "/rt/s1";
    std::vector<r::Table> tables;
    for (int t = 0; t < sizes[i]; ++t) {
      const std::string rtb = "rtb-" + std::to_string(t);
      tables.push_back(throughSpoke(rtb));
      write(folder + "/" + rtb + ".txt", snapshotText(rtb, {{"10.0.0.0/16", "local"}, {"0.0.0.0/0", "nat-a"}}));
    }
    const std::string backup = dir() + "/" + std::to_string(sizes[i]) + "/nat-old.txt";
    write(backup, backupText("nat-old", "subnet-b", "eipalloc-b", "2.2.2.2"));
    caller_->answer(r::routeTables(tables));
    caller_->answer(r::natGateways({{"nat-a", "subnet-a", "3.3.3.3", "10.0.0.5", "eipalloc-a"}}));
    caller_->answer(r::addresses({kSpokeEip, {"3.3.3.3", "eni-a", "eipalloc-a"}, {"2.2.2.2", "", "eipalloc-b"}}));
    caller_->answer(r::subnets({{"subnet-a", "10.0.0.0/24", "az-a"}, {"subnet-b", "10.0.1.0/24", "az-b"}}));
    core::UndoPlan plan;
    plan.addGateway("spoke-1", std::string("1.1.1.1"));
    plan.addSnapshot(folder);
    plan.recreated.push_back({"nat-old", backup});
    plan.addPlace("nat-old", "subnet-b", std::string("2.2.2.2"));
    EXPECT_EQ(checkUndoPlan(*ec2_, "vpc-1", plan).size(), static_cast<std::size_t>(sizes[i]));
    EXPECT_EQ(caller_->pending(), 0u);
    sent[i] = requests();
  }
  EXPECT_EQ(sent[0], (Lines{kRtbsOfVpc, kNatsOfVpc, kAddresses, kSubnetsOfVpc}));
  EXPECT_EQ(sent[1], sent[0]);
}

// One plan per row: the spoke gateway "spoke-1" (EIP 1.1.1.1 on eni-spoke)
// goes, and rtb-1's 0.0.0.0/0 route goes through it unless the row says.
TEST_F(UndoPlanCheck, RefusalsAndPasses) {
  struct Case {
    const char* name;
    std::vector<r::Table> tables;
    std::vector<std::pair<std::string, std::string>> snapshot;  // rtb-1's stored routes; none: no file
    std::string otherFile;               // another table's file in the folder ("" none)
    std::vector<r::Nat> nats;            // the available NAT gateways
    std::vector<r::Address> addresses;   // besides the spoke gateway's
    std::string backup;                  // nat-old's backup ("" none in the plan; "missing" no file)
    std::optional<core::UndoPlan::NatPlace> place;  // where the records place nat-old
    std::optional<std::string> byIdReply;           // the look-up of tables outside the VPC
    Lines extraRequests;                 // after the first three
    std::string raised;                  // "" passes; <folder>, <backup> stand for the paths
    std::string routes;                  // what a pass gives
    std::optional<std::string> subnetsById = {};  // the look-up of subnets outside the VPC
  };
  const r::Nat natA{"nat-a", "subnet-a", "3.3.3.3", "10.0.0.5", "eipalloc-a"};
  const r::Address natAEip{"3.3.3.3", "eni-a", "eipalloc-a"};
  const std::string oldBackup = backupText("nat-old", "subnet-b", "eipalloc-b", "2.2.2.2");
  const core::UndoPlan::NatPlace oldPlace{"subnet-b", std::string("2.2.2.2")};
  const Lines subnets{kSubnetsOfVpc};
  const std::string passed = "0.0.0.0/0 in rtb-1 via spoke-1;";
  const r::Table noDefault{"rtb-1", {{"10.0.0.0/16", "local"}}};
  const std::string kSubnetZ = "DescribeSubnets Filter.1.Name=subnet-id Filter.1.Value.1=subnet-z";
  const Case cases[] = {
      {"NoSnapshotEntry", {throughSpoke("rtb-1")}, {{"10.1.0.0/16", "nat-a"}}, "", {natA}, {natAEip}, "", {},
       {}, {}, kCannot + "0.0.0.0/0 in rtb-1 (no route table snapshot holds it)" + kNotHeldHint + kRefused, ""},
      {"NoSnapshotFileOfTheTable", {throughSpoke("rtb-1"), {"rtb-2", {{"0.0.0.0/0", "eni-spoke"}}}}, {},
       "rtb-2", {natA}, {natAEip}, "", {}, {}, {},
       kCannot + "0.0.0.0/0 in rtb-1 (no route table snapshot holds it)" + kNotHeldHint + kRefused, ""},
      {"AvailableNat", {throughSpoke("rtb-1")}, {{"0.0.0.0/0", "nat-a"}}, "", {natA}, {natAEip}, "", {}, {}, {},
       "", passed},
      // No route through the gateway and no folder: nothing to put back.
      {"NoRouteThroughTheGatewayNoFolder", {{"rtb-1", {{"0.0.0.0/0", "nat-a"}}}}, {}, "", {natA}, {natAEip}, "",
       {}, {}, {}, "", ""},
      {"GoneNatWhosePlaceIsServed", {throughSpoke("rtb-1")}, {{"0.0.0.0/0", "nat-old"}}, "",
       {natA, {"nat-new", "subnet-b", "2.2.2.2", "10.0.1.5", "eipalloc-b"}}, {natAEip}, "", oldPlace, {},
       {}, "", passed},
      {"GoneNatWhosePlaceHasAnotherEip", {throughSpoke("rtb-1")}, {{"0.0.0.0/0", "nat-old"}}, "",
       {natA, {"nat-new", "subnet-b", "4.4.4.4", "10.0.1.5", "eipalloc-d"}}, {natAEip}, "", oldPlace, {},
       subnets, kCannot + "0.0.0.0/0 in rtb-1 (NAT gateway nat-old of subnet-b with 2.2.2.2 is gone and nothing "
                          "makes it again)" + kGoneHint + kRefused, ""},
      {"GoneNatMadeAgain", {throughSpoke("rtb-1")}, {{"0.0.0.0/0", "nat-old"}}, "", {natA},
       {natAEip, {"2.2.2.2", "", "eipalloc-b"}}, oldBackup, oldPlace, {}, subnets, "", passed},
      {"BackupAllocationHeldByAnotherNat", {throughSpoke("rtb-1")}, {{"0.0.0.0/0", "nat-old"}}, "",
       {natA, {"nat-other", "subnet-c", "2.2.2.2", "10.0.2.5", "eipalloc-b"}},
       {natAEip, {"2.2.2.2", "eni-other", "eipalloc-b"}}, oldBackup, oldPlace, {}, subnets,
       "<backup>: its EIP 2.2.2.2 (allocation eipalloc-b) is in use by eni-other; no NAT gateway is created; " +
           kCannot + "0.0.0.0/0 in rtb-1 (NAT gateway nat-old of subnet-b with 2.2.2.2 is gone and nothing makes "
                     "it again)" + kGoneHint + kRefused, ""},
      {"BackupMissing", {throughSpoke("rtb-1")}, {{"0.0.0.0/0", "nat-old"}}, "", {natA}, {natAEip}, "missing",
       oldPlace, {}, subnets,
       "NAT gateway nat-old was deleted by this run and cannot be made again: its backup <backup> is missing; " +
           kCannot + "0.0.0.0/0 in rtb-1 (NAT gateway nat-old of subnet-b with 2.2.2.2 is gone and nothing makes "
                     "it again)" + kGoneHint + kRefused, ""},
      // rtb-9 exists in another VPC: the whole snapshot is refused, and
      // that is the cause named (its routes are not also reported as held
      // by no snapshot).
      {"SnapshotTableInAnotherVpc", {throughSpoke("rtb-1")}, {{"0.0.0.0/0", "nat-a"}}, "rtb-9", {natA},
       {natAEip}, "", {}, r::routeTables({{"rtb-9", {}}}),
       {"DescribeRouteTables Filter.1.Name=route-table-id Filter.1.Value.1=rtb-9"},
       "<folder>/rtb-9.txt names route table rtb-9, which is not a route table of vpc-1" + kRefused, ""},
      {"SnapshotTableNoLongerExists", {throughSpoke("rtb-1")}, {{"0.0.0.0/0", "nat-a"}}, "rtb-9", {natA},
       {natAEip}, "", {}, r::routeTables({}),
       {"DescribeRouteTables Filter.1.Name=route-table-id Filter.1.Value.1=rtb-9"}, "", passed},
      // (b): the snapshot's route is missing from its live table (SNAT went
      // off at the controller), or goes to a NAT gateway no longer there.
      {"SnapshotRouteMissingItsNatAvailable", {noDefault}, {{"0.0.0.0/0", "nat-a"}}, "", {natA}, {natAEip}, "",
       {}, {}, {}, "", "0.0.0.0/0 in rtb-1 via ;"},
      {"SnapshotRouteMissingItsNatGone", {noDefault}, {{"0.0.0.0/0", "nat-old"}}, "", {natA}, {natAEip}, "",
       oldPlace, {}, subnets,
       kMissing + "0.0.0.0/0 in rtb-1 (NAT gateway nat-old of subnet-b with 2.2.2.2 is gone and nothing makes it "
                  "again)" + kGoneHint + kRefused, ""},
      {"SnapshotRouteOnAGoneNat", {{"rtb-1", {{"0.0.0.0/0", "nat-old"}}}}, {{"0.0.0.0/0", "nat-old"}}, "", {natA},
       {natAEip}, "", oldPlace, {}, subnets,
       kMissing + "0.0.0.0/0 in rtb-1 (NAT gateway nat-old of subnet-b with 2.2.2.2 is gone and nothing makes it "
                  "again)" + kGoneHint + kRefused, ""},
      {"SnapshotRouteMissingItsNatMadeAgain", {noDefault}, {{"0.0.0.0/0", "nat-old"}}, "", {natA},
       {natAEip, {"2.2.2.2", "", "eipalloc-b"}}, oldBackup, oldPlace, {}, subnets, "", "0.0.0.0/0 in rtb-1 via ;"},
      // The operator's choice: an internet gateway, another available NAT
      // gateway. Neither a duty nor a stop.
      {"SnapshotRouteOnTheInternetGateway", {{"rtb-1", {{"0.0.0.0/0", "igw-1"}}}}, {{"0.0.0.0/0", "nat-old"}}, "",
       {natA}, {natAEip}, "", oldPlace, {}, {}, "", ""},
      {"SnapshotRouteOnAnotherNat", {{"rtb-1", {{"0.0.0.0/0", "nat-a"}}}}, {{"0.0.0.0/0", "nat-old"}}, "", {natA},
       {natAEip}, "", oldPlace, {}, {}, "", ""},
      // A place is checked where it is used, and a gone subnet named so.
      {"PlaceInASubnetThatNoLongerExists", {noDefault}, {{"0.0.0.0/0", "nat-old"}}, "", {natA}, {natAEip}, "",
       core::UndoPlan::NatPlace{"subnet-z", std::string("2.2.2.2")}, {}, {kSubnetsOfVpc, kSubnetZ},
       kMissing + "0.0.0.0/0 in rtb-1 (NAT gateway nat-old of subnet-z with 2.2.2.2 is gone and nothing makes it "
                  "again: subnet subnet-z no longer exists)" + kGoneHint + kRefused, "", r::subnets({})},
      {"PlaceInASubnetOfAnotherVpc", {noDefault}, {{"0.0.0.0/0", "nat-old"}}, "", {natA}, {natAEip}, "",
       core::UndoPlan::NatPlace{"subnet-z", std::string("2.2.2.2")}, {}, {kSubnetsOfVpc, kSubnetZ},
       kMissing + "0.0.0.0/0 in rtb-1 (NAT gateway nat-old of subnet-z with 2.2.2.2 is gone and nothing makes it "
                  "again: subnet-z is not a subnet of this run's VPC vpc-1)" + kGoneHint + kRefused, "",
       r::subnets({{"subnet-z", "10.9.0.0/24", "az-a", "vpc-2"}})},
      {"UnusedPlaceInAGoneSubnet", {throughSpoke("rtb-1")}, {{"0.0.0.0/0", "nat-a"}}, "", {natA}, {natAEip}, "",
       core::UndoPlan::NatPlace{"subnet-z", std::string("2.2.2.2")}, {}, {}, "", passed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const std::string folder = dir() + "/" + c.name + "/rt/s1";
    const std::string backup = dir() + "/" + c.name + "/nat-old.txt";
    if (!c.snapshot.empty()) write(folder + "/rtb-1.txt", snapshotText("rtb-1", c.snapshot));
    if (!c.otherFile.empty())
      write(folder + "/" + c.otherFile + ".txt", snapshotText(c.otherFile, {{"0.0.0.0/0", "nat-a"}}));
    if (!c.backup.empty() && c.backup != "missing") write(backup, c.backup);

    core::UndoPlan plan;
    plan.addGateway("spoke-1", std::string("1.1.1.1"));
    plan.addSnapshot(folder);
    if (!c.backup.empty()) plan.recreated.push_back({"nat-old", backup});
    if (c.place) plan.addPlace("nat-old", c.place->subnet, c.place->eip);

    std::vector<r::Address> addresses{kSpokeEip};
    addresses.insert(addresses.end(), c.addresses.begin(), c.addresses.end());
    caller_->answer(r::routeTables(c.tables));
    caller_->answer(r::natGateways(c.nats));
    caller_->answer(r::addresses(addresses));
    if (!c.extraRequests.empty() && c.extraRequests[0] == kSubnetsOfVpc)
      caller_->answer(r::subnets({{"subnet-a", "10.0.0.0/24", "az-a"},
                                  {"subnet-b", "10.0.1.0/24", "az-b"},
                                  {"subnet-c", "10.0.2.0/24", "az-c"}}));
    if (c.subnetsById) caller_->answer(*c.subnetsById);
    if (c.byIdReply) caller_->answer(*c.byIdReply);

    std::string raised, routes;
    try {
      routes = describe(checkUndoPlan(*ec2_, "vpc-1", plan));
    } catch (const Error& e) {
      raised = e.what();
    }
    std::string expected = c.raised;
    for (const auto& [mark, path] : {std::pair<std::string, std::string>{"<folder>", folder}, {"<backup>", backup}})
      for (auto at = expected.find(mark); at != std::string::npos; at = expected.find(mark))
        expected.replace(at, mark.size(), path);
    EXPECT_EQ(raised, expected);
    EXPECT_EQ(routes, c.routes);
    EXPECT_EQ(requests(), (Lines{kRtbsOfVpc, kNatsOfVpc, kAddresses} + c.extraRequests));
    EXPECT_EQ(caller_->pending(), 0u);
  }
}

// Every gateway is tied to its interface: its EIP from the plan, else from
// the controller's list (asked once, and only when needed). A gateway the
// controller lists that EC2 places on nothing is named; one it no longer
// lists has nothing to remove, and its routes are those the snapshots hold.
TEST_F(UndoPlanCheck, GatewaysAreTiedToTheirInterfaceOrNamed) {
  struct Case {
    const char* name;
    std::optional<std::string> recordedIp;  // spoke-1's EIP in the plan
    std::optional<ListedGateways> listed;   // none: no listing given
    std::vector<r::Address> addresses;
    std::vector<r::Table> tables;
    int listings;  // how often the listing is asked
    std::string raised;
    std::string routes;
  };
  const r::Nat natA{"nat-a", "subnet-a", "3.3.3.3", "10.0.0.5", "eipalloc-a"};
  const r::Table missing{"rtb-1", {{"10.0.0.0/16", "local"}}};
  const std::string cannotFind = ", so the routes through it cannot be found; ";
  const Case cases[] = {
      {"EipFromTheRecordsOnItsInterface", "1.1.1.1", ListedGateways{}, {kSpokeEip}, {throughSpoke("rtb-1")}, 0, "",
       "0.0.0.0/0 in rtb-1 via spoke-1;"},
      {"EipFromTheController", std::nullopt, ListedGateways{{"spoke-1", "1.1.1.1"}}, {kSpokeEip},
       {throughSpoke("rtb-1")}, 1, "", "0.0.0.0/0 in rtb-1 via spoke-1;"},
      {"NotListedAnyMore", std::nullopt, ListedGateways{{"other", "9.9.9.9"}}, {}, {missing}, 1, "",
       "0.0.0.0/0 in rtb-1 via ;"},
      {"EipOnNothingNotListed", "1.1.1.1", ListedGateways{}, {{"1.1.1.1", ""}}, {missing}, 1, "",
       "0.0.0.0/0 in rtb-1 via ;"},
      {"EipOnNothingListed", "1.1.1.1", ListedGateways{{"spoke-1", "1.1.1.1"}}, {{"1.1.1.1", ""}}, {missing}, 1,
       "spoke gateway spoke-1 is listed by the controller, but EC2 places its EIP 1.1.1.1 on no network interface "
       "or instance" + cannotFind + "to go on, put that EIP back on the gateway, or remove the gateway at the "
       "controller" + kRefused, ""},
      {"ListedWithoutEip", std::nullopt, ListedGateways{{"spoke-1", std::nullopt}}, {}, {missing}, 1,
       "spoke gateway spoke-1: no record gives its EIP and the controller lists it without one" + cannotFind +
           "to go on, give the gateway its EIP back at the controller, or remove the gateway there" + kRefused, ""},
      {"NoListingToAsk", std::nullopt, std::nullopt, {}, {missing}, 0,
       "spoke gateway spoke-1: no record gives its EIP and the controller's list of gateways was not read" +
           cannotFind + "to go on, give the gateway its EIP back at the controller, or remove the gateway there" +
           kRefused, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const std::string folder = dir() + "/" + c.name + "/rt";
    write(folder + "/rtb-1.txt", snapshotText("rtb-1", {{"10.0.0.0/16", "local"}, {"0.0.0.0/0", "nat-a"}}));
    core::UndoPlan plan;
    plan.addGateway("spoke-1", c.recordedIp);
    plan.addGateway("spoke-1", std::nullopt);
    plan.addSnapshot(folder);
    int asked = 0;
    GatewayListing listing;
    if (c.listed) listing = [&] {
      ++asked;
      return *c.listed;
    };
    caller_->answer(r::routeTables(c.tables));
    caller_->answer(r::natGateways({natA}));
    if (!c.addresses.empty()) caller_->answer(r::addresses(c.addresses));
    std::string raised, routes;
    try {
      routes = describe(checkUndoPlan(*ec2_, "vpc-1", plan, listing));
    } catch (const Error& e) {
      raised = e.what();
    }
    EXPECT_EQ(raised, c.raised);
    EXPECT_EQ(routes, c.routes);
    EXPECT_EQ(asked, c.listings);
    EXPECT_EQ(caller_->pending(), 0u);
  }
}

// After the revert: one DescribeRouteTables and one DescribeNatGateways of
// the VPC; each route must be back on an available NAT gateway, unless its
// table is gone.
TEST_F(UndoPlanCheck, RoutesPutBack) {
  struct Case {
    const char* name;
    bool dryRun;
    std::vector<r::Table> live;
    std::string raised;
  };
  const std::vector<RouteToPutBack> routes = {{"rtb-1", {"DestinationCidrBlock", "0.0.0.0/0"}, "spoke-1"},
                                              {"rtb-2", {"DestinationCidrBlock", "0.0.0.0/0"}, "spoke-1"},
                                              {"rtb-3", {"DestinationIpv6CidrBlock", "::/0"}, "spoke-1"}};
  const r::Route v6Back{"::/0", "nat-a", "destinationIpv6CidrBlock"};
  const Case cases[] = {
      {"AllBack", false, {{"rtb-1", {{"0.0.0.0/0", "nat-a"}}}, {"rtb-2", {{"0.0.0.0/0", "nat-b"}}}, {"rtb-3", {v6Back}}},
       ""},
      // rtb-2 was deleted meanwhile: nothing to put back there.
      {"TableGone", false, {{"rtb-1", {{"0.0.0.0/0", "nat-a"}}}, {"rtb-3", {v6Back}}}, ""},
      {"StillOnTheGatewayAndOnAnInternetGateway", false,
       {{"rtb-1", {{"0.0.0.0/0", "eni-spoke"}}}, {"rtb-2", {{"0.0.0.0/0", "nat-b"}}},
        {"rtb-3", {{"::/0", "igw-1", "destinationIpv6CidrBlock"}}}},
       "routes not put back on a NAT gateway: 0.0.0.0/0 in rtb-1, ::/0 in rtb-3"},
      {"RouteMissing", false, {{"rtb-1", {{"0.0.0.0/0", "nat-a"}}}, {"rtb-2", {{"10.0.0.0/16", "local"}}}, {"rtb-3", {v6Back}}},
       "routes not put back on a NAT gateway: 0.0.0.0/0 in rtb-2"},
      // On a NAT gateway that is not available (deleted): going nowhere.
      {"OnANatGatewayNoLongerThere", false,
       {{"rtb-1", {{"0.0.0.0/0", "nat-a"}}}, {"rtb-2", {{"0.0.0.0/0", "nat-gone"}}}, {"rtb-3", {v6Back}}},
       "routes not put back on a NAT gateway: 0.0.0.0/0 in rtb-2"},
      {"DryRunReadsNothing", true, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    fakes::setDryRun(*ec2_, c.dryRun);
    if (!c.dryRun) {
      caller_->answer(r::routeTables(c.live));
      caller_->answer(r::natGateways({{"nat-a", "subnet-a", "3.3.3.3"}, {"nat-b", "subnet-b", "4.4.4.4"}}));
    }
    std::string raised;
    try {
      checkRoutesPutBack(*ec2_, "vpc-1", routes);
    } catch (const Error& e) {
      raised = e.what();
    }
    EXPECT_EQ(raised, c.raised);
    EXPECT_EQ(requests(), c.dryRun ? Lines{} : (Lines{kRtbsOfVpc, kNatsOfVpc}));
    EXPECT_EQ(caller_->pending(), 0u);
  }
}

}  // namespace
}  // namespace corvane::lib::kettlewyn
