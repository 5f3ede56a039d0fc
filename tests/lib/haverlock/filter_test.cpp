// Narrowing a multi-account configuration to the VPCs named by --vpcs.
#include <gtest/gtest.h>

#include "core/logging/logging_fixture.hpp"
#include "core/ravelund.hpp"
#include "lib/haverlock.hpp"

using namespace corvane;
using corvane::lib::Common;
using Json = nlohmann::ordered_json;

namespace {

// Account 111 (a number in the YAML) with two regions, account "222" (text)
// with one; vpc-shared lies in both accounts.
Json accounts() {
  // Each call builds a new document, because the filter narrows its argument in place. The
  // additional "gw_name" of vpc-a shows whether a kept record keeps its other keys.
  return Json::parse(R"({
    "id": "fennimar",
    "account_info": [
      {"account_id": 111, "role_name": "r1", "regions": [
        {"region": "us-east-1", "vpcs": [{"vpc_id": "vpc-a", "gw_name": "a"}, {"vpc_id": "vpc-shared"}]},
        {"region": "eu-west-1", "vpcs": [{"vpc_id": "vpc-b"}]}]},
      {"account_id": "222", "role_name": "r2", "regions": [
        {"region": "us-east-1", "vpcs": [{"vpc_id": "vpc-shared"}, {"vpc_id": "vpc-c"}]}]}]})");
}

// The kept vpc ids, region by region, as "account/region: ids".
std::vector<std::string> kept(const Json& config) {
  // A region left without VPCs still gives a line, such as "111/eu-west-1:", so the tests can tell
  // an emptied region from a removed one.
  std::vector<std::string> out;
  for (const auto& account : config["account_info"]) {
    for (const auto& region : account["regions"]) {
      // dump() keeps the JSON kind visible: the number 111 prints as 111, the text "222" prints
      // with its quotes. A filter that changed the kind of an account id would show here.
      std::string line = account["account_id"].dump() + "/" + region["region"].get<std::string>() + ":";
      for (const auto& vpc : region["vpcs"]) line += " " + vpc["vpc_id"].get<std::string>();
      out.push_back(line);
    }
  }
  return out;
}

// Logging is set up before each test because the error text in err_ and the run's status are part
// of what is checked.
class FilterVpcTest : public corvane::testing::FreshLoggingTest {
 protected:
  void SetUp() override {
    FreshLoggingTest::SetUp();
    Common::initLogLocation(Json{{"log_output_path", "run"}});
  }
};

TEST_F(FilterVpcTest, SelectsByBareIdOrQualifiedName) {
  struct Case {
    const char* name;
    std::vector<std::string> vpcs;
    std::vector<std::string> kept;
  };
  // Names may come in several options and in comma lists, and all of them form one selection. In
  // the third case vpc-c is named before 222:vpc-shared, yet vpc-shared comes first because the
  // configuration lists it first. The qualified form compares the account id as text, so "111:"
  // matches the number 111.
  const Case cases[] = {
      {"bare id in two accounts keeps both", {"vpc-shared"},
       {"111/us-east-1: vpc-shared", "111/eu-west-1:", "\"222\"/us-east-1: vpc-shared"}},
      {"qualified name with a numeric account id", {"111:vpc-shared"},
       {"111/us-east-1: vpc-shared", "111/eu-west-1:", "\"222\"/us-east-1:"}},
      {"several options and commas, order of the configuration kept", {"vpc-c,vpc-b", "222:vpc-shared"},
       {"111/us-east-1:", "111/eu-west-1: vpc-b", "\"222\"/us-east-1: vpc-shared vpc-c"}},
      {"named twice and by both forms stays once", {"vpc-a", "vpc-a,111:vpc-a"},
       {"111/us-east-1: vpc-a", "111/eu-west-1:", "\"222\"/us-east-1:"}},
  };
  for (const auto& c : cases) {
    Json config = accounts();
    Common::filterVpcInConfig(config, c.vpcs);
    EXPECT_EQ(kept(config), c.kept) << c.name;
  }
  // err_ is not cleared inside the loop, so this one check covers all the cases.
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(core::ravelund().getStatus(), 0);
}

TEST_F(FilterVpcTest, KeptRecordsAndOtherKeysAreUnchanged) {
  Json config = accounts();
  Common::filterVpcInConfig(config, {"vpc-a"});
  Json expected = accounts();
  // Index 1 is vpc-shared, which leaves vpc-a alone in its region. The other regions keep their
  // entry with an empty list.
  expected["account_info"][0]["regions"][0]["vpcs"].erase(1);
  expected["account_info"][0]["regions"][1]["vpcs"] = Json::array();
  expected["account_info"][1]["regions"][0]["vpcs"] = Json::array();
  // Comparing the dumped text of ordered_json also checks the order of the keys, which must
  // survive the filter.
  EXPECT_EQ(config.dump(), expected.dump());
}

TEST_F(FilterVpcTest, UnknownNamesStopTheRunWithStatusOneAfterNarrowing) {
  struct Case {
    const char* name;
    std::vector<std::string> vpcs;
    const char* missing;
  };
  // Names are split at commas and then matched exactly, with no trimming and no change of case.
  // The message lists just the names not found: in the fourth case vpc-a is found and left out,
  // while vpc-x appears twice as it was given twice. A name holding a single quote is shown in
  // double quotes.
  const Case cases[] = {
      {"blank after the comma is kept", {"vpc-a, vpc-b"}, "[' vpc-b']"},
      {"trailing comma gives an empty name", {"vpc-a,"}, "['']"},
      {"qualified name in the wrong account", {"222:vpc-a"}, "['222:vpc-a']"},
      {"repeats kept, in the order given", {"vpc-x,vpc-a", "vpc-x", "vpc-y"}, "['vpc-x', 'vpc-x', 'vpc-y']"},
      {"case matters", {"VPC-A"}, "['VPC-A']"},
      {"quote in a name", {"it's"}, "[\"it's\"]"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that the comparison below sees one message and would notice a
    // second.
    err_.str("");
    Json config = accounts();
    try {
      Common::filterVpcInConfig(config, c.vpcs);
      ADD_FAILURE() << c.name << ": no stop";
    } catch (const ProcessExit& e) {
      EXPECT_EQ(e.status, 1) << c.name;
    }
    EXPECT_EQ(err_.str(), std::string("**Error** Cannot find the following VPC(s) in YAML: ") + c.missing + "\n")
        << c.name;
  }
  // The regions were narrowed before the stop.
  Json config = accounts();
  // One name exists and one does not. The caller's object keeps the narrowing although the call
  // ends in an exception.
  EXPECT_THROW(Common::filterVpcInConfig(config, {"vpc-b,nope"}), ProcessExit);
  EXPECT_EQ(kept(config), (std::vector<std::string>{"111/us-east-1:", "111/eu-west-1: vpc-b", "\"222\"/us-east-1:"}));
  EXPECT_EQ(core::ravelund().getStatus(), 40);  // though the stop's own status 1 is what ends the run
}

TEST_F(FilterVpcTest, MalformedConfigurationIsRefused) {
  // A named object is needed, since the filter takes the configuration by reference to change it.
  Json noAccounts = Json{{"id", "fennimar"}};
  EXPECT_THROW(Common::filterVpcInConfig(noAccounts, {"vpc-a"}), KeyError);
  Json noVpcId = Json::parse(R"({"account_info": [{"account_id": 1, "regions": [{"vpcs": [{"x": 1}]}]}]})");
  EXPECT_THROW(Common::filterVpcInConfig(noVpcId, {"vpc-a"}), KeyError);
  // A null "vpcs" is an error of kind and is not taken for an empty list.
  Json vpcsNotAList = Json::parse(R"({"account_info": [{"account_id": 1, "regions": [{"vpcs": null}]}]})");
  EXPECT_THROW(Common::filterVpcInConfig(vpcsNotAList, {"vpc-a"}), TypeError);
}

}  // namespace
