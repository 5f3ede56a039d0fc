// The settings of the new spoke gateway, from the existing one or from the
// options of a new environment.
#include <gmock/gmock.h>

#include "app/single_vpc_flow_plan.hpp"
#include "platform/base/error.hpp"

namespace corvane::app {
namespace {

using ::testing::HasSubstr;

// A complete record of a gateway pair, which tests then alter. It has no "domain" key, so a test
// that wants a domain must add it. The HA record carries just its name, subnet and zone; the
// account, size, region and VPC stand in the main record alone.
ExistingGwInfo existingGateway(const std::string& highPerf) {
  ExistingGwInfo info;
  info.spoke_to_detach = "spoke-a";
  info.transit_to_detach_from = "transit-1";
  info.existing_spoke_gw_info = Json{{"gw_name", "spoke-a"},
                                     {"account_name", "acct-1"},
                                     {"vpc_size", "t3.small"},
                                     {"high_perf", highPerf},
                                     {"gw_subnet_cidr", "10.1.0.0/24"},
                                     {"gw_zone", "us-east-1a"},
                                     {"vpc_region", "us-east-1"},
                                     {"vpc_id", "vpc-1"}};
  info.existing_spoke_hagw_info = Json{
      {"gw_name", "spoke-a-hagw"}, {"gw_subnet_cidr", "10.1.1.0/24"}, {"gw_zone", "us-east-1b"}};
  return info;
}

// Sets nothing but the VPC and region, so account, name, size and subnets in a resulting plan must
// come from the gateway record.
FullOptions options() {
  FullOptions args;
  args.vpc = "vpc-1";
  args.region = "us-east-1";
  return args;
}

TEST(PlanReplacingExisting, TakesTheOldGatewaysSettingsWithTheOptionsOnTop) {
  struct Case {
    const char* name;
    std::string highPerf;
    bool hpe;
    std::optional<std::string> domainOption, transitOption;
    std::optional<std::string> domainInRecord;  // none: the key is missing
    std::string subnet, haSubnet, insane;
    std::optional<std::string> domain, transit;
  };
  const std::vector<Case> cases = {
      {"plain", "no", false, {}, {}, {}, "10.1.0.0/24", "10.1.1.0/24", "off", {}, "transit-1"},
      {"record in hpe",
       "yes",
       false,
       {},
       {},
       "prod",
       "10.1.0.0/24~~us-east-1a",
       "10.1.1.0/24~~us-east-1b",
       "on",
       "prod",
       "transit-1"},
      {"--hpe on a plain gateway keeps plain subnets",
       "no",
       true,
       {},
       {},
       {},
       "10.1.0.0/24",
       "10.1.1.0/24",
       "on",
       {},
       "transit-1"},
      {"options win", "no", false, "dev", "transit-2", "prod", "10.1.0.0/24", "10.1.1.0/24", "off",
       "dev", "transit-2"},
      {"empty options count as not given", "no", false, "", "", "prod", "10.1.0.0/24",
       "10.1.1.0/24", "off", "prod", "transit-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExistingGwInfo info = existingGateway(c.highPerf);
    // The key is added only when the case has a value, so the other cases show that a missing key
    // means no domain and is not an error.
    if (c.domainInRecord) info.existing_spoke_gw_info["domain"] = *c.domainInRecord;
    FullOptions args = options();
    args.hpe = c.hpe;
    args.network_domain = c.domainOption;
    args.transit_gw = c.transitOption;

    const SpokeGatewayPlan plan = planReplacingExisting(args, info);
    EXPECT_EQ(plan.account_name, "acct-1");
    EXPECT_EQ(plan.gw_name, "spoke-a");
    EXPECT_EQ(plan.gw_size, "t3.small");
    EXPECT_EQ(plan.public_subnet, c.subnet);
    EXPECT_EQ(plan.ha_public_subnet, c.haSubnet);
    EXPECT_EQ(plan.insane_mode, c.insane);
    EXPECT_EQ(plan.domain, c.domain);
    // Without an option the transit gateway is the one the old spoke is being detached from, here
    // transit-1.
    EXPECT_EQ(plan.transit_gw, c.transit);
    EXPECT_EQ(plan.region, "us-east-1");
    EXPECT_EQ(plan.vpc_id, "vpc-1");
  }
}

// Each case damages an otherwise complete record, so the message can be tied to that one defect. A
// member set to null is refused like a missing one, and the message names the gateway whose record
// lacks it, which may be the HA one.
TEST(PlanReplacingExisting, RefusesARecordItCannotRebuildTheGatewayFrom) {
  struct Case {
    const char* name;
    std::function<void(ExistingGwInfo&)> spoil;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no size", [](ExistingGwInfo& i) { i.existing_spoke_gw_info.erase("vpc_size"); },
       "spoke gateway spoke-a has no 'vpc_size'"},
      {"null region", [](ExistingGwInfo& i) { i.existing_spoke_gw_info["vpc_region"] = nullptr; },
       "spoke gateway spoke-a has no 'vpc_region'"},
      {"HA gateway without subnet",
       [](ExistingGwInfo& i) { i.existing_spoke_hagw_info.erase("gw_subnet_cidr"); },
       "spoke gateway spoke-a-hagw has no 'gw_subnet_cidr'"},
      {"hpe HA gateway without zone",
       [](ExistingGwInfo& i) {
         // The zone is needed only for the suffix of a high-performance subnet, so the record has
         // to say "yes" before a missing zone counts.
         i.existing_spoke_gw_info["high_perf"] = "yes";
         i.existing_spoke_hagw_info.erase("gw_zone");
       },
       "spoke gateway spoke-a-hagw has no 'gw_zone'"},
      {"high_perf unknown",
       [](ExistingGwInfo& i) { i.existing_spoke_gw_info["high_perf"] = "maybe"; },
       "has high_perf 'maybe', neither 'yes' nor 'no'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, as spoil changes the record in place and the damage would
    // otherwise add up.
    ExistingGwInfo info = existingGateway("no");
    c.spoil(info);
    try {
      planReplacingExisting(options(), info);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
      EXPECT_THAT(e.what(), HasSubstr("nothing was changed"));
    }
  }
}

// The options for a new environment, where no record exists to fall back on: account, name, size
// and both subnets are given here.
FullOptions greenfieldOptions(bool hpe) {
  FullOptions args = options();
  args.greenfield = true;
  args.hpe = hpe;
  args.account_name = "acct-9";
  args.spoke_gw_name = "spoke-new";
  args.spoke_gw_size = "c5.large";
  args.public_subnet = "10.2.0.0/28";
  args.ha_public_subnet = "10.2.0.16/28";
  return args;
}

TEST(PlanForGreenfield, TakesTheOptionsAndWithHpeTheAzsOfTheEipsHaFirst) {
  std::vector<std::string> asked;
  // Records the EIPs in the order asked, so the test can check the sequence as well as the
  // resulting zones.
  const AzOfEip azOf = [&](const std::string& eip) -> std::optional<std::string> {
    asked.push_back(eip);
    return eip == "1.1.1.1" ? "eu-west-1b" : "eu-west-1c";
  };
  const SpokeGatewayPlan hpe =
      planForGreenfield(greenfieldOptions(true), "1.1.1.1", "2.2.2.2", azOf);
  EXPECT_EQ(asked, (std::vector<std::string>{"2.2.2.2", "1.1.1.1"}));
  EXPECT_EQ(hpe.public_subnet, "10.2.0.0/28~~eu-west-1b");
  EXPECT_EQ(hpe.ha_public_subnet, "10.2.0.16/28~~eu-west-1c");
  EXPECT_EQ(hpe.insane_mode, "on");
  EXPECT_EQ(hpe.account_name, "acct-9");
  EXPECT_EQ(hpe.gw_name, "spoke-new");
  EXPECT_EQ(hpe.gw_size, "c5.large");
  EXPECT_EQ(hpe.vpc_id, "vpc-1");
  EXPECT_EQ(hpe.domain, std::nullopt);
  EXPECT_EQ(hpe.transit_gw, std::nullopt);

  // Emptied so that the next check speaks for the second plan alone: without hpe no zone is needed
  // and no EIP is looked up.
  asked.clear();
  const SpokeGatewayPlan plain =
      planForGreenfield(greenfieldOptions(false), "1.1.1.1", "2.2.2.2", azOf);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(plain.public_subnet, "10.2.0.0/28");
  EXPECT_EQ(plain.ha_public_subnet, "10.2.0.16/28");
  EXPECT_EQ(plain.insane_mode, "off");
}

TEST(PlanForGreenfield, AnEipWithoutABackedUpNatGatewayIsAnError) {
  const AzOfEip none = [](const std::string&) { return std::optional<std::string>(); };
  try {
    planForGreenfield(greenfieldOptions(true), "1.1.1.1", "2.2.2.2", none);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("No NAT gateway backup holds the EIP 2.2.2.2"));
  }
}

}  // namespace
}  // namespace corvane::app
