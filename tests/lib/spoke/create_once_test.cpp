// The HS spoke creation that resumes: it takes over the gateway a killed
// run made instead of sending a second creation, and passes over gateways
// that other records hold or that sit on another address than the record's.
// The revert's look-up of such a gateway keeps to its VPC and never takes a
// refused listing for "none" while the controller has the primary.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "commands/history.hpp"
#include "commands/memento.hpp"
#include "lib/spoke_cmd.hpp"
#include "spoke_fixture.hpp"

namespace corvane::lib::spoke::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class SpokeCreateOnce : public SpokeTest {
 protected:
  SpokeCreateOnce() { commands::registerAllMementos(); }
};

TEST_F(SpokeCreateOnce, CreationFindsTheGatewayAKilledRunMadeAndSendsNoSecondCreate) {
  addPrimary("spoke-1", "vpc-1", "10.0.1.0/24");
  addHa("spoke-1-hagw", "spoke-1", "vpc-1", "10.0.2.0/24");
  HsSpokeCmd primary("acct", "spoke-1", std::nullopt, "vpc-1", "us-east-1", true);
  HsSpokeCmd ha("acct", "spoke-1", std::nullopt, "vpc-1", "us-east-1", false);

  // The addresses asked for are those the gateways hold (the fixture's).
  auto m1 =
      createSpokeOnce(primary, "10.0.1.0/24", "203.0.113.9", "t3.small", std::nullopt, std::nullopt,
                      commands::MementoHistory::history(), "corvane.commands.ostrelun");
  EXPECT_EQ(m1->getSpokeInfo()["gw_name"], "spoke-1");
  auto m2 =
      createSpokeOnce(ha, "10.0.2.0/24", "203.0.113.8", "t3.small", std::nullopt, std::nullopt,
                      commands::MementoHistory::history(), "corvane.commands.ostrelun");
  EXPECT_EQ(m2->getSpokeInfo()["gw_name"], "spoke-1-hagw");
  EXPECT_EQ(actions(), (Lines{"list_vpcs_summary", "list_vpcs_summary"}));

  // Nothing in the third subnet yet: the HA gateway is created there.
  controller_->clearRequests();
  auto m3 = createSpokeOnce(ha, "10.0.3.0/24", "3.3.3.3", "t3.small", std::nullopt, std::nullopt,
                            commands::MementoHistory::history(), "corvane.commands.ostrelun");
  EXPECT_EQ(actions().at(1), "create_multicloud_ha_gateway");
  EXPECT_EQ(m3->getSpokeInfo()["gw_subnet_cidr"], "10.0.3.0/24");
  Lines found;
  for (const auto& l : logs_->lines())
    if (l.find("already in") != std::string::npos) found.push_back(l);
  EXPECT_EQ(found, (Lines{"INFO:  spoke gateway spoke-1 already in 10.0.1.0/24",
                          "INFO:  spoke gateway spoke-1-hagw already in 10.0.2.0/24"}));
}

// Two records of one subnet: the gateway an earlier record holds in
// memento.json, or one on another address than the record's EIP, is not
// this record's; the creation then goes ahead.
TEST_F(SpokeCreateOnce, CreationPassesOverGatewaysOfOtherRecords) {
  addPrimary("spoke-1", "vpc-1", "10.0.1.0/24");
  addHa("spoke-1-hagw", "spoke-1", "vpc-1", "10.0.2.0/24");    // holds 203.0.113.8
  addHa("spoke-1-hagw-2", "spoke-1", "vpc-1", "10.0.2.0/24");  // holds 203.0.113.8
  struct Case {
    std::string name;
    std::vector<std::string> recorded;  // HA gateways memento.json holds
    std::optional<std::string> eip;
    std::optional<std::string> takes;  // the gateway taken over; none: created
  };
  const Case cases[] = {
      {"nothing recorded, no EIP: the first", {}, std::nullopt, "spoke-1-hagw"},
      {"the first recorded: the second", {"spoke-1-hagw"}, std::nullopt, "spoke-1-hagw-2"},
      {"the first recorded, the record's EIP held: the second",
       {"spoke-1-hagw"},
       "203.0.113.8",
       "spoke-1-hagw-2"},
      {"both recorded: a new one", {"spoke-1-hagw", "spoke-1-hagw-2"}, std::nullopt, std::nullopt},
      {"another EIP than the record's: a new one", {}, "198.51.100.7", std::nullopt},
  };
  std::string tmpl = (fs::temp_directory_path() / "corvane-steps-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  HsSpokeCmd ha("acct", "spoke-1", std::nullopt, "vpc-1", "us-east-1", false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(tmpl + "/memento.json");
    commands::MementoHistory::init(tmpl);
    for (const std::string& name : c.recorded)
      commands::MementoHistory::append(HsSpokeCreateMemento(Json{{"gw_name", name}}), true);
    controller_->clearRequests();
    auto m = createSpokeOnce(ha, "10.0.2.0/24", c.eip, "t3.small", std::nullopt, std::nullopt,
                             commands::MementoHistory::history(), "corvane.commands.trulbeck");
    const std::vector<std::string> sent = actions();
    const bool created =
        std::find(sent.begin(), sent.end(), "create_multicloud_ha_gateway") != sent.end();
    if (c.takes) {
      EXPECT_FALSE(created);
      EXPECT_EQ(m->getSpokeInfo()["gw_name"], *c.takes);
    } else {
      EXPECT_TRUE(created);
      EXPECT_EQ(m->getSpokeInfo()["gw_subnet_cidr"], "10.0.2.0/24");
    }
  }
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}

// The revert's look-up: a gateway the listing places in another VPC is not
// this VPC's; a listing by name refused for a primary the controller does
// not have is none, refused for one it has stops the look-up.
TEST_F(SpokeCreateOnce, RevertLookUpKeepsToItsVpcAndTellsARefusedListingFromNone) {
  addPrimary("spoke-1", "vpc-1", "10.0.1.0/24");
  addHa("spoke-1-hagw", "spoke-1", "vpc-2", "10.0.2.0/24");
  const Json none = Json::array();
  EXPECT_EQ(findUnrecordedSpoke("spoke-1", false, "10.0.2.0/24", std::nullopt, none).value_or(Json())["gw_name"],
            "spoke-1-hagw");
  EXPECT_EQ(findUnrecordedSpoke("spoke-1", false, "10.0.2.0/24", std::nullopt, none, "vpc-1", true), std::nullopt);
  EXPECT_EQ(findUnrecordedSpoke("spoke-1", true, "10.0.1.0/24", std::nullopt, none, "vpc-1", true)
                .value_or(Json())["gw_name"],
            "spoke-1");

  controller_->clearRequests();
  EXPECT_EQ(findUnrecordedSpoke("spoke-9", true, "10.0.1.0/24", std::nullopt, none, "vpc-1", true), std::nullopt);
  EXPECT_EQ(actions(), (Lines{"list_vpcs_summary", "list_vpcs_summary"}));

  controller_->refuseNext("list_vpcs_summary", "controller busy");
  try {
    findUnrecordedSpoke("spoke-1", true, "10.0.1.0/24", std::nullopt, none, "vpc-1", true);
    ADD_FAILURE() << "a refused listing of a primary the controller has was taken for none";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "the controller did not list the gateways of spoke-1 (list_vpcs_summary): controller busy");
  }
}

}  // namespace
}  // namespace corvane::lib::spoke::testing
