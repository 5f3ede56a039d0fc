// The steps the migration handlers share: settings read the same way by every
// mode, the refresh that keeps NAT gateways of one subnet apart, the guard
// that refuses a history of another run, the route check before a delete,
// the spoke creation that finds what a killed run made, and the test module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include "commands/handler_steps.hpp"
#include "commands/history.hpp"
#include "commands/natgw_discovery.hpp"
#include "commands/natgw_records.hpp"
#include "core/Globals.hpp"
#include "fakes/dry_run.hpp"
#include "core/gorvinth.hpp"
#include "fakes/s3mem/mem_s3_client.hpp"
#include "lib/kettlewyn_cmd.hpp"
#include "lib/quorrel.hpp"
#include "lib/quorrel/test_replies.hpp"
#include "lib/spoke/spoke_fixture.hpp"
#include "lib/tester.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"
#include "support.hpp"

namespace corvane::commands::test {
namespace {

namespace r = ::corvane::testing::replies;
using Lines = std::vector<std::string>;

Json configWith(const Json& vpcExtra, const Json& topExtra = Json::object()) {
  Json c = {{"id", "ostrelun"},
            {"hs_mode", 0},
            {"vpc", {{"vpc_id", "vpc-1"}, {"aws_account_id", "111122223333"}, {"region", "us-east-1"}}},
            {"controller",
             {{"controller_ip", "127.0.0.1"}, {"controller_user", "admin"},
              {"controller_password_env", "CORVANE_TEST_PASSWORD_VAR"}, {"aws_account_name", "acct"}}},
            {"backup", {{"backup_folder", "/tmp/b"}, {"s3_bucket", "bucket"}, {"natgw_backup_dir", "natgw"}}},
            {"test", {{"input_test_config", "test.config"}, {"output_test_config", "config.json"},
                      {"enable_test", false}}}};
  for (auto it = vpcExtra.begin(); it != vpcExtra.end(); ++it) c["vpc"][it.key()] = it.value();
  for (auto it = topExtra.begin(); it != topExtra.end(); ++it) c[it.key()] = it.value();
  return c;
}

using HandlerSteps = FrameworkTest;

// The one test by which discovery leaves a NAT gateway out: it has no
// public IP a spoke gateway could take over.
TEST(NatgwDiscovery, PrivateNatGatewayHasNoUsablePublicIp) {
  const auto natgw = [](const Json& addresses, const char* type = "public") {
    return Json{{"NatGatewayId", "nat-1"},
                {"ConnectivityType", type},
                {"NatGatewayAddresses", addresses}};
  };
  const auto address = [](const Json& publicIp) {
    return Json::array({{{"PrivateIp", "10.0.0.5"}, {"PublicIp", publicIp}}});
  };
  struct Case {
    const char* name;
    Json natgw;
    bool isPrivate;
  };
  const Case cases[] = {
      {"public IP", natgw(address("203.0.113.5")), false},
      {"private connectivity", natgw(address("203.0.113.5"), "private"), true},
      {"no address", natgw(Json::array()), true},
      {"no PublicIp", natgw(Json::array({{{"PrivateIp", "10.0.0.5"}}})), true},
      {"null PublicIp", natgw(address(nullptr)), true},
      {"empty PublicIp", natgw(address("")), true},
      {"PublicIp not text", natgw(address(5)), true},
      {"no address list", Json{{"NatGatewayId", "nat-1"}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(steps::isPrivateNatgw(c.natgw), c.isPrivate) << c.name;
}

// A stored record of a private NAT gateway (its own, without EIP) is refused
// whatever the mode reads of it; a virtual NAT gateway's and a public one's
// pass.
TEST(NatgwRecords, ARecordOfAPrivateNatGatewayIsRefused) {
  const RecordShape shape{{{"nat_gw_id", kText}, {"subnet_id", kText}}, {}};
  const auto record = [](const std::string& id, const Json& eip) {
    return Json{{"nat_gw_id", id}, {"subnet_id", "subnet-1"}, {"eip", eip}};
  };
  struct Case {
    const char* name;
    Json record;
    bool refused;
  };
  const Case cases[] = {
      {"public", record("nat-1", "203.0.113.5"), false},
      {"no EIP", record("nat-1", nullptr), true},
      {"empty EIP", record("nat-1", ""), true},
      {"virtual", record(core::Globals::VIRTUAL_NATGW + "1", nullptr), false},
      {"no eip member", Json{{"nat_gw_id", "nat-1"}, {"subnet_id", "subnet-1"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json records = Json::array({record("nat-0", "203.0.113.4"), c.record});
    if (!c.refused) {
      EXPECT_NO_THROW(checkNatgwRecords(records, "h.json", shape));
      continue;
    }
    try {
      checkNatgwRecords(records, "h.json", shape);
      ADD_FAILURE() << "not refused";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(),
                   "command 0 of h.json: record 1 names NAT gateway nat-1 without an EIP: a private NAT gateway is "
                   "left in place, and no record of one is taken");
    }
  }
}

TEST_F(HandlerSteps, SpokeGatewayTagConversion) {
  struct Case {
    Json configured;
    std::optional<std::string> tag;  // nullopt with mismatch: the process stops
    bool mismatch;
  };
  const Case cases[] = {
      {"env,prod,team,red", "env:prod,team:red", false},
      {",,env,prod", "env:prod", false},
      {"env, prod", "env: prod", false},
      {"env,,team,red", "env:,team:red", false},
      {"env:prod,team", "env:prod,team", false},
      {"", std::nullopt, false},
      {nullptr, std::nullopt, false},
      {"env,prod,team", std::nullopt, true},
      {"env,prod,", std::nullopt, true},
      {",,,", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured.dump());
    logs.clear();
    core::gorvinth ca(configWith({{"spoke_gw_tag", c.configured}}));
    if (c.mismatch) {
      try {
        steps::readRunSettings(ca, steps::kSpokeTag, "corvane.commands.ostrelun");
        ADD_FAILURE() << "no stop";
      } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, 1);
      }
      EXPECT_EQ(logs.messages("corvane.commands.ostrelun"),
                (Lines{"spoke_gw_tag: " + c.configured.get<std::string>() + " mismatched"}));
    } else {
      EXPECT_EQ(steps::readRunSettings(ca, steps::kSpokeTag, "corvane.commands.ostrelun").spoke_gw_tag, c.tag);
    }
  }
  // The key must be there, even when its value may be empty.
  core::gorvinth without(configWith(Json::object()));
  EXPECT_THROW(steps::readRunSettings(without, steps::kSpokeTag), KeyError);
}

// Every setting a run uses is read once, with its type, when the run opens;
// a wrong one is refused with a text that names it. A number is not text.
TEST_F(HandlerSteps, RunSettingsAreReadOnceWithTheirTypes) {
  const unsigned all = steps::kController | steps::kSpokes | steps::kSpokeTag | steps::kRouteTag | steps::kTests;
  {
    Json config = configWith({{"spoke_gw_name", "spoke-1"}, {"spoke_gw_size", nullptr}, {"spoke_gw_tag", ""},
                              {"tag_route_table", {{"key", "k"}, {"value", "v"}}}});
    config["controller"]["ctrl_role_app"] = "app";
    config["controller"]["ctrl_role_ec2"] = "ec2";
    config["controller"]["gateway_role_app"] = "";
    config["test"]["enable_test"] = true;
    const steps::RunSettings s = steps::readRunSettings(core::gorvinth(config), all);
    EXPECT_EQ(s.vpc_id, "vpc-1");
    EXPECT_EQ(s.region, "us-east-1");
    EXPECT_EQ(s.hs_mode, 0);
    EXPECT_EQ(s.aws_account_name, "acct");
    EXPECT_EQ(s.spoke_gw_name, std::optional<std::string>("spoke-1"));
    EXPECT_EQ(s.spoke_gw_size, std::nullopt);
    EXPECT_EQ(s.spoke_gw_tag, std::nullopt);
    EXPECT_EQ(s.tag_route_table, (Json{{"key", "k"}, {"value", "v"}}));
    EXPECT_TRUE(s.testsOn);
    EXPECT_EQ(s.output_test_config, "config.json");
  }
  {
    // A route tag's value may be empty text; a tag left out is needed only
    // by a first-run discovery, which refuses its absence (not the reader).
    struct TagRow {
      const char* name;
      std::function<void(Json&)> edit;
      Json tag;
      bool missing;
    };
    const TagRow rows[] = {
        {"empty value", [](Json& c) { c["vpc"]["tag_route_table"] = {{"key", "k"}, {"value", ""}}; },
         Json{{"key", "k"}, {"value", ""}}, false},
        {"no value", [](Json& c) { c["vpc"]["tag_route_table"] = nullptr; }, nullptr, false},
        {"left out", [](Json&) {}, nullptr, true},
    };
    for (const TagRow& row : rows) {
      SCOPED_TRACE(row.name);
      Json config = configWith(Json::object());
      row.edit(config);
      const steps::RunSettings s = steps::readRunSettings(core::gorvinth(config), steps::kRouteTag);
      EXPECT_EQ(s.tag_route_table, row.tag);
      EXPECT_EQ(s.routeTagMissing, row.missing);
    }
  }
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    unsigned uses;
    std::string error;
  };
  const Case cases[] = {
      {"spoke name of no value", [](Json& c) { c["vpc"]["spoke_gw_name"] = nullptr; }, steps::kSpokes,
       "setting 'spoke_gw_name' holds no value: text is needed"},
      {"spoke name empty", [](Json& c) { c["vpc"]["spoke_gw_name"] = ""; }, steps::kSpokeName,
       "setting 'spoke_gw_name' is empty: text is needed"},
      {"spoke size as a number", [](Json& c) { c["vpc"]["spoke_gw_size"] = 5; }, steps::kSpokes,
       "setting 'spoke_gw_size' holds a number: text or no value is needed"},
      {"account name as a number", [](Json& c) { c["controller"]["aws_account_name"] = 7; }, steps::kController,
       "setting 'aws_account_name' holds a number: text is needed"},
      {"region of no value", [](Json& c) { c["vpc"]["region"] = nullptr; }, steps::kNoMore,
       "setting 'region' holds no value: text is needed"},
      {"hs_mode as a list", [](Json& c) { c["hs_mode"] = Json::array({2}); }, steps::kNoMore,
       "setting 'hs_mode' holds a list: a number or text is needed"},
      {"spoke tag as a list", [](Json& c) { c["vpc"]["spoke_gw_tag"] = Json::array({"a", "b"}); },
       steps::kSpokeTag, "setting 'spoke_gw_tag' holds a list: text or no value is needed"},
      {"spoke tag left out", [](Json& c) { c["vpc"].erase("spoke_gw_tag"); }, steps::kSpokeTag,
       "the configuration has no setting 'spoke_gw_tag'"},
      {"route tag without a value", [](Json& c) { c["vpc"]["tag_route_table"] = {{"key", "k"}}; },
       steps::kRouteTag, "setting 'tag_route_table' needs a text under 'value'"},
      {"route tag as text", [](Json& c) { c["vpc"]["tag_route_table"] = "k=v"; }, steps::kRouteTag,
       "setting 'tag_route_table' holds text: a mapping of key and value is needed"},
      {"route tag with an empty key", [](Json& c) { c["vpc"]["tag_route_table"] = {{"key", ""}, {"value", "v"}}; },
       steps::kRouteTag, "setting 'tag_route_table' needs a text under 'key'"},
      {"test file of no value when tests are on",
       [](Json& c) {
         c["test"]["enable_test"] = true;
         c["test"]["input_test_config"] = nullptr;
       },
       steps::kTests, "setting 'input_test_config' holds no value: text is needed"},
      {"controller address as a list", [](Json& c) { c["controller"]["controller_ip"] = Json::array(); },
       steps::kController, "setting 'controller_ip' holds a list: text is needed"},
      {"controller role left out", [](Json& c) { c["controller"].erase("ctrl_role_ec2"); }, steps::kController,
       "the configuration has no setting 'ctrl_role_ec2'"},
      {"gateway role as a number", [](Json& c) { c["controller"]["gateway_role_app"] = 3; }, steps::kController,
       "setting 'gateway_role_app' holds a number: text or no value is needed"},
      // Values that become part of an address take their form and nothing else.
      {"controller address with a path", [](Json& c) { c["controller"]["controller_ip"] = "127.0.0.1:8443/admin/reset#"; },
       steps::kController,
       "setting 'controller_ip' is '127.0.0.1:8443/admin/reset#': a host name or an IPv4 or [IPv6] address, with "
       "an optional :port, is needed"},
      {"region naming a host", [](Json& c) { c["vpc"]["region"] = "x@127.0.0.1:8443/"; }, steps::kNoMore,
       "setting 'region' is 'x@127.0.0.1:8443/': a region name (at most 63 lower-case letters, digits and hyphens) is needed"},
      {"region longer than one label of a host name", [](Json& c) { c["vpc"]["region"] = std::string(64, 'a'); },
       steps::kNoMore,
       "setting 'region' is '" + std::string(64, 'a') +
           "': a region name (at most 63 lower-case letters, digits and hyphens) is needed"},
      // The workflow account of the S3 mirror is read here too.
      {"workflow account id as a list",
       [](Json& c) {
         c["workflow_account"] = {{"aws_account_id", Json::array({"1"})}, {"role_name", "r"}, {"region", nullptr}};
       },
       steps::kNoMore, "setting 'workflow_account.aws_account_id' holds a list: text or a whole number is needed"},
      {"workflow region naming a host",
       [](Json& c) {
         c["workflow_account"] = {{"aws_account_id", "1"}, {"role_name", "r"}, {"region", "s3.evil.example/"}};
       },
       steps::kNoMore,
       "setting 'workflow_account.region' is 's3.evil.example/': a region name (at most 63 lower-case letters, digits and "
       "hyphens) is needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json config = configWith({{"spoke_gw_name", "spoke-1"}, {"spoke_gw_size", nullptr}, {"spoke_gw_tag", nullptr},
                              {"tag_route_table", nullptr}});
    config["controller"]["ctrl_role_app"] = "app";
    config["controller"]["ctrl_role_ec2"] = "ec2";
    c.edit(config);
    try {
      steps::readRunSettings(core::gorvinth(config), c.uses);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // The tag conversion reads the same way: a list is not a tag text.
  Json listed = configWith({{"spoke_gw_tag", Json::array({"env", "prod"})}});
  EXPECT_THROW(steps::readRunSettings(core::gorvinth(listed), steps::kSpokeTag), TypeError);
}

TEST_F(HandlerSteps, HsModeAndEnableTestAreReadAsTheModesCompareThem) {
  // hs_mode is compared with 1 and 2: an integer or a whole floating-point
  // value matches (2.0 is 2), text such as "2" or a fraction matches
  // nothing. Only a value that cannot be a mode (no value, a boolean, a
  // list) is refused, naming the setting.
  struct HsRow {
    Json configured;
    std::optional<long long> mode;
    int spokesOfThree;   // numberOfSpokes for 3 NAT gateways under a limit of 2
    const char* refused;  // the refusal's text, or none
  };
  const HsRow hsRows[] = {
      {2, 2, 3, nullptr},
      {2.0, 2, 3, nullptr},
      {1, 1, 2, nullptr},
      {1.0, 1, 2, nullptr},
      {0, 0, 2, nullptr},
      {"2", std::nullopt, 2, nullptr},
      {"1", std::nullopt, 2, nullptr},
      {2.5, std::nullopt, 2, nullptr},
      {nullptr, std::nullopt, 0, "setting 'hs_mode' holds no value: a number or text is needed"},
      {true, std::nullopt, 0, "setting 'hs_mode' holds a boolean: a number or text is needed"},
      {Json::array({2}), std::nullopt, 0, "setting 'hs_mode' holds a list: a number or text is needed"},
  };
  core::Globals::HS_LIMIT = 2;
  for (const HsRow& row : hsRows) {
    SCOPED_TRACE("hs_mode " + row.configured.dump());
    core::gorvinth ca(configWith(Json::object(), {{"hs_mode", row.configured}}));
    if (row.refused != nullptr) {
      try {
        steps::readRunSettings(ca, steps::kNoMore);
        ADD_FAILURE() << "accepted";
      } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), row.refused);
      }
      continue;
    }
    const steps::RunSettings s = steps::readRunSettings(ca, steps::kNoMore);
    EXPECT_EQ(s.hs_mode, row.mode);
    EXPECT_EQ(steps::numberOfSpokes(s, 3), row.spokesOfThree);
    EXPECT_EQ(steps::numberOfSpokes(s, 1), 1);
  }

  // The tests run only when enable_test equals true: a boolean true or the
  // number 1. Any other value means no tests and is never refused; the test
  // files are then not read (here they hold no value).
  struct TestRow {
    Json configured;
    bool on;
  };
  const TestRow testRows[] = {
      {true, true},   {1, true},         {1.0, true},           {false, false},
      {0, false},     {2, false},        {"true", false},       {"yes", false},
      {nullptr, false}, {Json::array({1}), false}, {Json::object(), false},
  };
  for (const TestRow& row : testRows) {
    SCOPED_TRACE("enable_test " + row.configured.dump());
    Json config = configWith(Json::object());
    config["test"]["enable_test"] = row.configured;
    if (!row.on) config["test"]["input_test_config"] = nullptr;
    const steps::RunSettings s = steps::readRunSettings(core::gorvinth(config), steps::kTests);
    EXPECT_EQ(s.testsOn, row.on);
    EXPECT_EQ(s.input_test_config, row.on ? "test.config" : "");
  }
}

TEST_F(HandlerSteps, UnsetOrEmptyPasswordVariableStopsBeforeAnyRequest) {
  core::gorvinth ca(configWith(Json::object()));
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    logs.clear();
    if (value) {
      ::setenv("CORVANE_TEST_PASSWORD_VAR", value, 1);
    } else {
      ::unsetenv("CORVANE_TEST_PASSWORD_VAR");
    }
    try {
      steps::controllerPassword(ca, "corvane.commands.ostrelun");
      ADD_FAILURE() << "no stop";
    } catch (const ProcessExit& e) {
      EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(logs.messages("corvane.commands.ostrelun"),
              (Lines{"**Error** environment variable CORVANE_TEST_PASSWORD_VAR is not set"}));
  }
  ::setenv("CORVANE_TEST_PASSWORD_VAR", "s3cret", 1);
  EXPECT_EQ(steps::controllerPassword(ca, "corvane.commands.ostrelun"), "s3cret");
  ::unsetenv("CORVANE_TEST_PASSWORD_VAR");
}

class HandlerStepsEc2 : public FrameworkTest {
 protected:
  Lines requests() const { return r::requests(*caller_); }
  std::shared_ptr<::corvane::testing::RecordedQueryCaller> caller_ =
      std::make_shared<::corvane::testing::RecordedQueryCaller>();
  aws::Ec2Client ec2_{caller_};
};

TEST_F(HandlerStepsEc2, RefreshKeepsNatGatewaysOfOneSubnetApart) {
  Json records = Json::array(
      {// its NAT gateway is gone: takes the one no other record holds
       Json{{"nat_gw_id", "nat-a"}, {"subnet_id", "s1"}, {"eip", "1.1.1.1"}},
       // still available: keeps it, although EC2 lists it second
       Json{{"nat_gw_id", "nat-b"}, {"subnet_id", "s1"}, {"eip", "2.2.2.2"}},
       // a third record of that subnet finds nothing left: unchanged
       Json{{"nat_gw_id", "nat-c"}, {"subnet_id", "s1"}, {"eip", "3.3.3.3"}},
       Json{{"nat_gw_id", "nat-virtual-1"}, {"subnet_id", "s9"}, {"eip", nullptr}},
       Json{{"nat_gw_id", "nat-z"}, {"subnet_id", "s2"}, {"eip", "9.9.9.9"}}});
  r::Nat renewed{"nat-new", "s1", "1.1.1.1"};
  renewed.privateIp = "10.0.1.7";
  // A private NAT gateway of the subnet, listed first, is no record's.
  caller_->answer(r::natGateways({{"nat-private", "s1", std::nullopt}, renewed, {"nat-b", "s1", "2.2.2.2"}}));
  caller_->answer(r::natGateways({}));
  Json& out = lib::quorrel::refresh_natgw_records(ec2_, "vpc-1", records, lib::quorrel::EipMatch::AnySubnetNatgw,
                                                  "corvane.commands.ostrelun");
  EXPECT_EQ(&out, &records);
  EXPECT_EQ(records[0], (Json{{"nat_gw_id", "nat-new"}, {"subnet_id", "s1"}, {"eip", "1.1.1.1"},
                              {"private_ip", "10.0.1.7"}}));
  EXPECT_EQ(records[1]["nat_gw_id"], "nat-b");
  EXPECT_EQ(records[1]["eip"], "2.2.2.2");
  EXPECT_EQ(records[2], (Json{{"nat_gw_id", "nat-c"}, {"subnet_id", "s1"}, {"eip", "3.3.3.3"}}));
  EXPECT_EQ(records[3]["nat_gw_id"], "nat-virtual-1");
  EXPECT_EQ(records[4]["nat_gw_id"], "nat-z");
  EXPECT_EQ(requests().size(), 2u) << "one look-up per subnet, none for a virtual NAT gateway";
  EXPECT_EQ(logs.messages("corvane.commands.ostrelun"),
            (Lines{"  No Natgw found in vpc-1::s1", "  No Natgw found in vpc-1::s2"}));
}

TEST_F(HandlerStepsEc2, RouteCheckNamesTheTablesStillUsingTheNatGateway) {
  const std::string tables = r::wrap(
      "DescribeRouteTables",
      "<routeTableSet>"
      "<item><routeTableId>rtb-1</routeTableId><vpcId>vpc-1</vpcId><routeSet><item>"
      "<destinationCidrBlock>0.0.0.0/0</destinationCidrBlock><natGatewayId>nat-x</natGatewayId>"
      "<state>active</state><origin>CreateRoute</origin></item></routeSet></item>"
      "<item><routeTableId>rtb-2</routeTableId><vpcId>vpc-1</vpcId><routeSet><item>"
      "<destinationCidrBlock>0.0.0.0/0</destinationCidrBlock><natGatewayId>nat-y</natGatewayId>"
      "<state>active</state><origin>CreateRoute</origin></item></routeSet></item>"
      "<item><routeTableId>rtb-3</routeTableId><vpcId>vpc-1</vpcId><routeSet><item>"
      "<destinationCidrBlock>10.50.0.0/16</destinationCidrBlock><natGatewayId>nat-x</natGatewayId>"
      "<state>active</state><origin>CreateRoute</origin></item></routeSet></item>"
      "</routeTableSet>");
  caller_->answer(tables);
  try {
    steps::refuseWhileRouted(ec2_, "vpc-1", "nat-x");
    ADD_FAILURE() << "no refusal";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "NAT gateway nat-x still carries routes in rtb-1, rtb-3");
  }
  caller_->answer(tables);
  EXPECT_NO_THROW(steps::refuseWhileRouted(ec2_, "vpc-1", "nat-q"));
  EXPECT_EQ(requests().size(), 2u);
  // A clean-up asks once for all of the VPC's NAT gateways and names the
  // first routed one of its list.
  caller_->answer(tables);
  try {
    steps::refuseWhileRouted(ec2_, "vpc-1", std::vector<std::string>{"nat-q", "nat-y", "nat-x"});
    ADD_FAILURE() << "no refusal";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "NAT gateway nat-y still carries routes in rtb-2");
  }
  EXPECT_NO_THROW(steps::refuseWhileRouted(ec2_, "vpc-1", std::vector<std::string>{}));
  EXPECT_EQ(requests().size(), 3u) << "one look-up for the list, none for an empty one";
  fakes::setDryRun(ec2_);
  EXPECT_NO_THROW(steps::refuseWhileRouted(ec2_, "vpc-1", "nat-x"));
  EXPECT_EQ(requests().size(), 3u) << "a dry run deletes nothing and asks nothing";
}

TEST_F(HandlerSteps, GuardSkipsOnlyStepsOfTheSameKindAndRefusesAnotherRunsHistory) {
  MementoHistory::init(dir);
  MementoHistory::append(lib::tester::TestMemento("in", "out", Json::array()), false);
  MementoHistory::append(StepMemento(1), true);
  {
    steps::StepGuard guard("corvane.commands.ostrelun");
    EXPECT_TRUE(guard.done("TestMemento"));
    EXPECT_TRUE(guard.done(std::vector<std::string>{"SnapshotRTMemento", "StepMemento"}));
    EXPECT_FALSE(guard.done("HsSpokeCreateMemento"));
    EXPECT_FALSE(guard.done("HsSpokeCreateMemento"));
    EXPECT_EQ(guard.position(), 4u);
  }
  // A run with tests now disabled would line its first step up with the
  // test's record: refused before anything changes.
  logs.clear();
  steps::StepGuard guard("corvane.commands.ostrelun");
  try {
    guard.done("SnapshotRTMemento");
    ADD_FAILURE() << "no refusal";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(logs.messages("corvane.commands.ostrelun"),
            (Lines{"  **Error** memento history does not match this run (position 0: expected "
                   "SnapshotRTMemento, found TestMemento)"}));
}

// A revert takes up only the first step that memento.json does not hold,
// and only when the records are the walk's first steps.
TEST_F(HandlerSteps, TakeUpLooksAtTheFirstStepNotHeldOnly) {
  struct Row {
    const char* name;
    std::vector<std::string> held;  // classes in memento.json
    std::vector<const char*> walk;  // "X" a step without look-up, "X?" one finding nothing, "X!" one finding its change
    std::vector<std::string> asked, taken;  // the look-ups made; the steps taken up
  };
  const std::vector<Row> rows = {
      {"next step found", {"A", "B"}, {"A", "B", "C!", "D!"}, {"C"}, {"C"}},
      {"next step not made", {"A"}, {"A", "B?", "C!"}, {"B"}, {}},
      {"next step has no look-up", {"A"}, {"A", "B", "C!"}, {}, {}},
      {"another run's records", {"A", "X"}, {"A", "B", "C!"}, {}, {}},
      {"every step held", {"A", "B"}, {"A", "B!"}, {}, {}},
      {"nothing held", {}, {"A!", "B!"}, {"A"}, {"A"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json records = Json::array();
    for (const std::string& cls : row.held) records.push_back({{"classname", cls}, {"attributes", {}}, {"CmdBegin", false}});
    std::ofstream(dir + "/memento.json") << records.dump();
    MementoHistory::init(dir);
    std::vector<std::string> asked;
    std::vector<steps::PlannedStep> walk;
    for (const std::string step : row.walk) {
      const std::string cls = step.substr(0, 1);
      std::function<std::unique_ptr<Memento>()> takeUp;
      if (step.size() > 1)
        takeUp = [&asked, cls, found = step[1] == '!']() -> std::unique_ptr<Memento> {
          asked.push_back(cls);
          return found ? std::make_unique<StepMemento>(cls) : nullptr;
        };
      walk.push_back({cls, cls == "C", takeUp});
    }
    const std::vector<steps::Unrecorded> taken = steps::takeUpNextStep(walk);
    EXPECT_EQ(asked, row.asked);
    std::vector<std::string> names;
    for (const steps::Unrecorded& t : taken) {
      names.push_back(t.memento->toDict()["step"].get<std::string>());
      EXPECT_EQ(t.begin, names.back() == "C") << "the step's own begin mark";
    }
    EXPECT_EQ(names, row.taken);
  }
}

// The guard's refusal is a stop that changed nothing (no upload follows) only
// while this process has written no history; after a write it is an ordinary
// stop.
TEST_F(HandlerSteps, GuardRefusalChangedNothingOnlyBeforeAnyHistoryWasWritten) {
  MementoHistory::init(dir);
  MementoHistory::append(StepMemento(1), true);
  for (const bool written : {false, true}) {
    SCOPED_TRACE(written ? "a history written" : "nothing written");
    resetProcessState();
    MementoHistory::init(dir);
    if (written) MementoHistory::save_history();
    steps::StepGuard guard("corvane.commands.ostrelun");
    try {
      guard.done("SnapshotRTMemento");
      ADD_FAILURE() << "no refusal";
    } catch (const steps::UnchangedStop& e) {
      EXPECT_FALSE(written);
      EXPECT_EQ(e.status, 1);
    } catch (const ProcessExit& e) {
      EXPECT_TRUE(written);
      EXPECT_EQ(e.status, 1);
    }
  }
}

// The failure path of the replacement loops undoes a group only once the
// history holds a record of it: a group whose first step failed has none,
// and the newest begin mark then belongs to the completed group before it.
TEST_F(HandlerSteps, GroupCountsAsStartedOnlyOnceItHoldsARecord) {
  MementoHistory::init(dir);
  MementoHistory::append(lib::tester::TestMemento("in", "out", Json::array()), false);
  MementoHistory::append(StepMemento(1), true);  // a completed group of one step
  steps::StepGuard guard("corvane.commands.ostrelun");
  EXPECT_FALSE(guard.groupStarted()) << "no group begun: the baseline test is not one";
  EXPECT_TRUE(guard.done("TestMemento"));
  guard.beginGroup();
  EXPECT_TRUE(guard.done("StepMemento"));
  EXPECT_TRUE(guard.groupStarted()) << "recorded by an earlier run";
  guard.beginGroup();
  EXPECT_FALSE(guard.done("StepMemento"));
  EXPECT_FALSE(guard.groupStarted()) << "its first step not recorded: the completed group stays";
  MementoHistory::append(StepMemento(2), true);
  EXPECT_TRUE(guard.groupStarted());
  guard.beginGroup();  // the step after the records (the resize)
  EXPECT_FALSE(guard.groupStarted());
}

TEST_F(HandlerSteps, TestModuleWritesItsFilesAndTakesTheVerdictFromTheInputFile) {
  const std::string in = path("test.config"), out = path("config.json");
  lib::tester::TestCmd cmd(in, out,
                           {{"nat-1", "nat-1", "1.1.1.1", "10.0.0.5", "subnet-1"}});
  auto memento = cmd.execute();
  EXPECT_EQ(Json::parse(slurp(out)),
            Json::array({{{"nat_gw_id", "nat-1"}, {"gw_name", "nat-1"}, {"gw_public_ip", "1.1.1.1"},
                          {"gw_private_ip", "10.0.0.5"}, {"gw_subnet_id", "subnet-1"}}}));
  // Stored and rebuilt by the memento history.
  MementoHistory::init(dir);
  MementoHistory::append(*memento, false);
  auto back = MementoHistory::pop();
  EXPECT_EQ(back->className(), "TestMemento");
  EXPECT_EQ(back->toDict(), memento->toDict());
  EXPECT_TRUE(back->restore().is_null());

  const Json spoke = {{"gw_name", "spoke-1"}, {"gw_public_ip", "1.1.1.1"}};
  struct Case {
    std::optional<std::string> input;
    bool passed;
  };
  const Case cases[] = {{std::nullopt, true},         {"{\"result\": false}", false},
                        {"{\"result\": true}", true},  {"{\"result\": 0}", true},
                        {"[false]", true},             {"not json", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.value_or("(no file)"));
    fs::remove(in);
    if (c.input) spit(in, *c.input);
    lib::tester::Test::generate_test_config(in, out, spoke);
    EXPECT_EQ(Json::parse(slurp(out)), spoke);
    EXPECT_EQ(lib::tester::Test::run_test(), c.passed);
  }
  // A dry run writes nothing.
  fs::remove(out);
  core::Globals::dry_run = true;
  lib::tester::Test::generate_test_configs(in, out, {spoke, spoke});
  lib::tester::TestCmd(in, out, {}).execute();
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace corvane::commands::test

namespace corvane::commands::test {
namespace {

// What a handler's guarded region leaves on each way out: the records undone
// (none, the current group, or the mode's own undo), the folder mirrored to
// S3, the lines logged and the status.
class GuardedRunner : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    s3_ = std::make_shared<fakes::MemS3Client>();
    Json config = configWith(Json::object());
    config["backup"]["backup_folder"] = dir;
    run_.loggerName = kLogger;
    run_.ca = std::make_shared<core::gorvinth>(config);
    run_.folder = run_.ca->backup_descriptor.getAbsolutePath();
    s3_->createBucket("bucket");
    run_.s3 = s3_;
    MementoHistory::init(run_.folder);
    // A completed group of an earlier run.
    MementoHistory::append(StepMemento(1), true);
    s3_->clearCalls();
    logs.clear();
  }
  // memento.json as the mirror holds it; no value when it holds none.
  Json mirrored() const {
    for (const std::string& key : s3_->keys("bucket"))
      if (key.ends_with("/memento.json")) return Json::parse(*s3_->get("bucket", key));
    return nullptr;
  }
  static Json steps(const Json& history) {
    Json out = Json::array();
    for (const Json& record : history) out.push_back(record["attributes"]["step"]);
    return out;
  }

  static constexpr const char* kLogger = "corvane.commands.ostrelun";
  steps::HandlerRun run_;
  std::shared_ptr<fakes::MemS3Client> s3_;
};

TEST_F(GuardedRunner, UndoesAsChosenUploadsWhereChosenAndEndsWithItsStatus) {
  enum class Body { Returns, Stops, StopsUnchanged, Fails, FailsBeforeItsFirstRecord };
  enum class Undo { Nothing, CurrentGroup, CurrentGroupThatFails, ModeOwn, ModeOwnQuiet };
  using steps::Uploads;
  struct Case {
    const char* name;
    Body body;
    Undo undo;
    Uploads uploads;
    std::optional<int> status;  // the ProcessExit status; none when guarded returns
    Json left;                  // the steps memento.json keeps
    bool uploaded;              // the mirror then holds the same; else nothing
    Json undone;                // the steps restored
    Lines lines;                // on the handler's logger
  };
  const std::string restoreFailure = "restore of step 3 failed";
  const Case cases[] = {
      {"body returns", Body::Returns, Undo::CurrentGroup, Uploads::kOnEnd, std::nullopt, Json::array({1, 2, 3}),
       true, Json::array(), {}},
      {"an execute's stop: nothing undone, nothing uploaded, the stop passes on", Body::Stops,
       Undo::CurrentGroup, Uploads::kOnEnd, 3, Json::array({1, 2, 3}), false, Json::array(), {}},
      {"a revert's stop: the mirror gets what is left", Body::Stops, Undo::Nothing, Uploads::kOnEveryExit, 3,
       Json::array({1, 2, 3}), true, Json::array(), {}},
      {"a stop before anything changed: no upload, not even in a revert", Body::StopsUnchanged,
       Undo::CurrentGroup, Uploads::kOnEveryExit, 1, Json::array({1}), false, Json::array(), {}},
      {"failure keeping every record", Body::Fails, Undo::Nothing, Uploads::kOnEnd, 1, Json::array({1, 2, 3}),
       true, Json::array(), {"  **Error** boom"}},
      {"failure undoing the current group", Body::Fails, Undo::CurrentGroup, Uploads::kOnEnd, 1,
       Json::array({1}), true, Json::array({3, 2}), {"  **Error** boom"}},
      {"failure before the group's first record keeps the completed group",
       Body::FailsBeforeItsFirstRecord, Undo::CurrentGroup, Uploads::kOnEnd, 1, Json::array({1}), true,
       Json::array(), {"  **Error** boom"}},
      {"failure whose undo fails: that record stays, the mirror is updated", Body::Fails,
       Undo::CurrentGroupThatFails, Uploads::kOnEnd, 1, Json::array({1, 2, 3}), true, Json::array(), {}},
      {"failure with the mode's own undo", Body::Fails, Undo::ModeOwn, Uploads::kOnEnd, 1, Json::array({1, 2}),
       true, Json::array({3}), {"  **Error** boom"}},
      {"failure whose own undo logs nothing", Body::Fails, Undo::ModeOwnQuiet, Uploads::kOnEnd, 1,
       Json::array({1, 2}), true, Json::array({3}), {}},
      {"no upload chosen: a run that returns leaves the mirror alone", Body::Returns, Undo::Nothing,
       Uploads::kNone, std::nullopt, Json::array({1, 2, 3}), false, Json::array(), {}},
      {"no upload chosen: nor does a failure", Body::Fails, Undo::Nothing, Uploads::kNone, 1,
       Json::array({1, 2, 3}), false, Json::array(), {"  **Error** boom"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    steps::StepGuard guard(kLogger);
    ASSERT_TRUE(guard.done("StepMemento"));
    guard.beginGroup();
    steps::Guard choice;
    if (c.undo == Undo::CurrentGroup || c.undo == Undo::CurrentGroupThatFails)
      choice = steps::undoing(steps::undoCurrentGroup(run_, guard));
    if (c.undo == Undo::ModeOwn || c.undo == Undo::ModeOwnQuiet)
      choice = steps::undoing([](const std::exception&) { MementoHistory::restore_last(); });
    if (c.undo == Undo::ModeOwnQuiet) choice.quiet = [](const std::exception&) { return true; };
    choice.uploads = c.uploads;
    ::testing::internal::CaptureStderr();
    std::optional<int> status;
    try {
      steps::guarded(run_, choice, [&] {
        if (c.body == Body::StopsUnchanged) throw steps::UnchangedStop{{1}};
        if (c.body != Body::FailsBeforeItsFirstRecord) {
          MementoHistory::append(StepMemento(2), true);
          MementoHistory::append(StepMemento(3, c.undo == Undo::CurrentGroupThatFails));
        }
        if (c.body == Body::Stops) throw ProcessExit{3};
        if (c.body != Body::Returns) throw Error("boom");
      });
    } catch (const ProcessExit& e) {
      status = e.status;
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(steps(MementoHistory::history()), c.left);
    if (c.uploaded) {
      EXPECT_EQ(steps(mirrored()), c.left) << "the mirror equals the local folder";
    } else {
      EXPECT_EQ(mirrored(), nullptr) << "nothing uploaded";
    }
    EXPECT_EQ(Json(StepMemento::restoreLog()), c.undone);
    const Lines lines = logs.messages(kLogger);
    // A failure's trace goes with its error line, and only then.
    EXPECT_EQ(err.find("Traceback: boom") != std::string::npos, !lines.empty() && lines[0] == "  **Error** boom")
        << err;
    if (c.undo == Undo::CurrentGroupThatFails) {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0], "  **Error** boom");
      EXPECT_TRUE(lines[1].starts_with("  **Error** ") && lines[1].find(restoreFailure) != std::string::npos)
          << lines[1];
    } else {
      EXPECT_EQ(lines, c.lines);
    }
  }
}

// A mode may say more than the failure's own text (peskarin's revert tells
// the operator to run it again); the trace carries the same text.
TEST_F(GuardedRunner, ExplainedFailureLogsTheExplanation) {
  steps::Guard guard;
  guard.explain = [](const std::exception& e) {
    return std::string("the revert was not finished: ") + e.what();
  };
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(steps::guarded(run_, guard, [] { throw Error("refused"); }), ProcessExit);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(logs.messages(kLogger), (Lines{"  **Error** the revert was not finished: refused"}));
  EXPECT_NE(err.find("Traceback: the revert was not finished: refused\n"), std::string::npos) << err;
  EXPECT_EQ(steps(mirrored()), Json::array({1}));
}

}  // namespace
}  // namespace corvane::commands::test
