// Building the per-VPC configuration of one VPC of a multi-account
// configuration.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/config/expect_raises.hpp"
#include "core/fralvinet.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::core {
namespace {

using text::dumpJson;

// Parses a fresh document on each call, so a test may alter its own copy and compare it with a
// second call. The two accounts differ in kind: the first has its id as text, a name, and one
// region with two VPCs; the second has the number 4321 as id, a null name and an empty first
// region, which leaves positions 1, 1, 0 as its one VPC.
Record accountsConfig() {
  return Record::parse(R"({
    "id": "fennimar",
    "terraform": {"terraform_output": "/srv/out", "tf_cloud": null, "module_name": "m",
                  "terraform_version": "1.5", "tessaro_provider": "p", "aws_provider": "a"},
    "tessaro": {"controller_ip": "10.1.2.3", "tf_controller_access": {"username": "admin"},
                "ctrl_role_app": "ctrl-app", "ctrl_role_ec2": "ctrl-ec2",
                "gateway_role_app": "gw-app", "gateway_role_ec2": "gw-ec2"},
    "aws": {"s3": {"name": "backup-bucket", "role_name": "s3-role",
                   "account": "012345678901", "region": "us-east-1"}},
    "config": {"natgw_backup_dir": "natgw", "import_resources": false},
    "account_info": [
      {"account_id": "012345678901", "role_name": "role-a", "account_name": "acct-a",
       "spoke_gw_size": "t3.small",
       "regions": [{"region": "us-east-1",
                    "vpcs": [{"vpc_id": "vpc-a1", "spoke_gw_size": null, "spoke_gw_name": "spoke-a1"},
                             {"vpc_id": "vpc-a2", "spoke_gw_size": "c5.large", "spoke_gw_name": "spoke-a2"}]}]},
      {"account_id": 4321, "role_name": "role-b", "account_name": null,
       "regions": [{"region": "eu-west-1", "vpcs": []},
                   {"region": "eu-central-1",
                    "vpcs": [{"vpc_id": "vpc-b2", "spoke_gw_size": "c5.xlarge", "spoke_gw_name": "spoke-b2"}]}]}
    ]})");
}

TEST(Fralvinet, BuildsFirstVpcRecordKeyByKey) {
  const Record doc = accountsConfig();
  fralvinet builder(doc);
  // Comparing the dumped text pins key order and value kinds as well as values. The VPC's own null
  // spoke_gw_size stays null although the account holds "t3.small". terraform_output feeds both
  // log_output_path and backup_folder, and workflow_account comes from aws.s3, not from the
  // account of the VPC.
  EXPECT_EQ(dumpJson(builder.getConfig(), 2), R"({
  "id": "garbisk",
  "hs_mode": 2,
  "log_output_path": "/srv/out",
  "vpc": {
    "vpc_id": "vpc-a1",
    "aws_account_id": "012345678901",
    "role_name": "role-a",
    "spoke_gw_size": null,
    "spoke_gw_name": "spoke-a1",
    "region": "us-east-1",
    "tag_route_table": {
      "key": "Tessaro-Created-Resource",
      "value": "Do-Not-Delete-Tessaro-Created-Resource"
    }
  },
  "controller": {
    "controller_ip": "10.1.2.3",
    "controller_user": "admin",
    "controller_password_env": "CONTROLLER_PASSWORD",
    "aws_account_name": "acct-a",
    "ctrl_role_app": "ctrl-app",
    "ctrl_role_ec2": "ctrl-ec2",
    "gateway_role_app": "gw-app",
    "gateway_role_ec2": "gw-ec2"
  },
  "backup": {
    "backup_folder": "/srv/out",
    "s3_bucket": "backup-bucket",
    "natgw_backup_dir": "natgw"
  },
  "test": {
    "input_test_config": "test.config",
    "output_test_config": "config.json",
    "enable_test": false
  },
  "workflow_account": {
    "role_name": "s3-role",
    "aws_account_id": "012345678901",
    "region": "us-east-1"
  }
})");
  EXPECT_EQ(doc, accountsConfig()) << "the document is never changed";
  // Leaving the positions out means 0, 0, 0: the first VPC of the first region of the first
  // account.
  EXPECT_EQ(ConfigAdaptorMultipleVpcMigration(doc, 0, 0, 0).getConfig(), builder.getConfig());
}

TEST(Fralvinet, PositionsPickAccountRegionAndVpc) {
  // Positions are account, region, VPC, counted from 0: account 1 is 4321, its region 1 is
  // eu-central-1, and VPC 0 there is vpc-b2.
  ConfigAdaptorMultipleVpcMigration b(accountsConfig(), 1, 1, 0);
  // c refers to the record inside b, so b has to be a named object that outlives c.
  const Record& c = b.getConfig();
  EXPECT_EQ(c["vpc"]["vpc_id"], "vpc-b2");
  EXPECT_EQ(c["vpc"]["region"], "eu-central-1");
  EXPECT_EQ(c["vpc"]["spoke_gw_size"], "c5.xlarge");
  // The JSON library treats 4321 and 4321.0 as equal, so the kind needs a check of its own beside
  // the value.
  EXPECT_TRUE(c["vpc"]["aws_account_id"].is_number_integer()) << "a number stays a number";
  EXPECT_EQ(c["vpc"]["aws_account_id"], 4321);
  // The null passes through here; gorvinth later turns it into "aws-4321" in its flat setting.
  EXPECT_TRUE(c["controller"]["aws_account_name"].is_null()) << "no default at this stage";
  EXPECT_EQ(
      ConfigAdaptorMultipleVpcMigration(accountsConfig(), 0, 0, 1).getConfig()["vpc"]["vpc_id"],
      "vpc-a2");
}

TEST(Fralvinet, ValuesTakenAsTheDocumentHoldsThem) {
  Record doc = accountsConfig();
  // A number is accepted for this setting and becomes its digits, so both paths below read "2024"
  // as text.
  doc["terraform"]["terraform_output"] = 2024;
  // The key has to be present but may be null: null is passed on, while erasing the key raises a
  // KeyError, as the refusal cases show.
  doc["aws"]["s3"]["account"] = nullptr;
  doc["aws"]["s3"]["region"] = nullptr;
  doc["id"] = "fennimar";
  // Takes a copy, because the builder is a temporary that is gone after this statement.
  const Record c = fralvinet(doc).getConfig();
  EXPECT_EQ(c["log_output_path"], "2024");
  EXPECT_EQ(c["backup"]["backup_folder"], "2024");
  EXPECT_EQ(dumpJson(c["workflow_account"]),
            R"({"role_name": "s3-role", "aws_account_id": null, "region": null})");
}

TEST(Fralvinet, GetConfigHandsOutTheSameRecord) {
  fralvinet b(accountsConfig());
  // getConfig returns a reference to the builder's own record, so this write is seen by each later
  // caller. Code that wants an independent record must copy it.
  b.getConfig()["hs_mode"] = 1;
  EXPECT_EQ(b.getConfig()["hs_mode"], 1);
}

TEST(Fralvinet, RefusesIncompleteDocuments) {
  struct Case {
    const char* name;
    // Applied to a fresh accountsConfig() before the check runs.
    std::function<void(Record&)> change;
    // Builds from the changed document and states the outcome, since cases differ in positions and
    // error kind.
    std::function<void(const Record&)> check;
  };
  // The braces matter: with parentheses, fralvinet(d); would be read as the declaration of a
  // variable d, not as building a temporary from the document.
  auto first = [](const Record& d) { fralvinet{d}; };
  const Case cases[] = {
      {"id outside the multi-account ids", [](Record& d) { d["id"] = "garbisk"; },
       [](const Record& d) {
         // The refused id is the very one the builder writes into its result, so a built record
         // cannot be fed back in as input.
         expectRaises<Error>([&] { fralvinet{d}; },
                             "Invalid config garbisk, expecting ['fennimar']!");
       }},
      {"numeric id shown as digits", [](Record& d) { d["id"] = 7; },
       [](const Record& d) {
         // A number as id gives the same error as an unknown text, with its digits in the message,
         // and not a TypeError.
         expectRaises<Error>([&] { fralvinet{d}; }, "Invalid config 7, expecting ['fennimar']!");
       }},
      {"first account without regions",
       [](Record& d) { d["account_info"][0]["regions"] = Record::array(); },
       [&](const Record& d) {
         // Only the chosen path is read. Position 0, 0, 0 meets the emptied region list, while 1,
         // 1, 0 on the same document still builds.
         expectRaises<IndexError>([&] { first(d); }, "list index out of range");
         EXPECT_NO_THROW(ConfigAdaptorMultipleVpcMigration(d, 1, 1, 0));
       }},
      {"account without account_name",
       [](Record& d) { d["account_info"][0].erase("account_name"); },
       [&](const Record& d) { expectRaises<KeyError>([&] { first(d); }, "'account_name'"); }},
      {"s3 without account", [](Record& d) { d["aws"]["s3"].erase("account"); },
       [&](const Record& d) { expectRaises<KeyError>([&] { first(d); }, "'account'"); }},
      {"position past the end", [](Record&) {},
       [](const Record& d) {
         // Region 0 of account 1 has an empty vpcs list, so even VPC position 0 is past its end.
         expectRaises<IndexError>([&] { ConfigAdaptorMultipleVpcMigration(d, 1, 0, 0); },
                                  "list index out of range");
       }},
      {"a section of the wrong kind", [](Record& d) { d["tessaro"] = "10.1.2.3"; },
       [&](const Record& d) {
         // A section that is present but is no mapping is a TypeError, unlike an absent key, which
         // is a KeyError.
         expectRaises<TypeError>([&] { first(d); },
                                 "cannot look up 'controller_ip' in text: a mapping is needed");
       }},
      {"missing id", [](Record& d) { d.erase("id"); },
       [&](const Record& d) { expectRaises<KeyError>([&] { first(d); }, "'id'"); }},
      // The logs and backups would go to the filesystem root.
      {"empty terraform output", [](Record& d) { d["terraform"]["terraform_output"] = ""; },
       [&](const Record& d) {
         // Empty text is of the right kind but has a bad value, hence ValueError; null and a list,
         // in the next two cases, are the wrong kind, hence TypeError.
         expectRaises<ValueError>([&] { first(d); }, "setting 'terraform_output' is empty: text is needed");
       }},
      {"terraform output of no value", [](Record& d) { d["terraform"]["terraform_output"] = nullptr; },
       [&](const Record& d) {
         expectRaises<TypeError>([&] { first(d); },
                                 "setting 'terraform_output' holds no value: text or a number is needed");
       }},
      {"terraform output as a list", [](Record& d) { d["terraform"]["terraform_output"] = Record::array({"x"}); },
       [&](const Record& d) {
         expectRaises<TypeError>([&] { first(d); },
                                 "setting 'terraform_output' holds a list: text or a number is needed");
       }},
  };
  for (const auto& c : cases) {
    // Failures are reported from inside the shared expectRaises, so the trace is what tells which
    // case failed.
    SCOPED_TRACE(c.name);
    Record doc = accountsConfig();
    c.change(doc);
    // Taken after the change, so the comparison below shows whether building altered its argument,
    // also when the constructor throws halfway.
    const Record before = doc;
    c.check(doc);
    EXPECT_EQ(doc, before);
  }
}

}  // namespace
}  // namespace corvane::core
