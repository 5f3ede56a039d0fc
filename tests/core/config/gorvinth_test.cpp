// The per-VPC settings made from a per-VPC configuration.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/config/expect_raises.hpp"
#include "core/fralvinet.hpp"
#include "core/gorvinth.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::core {
namespace {

// Parses a fresh per-VPC configuration on each call. role_name and region stand in both vpc and
// workflow_account with different values, so a merge that wrongly took in workflow_account would
// show. The account id is a number, which the backup path has to turn into text.
Record vpcConfig() {
  return Record::parse(R"({
    "id": "ostrelun", "hs_mode": 2, "log_output_path": "/srv/out", "spoke_gw_tag": null,
    "vpc": {"vpc_id": "vpc-0a1b2c3d", "aws_account_id": 4321, "role_name": "role",
            "spoke_gw_size": null, "spoke_gw_name": "spoke", "region": "us-east-1",
            "tag_route_table": {"key": "k", "value": "v"}},
    "controller": {"controller_ip": "10.1.2.3", "controller_user": "admin",
                   "controller_password_env": "CONTROLLER_PASSWORD", "aws_account_name": "acct"},
    "backup": {"backup_folder": "/srv/out", "s3_bucket": "bucket", "natgw_backup_dir": "backups"},
    "test": {"input_test_config": "test.config", "output_test_config": "config.json",
             "enable_test": false},
    "workflow_account": {"region": "eu-west-1", "role_name": "wf-role"}
  })");
}

TEST(Gorvinth, FlattensSectionsAndPlacesTheBackupFolder) {
  const gorvinth ca(vpcConfig());
  // The sections stay in place as nested records, and their keys are then appended at the top
  // level in the order vpc, controller, backup, test. Comparing dumps pins that order too. The
  // keys of workflow_account are not appended.
  EXPECT_EQ(text::dumpJson(ca.settings()), text::dumpJson(Record::parse(R"({
    "id": "ostrelun", "hs_mode": 2, "log_output_path": "/srv/out", "spoke_gw_tag": null,
    "vpc": {"vpc_id": "vpc-0a1b2c3d", "aws_account_id": 4321, "role_name": "role",
            "spoke_gw_size": null, "spoke_gw_name": "spoke", "region": "us-east-1",
            "tag_route_table": {"key": "k", "value": "v"}},
    "controller": {"controller_ip": "10.1.2.3", "controller_user": "admin",
                   "controller_password_env": "CONTROLLER_PASSWORD", "aws_account_name": "acct"},
    "backup": {"backup_folder": "/srv/out", "s3_bucket": "bucket", "natgw_backup_dir": "backups"},
    "test": {"input_test_config": "test.config", "output_test_config": "config.json",
             "enable_test": false},
    "workflow_account": {"region": "eu-west-1", "role_name": "wf-role"},
    "vpc_id": "vpc-0a1b2c3d", "aws_account_id": 4321, "role_name": "role",
    "spoke_gw_size": null, "spoke_gw_name": "spoke", "region": "us-east-1",
    "tag_route_table": {"key": "k", "value": "v"},
    "controller_ip": "10.1.2.3", "controller_user": "admin",
    "controller_password_env": "CONTROLLER_PASSWORD", "aws_account_name": "acct",
    "backup_folder": "/srv/out", "s3_bucket": "bucket", "natgw_backup_dir": "backups",
    "input_test_config": "test.config", "output_test_config": "config.json", "enable_test": false
  })")));
  EXPECT_EQ(ca.backup_descriptor.getBasePath(), "/srv/out");
  // The relative path is natgw_backup_dir, account id and VPC id joined by slashes: "backups",
  // 4321 and "vpc-0a1b2c3d". The absolute path puts backup_folder and one more slash in front.
  EXPECT_EQ(ca.backup_descriptor.getRelativePath(), "backups/4321/vpc-0a1b2c3d");
  EXPECT_EQ(ca.backup_descriptor.getAbsolutePath(), "/srv/out/backups/4321/vpc-0a1b2c3d");
  EXPECT_EQ(ca.backup_descriptor.getBucketName(), "bucket");
  // The descriptor is found by name through has(), yet it is not part of settings(), as the dump
  // above shows.
  EXPECT_TRUE(ca.has("backup_descriptor"));
  // Both sections have a region, us-east-1 in vpc and eu-west-1 in workflow_account. The second is
  // reached only through its nested section.
  EXPECT_EQ(ca["region"], "us-east-1") << "workflow_account never replaces the VPC's keys";
  EXPECT_FALSE(ca.has("nothing"));
  // Reading an unknown setting raises an error instead of giving null, so optional settings must
  // be probed with has() first.
  expectRaises<KeyError>([&] { ca["nothing"]; }, "'nothing'");
}

// The cases follow one order of precedence: top level, vpc, controller, backup, test. A later
// value replaces an earlier one unless the later one is null. The account name default applies
// only when the merged value is null: empty text is kept.
TEST(Gorvinth, MergeRules) {
  struct Case {
    const char* name;
    std::function<void(Record&)> change;
    const char* setting;
    // A Record, so that one field can expect text, a number, null or a whole mapping.
    Record expected;
  };
  const Case cases[] = {
      {"a later section wins over the top level", [](Record& c) { c["region"] = "top"; }, "region",
       "us-east-1"},
      {"no value never replaces a value",
       [](Record& c) {
         // The merge meets "top-bucket" at the top level first; the null in backup comes later and
         // leaves it standing. Without this line the same null would be the setting, as the next
         // case shows.
         c["s3_bucket"] = "top-bucket";
         c["backup"]["s3_bucket"] = nullptr;
       },
       "s3_bucket", "top-bucket"},
      {"a key first met with no value keeps it",
       [](Record& c) { c["backup"]["s3_bucket"] = nullptr; }, "s3_bucket", nullptr},
      {"backup wins over vpc", [](Record& c) { c["backup"]["role_name"] = "backup-role"; },
       "role_name", "backup-role"},
      {"test wins over every other section",
       [](Record& c) { c["test"]["controller_ip"] = "10.9.9.9"; }, "controller_ip", "10.9.9.9"},
      {"a nested record is replaced whole",
       [](Record& c) {
         // The JSON library reads a brace list of pairs that start with text as a mapping, here
         // {"extra": 1}. The mapping in vpc then takes its place, and "extra" is gone because
         // nested keys are not merged one by one.
         c["tag_route_table"] = {{"extra", 1}};
       },
       "tag_route_table", Record{{"key", "k"}, {"value", "v"}}},
      {"no value gets the default account name",
       [](Record& c) { c["controller"]["aws_account_name"] = nullptr; }, "aws_account_name",
       "aws-4321"},
      {"empty account name stays empty",
       [](Record& c) { c["controller"]["aws_account_name"] = ""; }, "aws_account_name", ""},
      {"keys of any name become settings", [](Record& c) { c["vpc"]["extra_key"] = 5; },
       "extra_key", 5},
  };
  for (const auto& c : cases) {
    Record config = vpcConfig();
    c.change(config);
    // A new adapter for each case, read within one statement, so no reference into the temporary
    // is kept.
    EXPECT_EQ(gorvinth(config)[c.setting], c.expected) << c.name;
  }
}

TEST(Gorvinth, DefaultAccountNameReachesTheFlatSettingOnly) {
  // Holds just the keys the two steps need. Keys such as import_resources, tf_cloud or module_name
  // can be absent without an error.
  Record accounts = Record::parse(R"({
    "id": "fennimar",
    "terraform": {"terraform_output": "/srv/out"},
    "tessaro": {"controller_ip": "10.1.2.3", "tf_controller_access": {"username": "admin"},
                "ctrl_role_app": "a", "ctrl_role_ec2": "b", "gateway_role_app": "c",
                "gateway_role_ec2": "d"},
    "aws": {"s3": {"name": "bucket", "role_name": "r", "account": null, "region": null}},
    "config": {"natgw_backup_dir": "natgw"},
    "account_info": [{"account_id": 4321, "role_name": "r", "account_name": null,
                      "regions": [{"region": "eu-west-1",
                                   "vpcs": [{"vpc_id": "vpc-1", "spoke_gw_size": null,
                                             "spoke_gw_name": "s"}]}]}]})");
  // Runs both steps in a row: fralvinet takes the multi-account id "fennimar" and writes
  // "garbisk", which is among the ids gorvinth accepts. The builder is a temporary, so the adapter
  // must hold copies and not references into it.
  const gorvinth ca(fralvinet(accounts).getConfig());
  // The default is "aws-" followed by the account id, here the number 4321.
  EXPECT_EQ(ca["aws_account_name"], "aws-4321");
  // The nested section still holds null. Code that needs the name with its default has to read the
  // flat setting.
  EXPECT_TRUE(ca["controller"]["aws_account_name"].is_null());
  EXPECT_EQ(ca["id"], "garbisk");
  EXPECT_EQ(ca.backup_descriptor.getAbsolutePath(), "/srv/out/natgw/4321/vpc-1");
}

TEST(Gorvinth, SettingsAreCopiesOfTheConfiguration) {
  Record config = vpcConfig();
  const gorvinth ca(config);
  const gorvinth again(config);
  // Changes the nested section and, on the next line, adds a top-level vpc_id. An adapter that
  // still referred to the caller's record would show one of the two below.
  config["vpc"]["vpc_id"] = "vpc-changed";
  config["vpc_id"] = "vpc-changed";
  EXPECT_EQ(ca["vpc_id"], "vpc-0a1b2c3d");
  EXPECT_EQ(ca["vpc"]["vpc_id"], "vpc-0a1b2c3d");
  // Two adapters made from the same configuration give equal backup places, so nothing in the path
  // depends on the single construction.
  EXPECT_EQ(ca.backup_descriptor.getAbsolutePath(), again.backup_descriptor.getAbsolutePath());
  EXPECT_EQ(ca.backup_descriptor.getBucketName(), again.backup_descriptor.getBucketName());
}

TEST(Gorvinth, RefusesConfigurationsItCannotAdapt) {
  // The ids appear in the message in this exact order, so reordering the list of mode ids breaks
  // the expected text.
  const std::string modeIds =
      "['brisolde', 'ostrelun', 'trulbeck', 'wendlish', 'drommick', 'garbisk', 'peskarin', "
      "'gateway_size_table']";
  struct Case {
    const char* name;
    std::function<void(Record&)> change;
    std::function<void(const Record&)> check;
  };
  // Returns a closure that outlives the call. This works because c is itself a reference to the
  // caller's record; if c were taken by value, the closure would refer to a copy that is already
  // gone. The braces make gorvinth{c} a temporary and not a declaration of c.
  auto build = [](const Record& c) { return [&c] { gorvinth{c}; }; };
  const Case cases[] = {
      {"id outside the per-VPC ids, before any section is read",
       [](Record& c) {
         // The configuration gets two faults, a wrong id and a missing section. The expected
         // message is about the id, which proves that the id is checked first.
         c["id"] = "fennimar";
         c.erase("test");
       },
       [&](const Record& c) {
         expectRaises<Error>(build(c), "Invalid config fennimar, expecting " + modeIds + "!");
       }},
      {"no id", [](Record& c) { c.erase("id"); },
       [&](const Record& c) { expectRaises<KeyError>(build(c), "'id'"); }},
      {"no test section", [](Record& c) { c.erase("test"); },
       [&](const Record& c) { expectRaises<KeyError>(build(c), "the configuration has no section 'test'"); }},
      {"a section key in capitals",
       [](Record& c) {
         // Section names are matched by exact case, so "VPC" does not stand in for "vpc".
         c["VPC"] = c["vpc"];
         c.erase("vpc");
       },
       [&](const Record& c) { expectRaises<KeyError>(build(c), "the configuration has no section 'vpc'"); }},
      {"an empty test section", [](Record& c) { c["test"] = nullptr; },
       [&](const Record& c) {
         // A section that is present but null is a TypeError, while an absent one is a KeyError. A
         // null section is not taken as an empty mapping.
         expectRaises<TypeError>(build(c),
                                 "configuration section 'test' must be a mapping, not no value");
       }},
      {"a configuration that is no mapping", [](Record& c) { c = Record::array({1}); },
       [&](const Record& c) {
         // The lookup of "id" is the first access, so this is where a list in place of a mapping
         // is noticed.
         expectRaises<TypeError>(build(c), "cannot look up 'id' in a list: a mapping is needed");
       }},
      {"no backup folder", [](Record& c) { c["backup"].erase("backup_folder"); },
       [&](const Record& c) { expectRaises<KeyError>(build(c), "'backup_folder'"); }},
      {"no account id in vpc", [](Record& c) { c["vpc"].erase("aws_account_id"); },
       [&](const Record& c) { expectRaises<KeyError>(build(c), "'aws_account_id'"); }},
      {"no account name anywhere", [](Record& c) { c["controller"].erase("aws_account_name"); },
       [&](const Record& c) { expectRaises<KeyError>(build(c), "'aws_account_name'"); }},
      {"backup folder of no value", [](Record& c) { c["backup"]["backup_folder"] = nullptr; },
       [&](const Record& c) {
         // The same setting fails in three ways: KeyError when absent, TypeError when null,
         // ValueError when empty.
         expectRaises<TypeError>(build(c), "setting 'backup_folder' holds no value: text is needed");
       }},
      // The backup paths come from the settings: each must stay below the
      // base folder, which must not be the filesystem root.
      {"an empty backup folder", [](Record& c) { c["backup"]["backup_folder"] = ""; },
       [&](const Record& c) {
         expectRaises<ValueError>(build(c), "setting 'backup_folder' is empty: text is needed");
       }},
      {"a backup dir leading out of the backup folder",
       [](Record& c) { c["backup"]["natgw_backup_dir"] = "../../x"; },
       [&](const Record& c) {
         // Joined to the base, this would be "/srv/out/../../x", which is "/x" and so outside the
         // backup folder.
         expectRaises<ValueError>(build(c),
                                  "setting 'natgw_backup_dir' is '../../x': a relative path inside "
                                  "backup_folder (without '..') is needed");
       }},
      {"a backup dir with '..' inside", [](Record& c) { c["backup"]["natgw_backup_dir"] = "a/../../b"; },
       [&](const Record& c) {
         // It starts inside the folder but resolves to "../b", so a look at the first part alone
         // would not be enough.
         expectRaises<ValueError>(build(c),
                                  "setting 'natgw_backup_dir' is 'a/../../b': a relative path inside "
                                  "backup_folder (without '..') is needed");
       }},
      {"an absolute backup dir", [](Record& c) { c["backup"]["natgw_backup_dir"] = "/etc"; },
       [&](const Record& c) {
         // Refused, although plain joining would put it below the base as "/srv/out//etc".
         expectRaises<ValueError>(build(c),
                                  "setting 'natgw_backup_dir' is '/etc': a relative path inside "
                                  "backup_folder (without '..') is needed");
       }},
      // A whole number is the folder of its decimal digits.
      {"a backup dir that is a whole number", [](Record& c) { c["backup"]["natgw_backup_dir"] = 2024; },
       [&](const Record& c) {
         // The one case here that succeeds: 2024 becomes the folder "2024", just as the account id
         // 4321 becomes "4321".
         EXPECT_EQ(gorvinth(c).backup_descriptor.getRelativePath(), "2024/4321/vpc-0a1b2c3d");
       }},
      {"a backup dir with a fraction", [](Record& c) { c["backup"]["natgw_backup_dir"] = 7.5; },
       [&](const Record& c) {
         // Only whole numbers are turned into folder names; 7.5 is refused by its kind.
         expectRaises<TypeError>(build(c), "setting 'natgw_backup_dir' holds a number: text is needed");
       }},
      {"an empty backup dir", [](Record& c) { c["backup"]["natgw_backup_dir"] = ""; },
       [&](const Record& c) {
         expectRaises<ValueError>(build(c), "setting 'natgw_backup_dir' is empty: text is needed");
       }},
      {"a vpc id naming more than one folder", [](Record& c) { c["vpc"]["vpc_id"] = "../vpc-1"; },
       [&](const Record& c) {
         // In the path this would give "backups/4321/../vpc-1", which is "backups/vpc-1": still
         // below the base, but out of its account's folder. The id must therefore be one folder
         // name and not just a path inside the base.
         expectRaises<ValueError>(build(c), "setting 'vpc_id' is '../vpc-1': one folder name is needed");
       }},
      {"a bucket that is a number", [](Record& c) { c["backup"]["s3_bucket"] = 5; },
       [&](const Record& c) {
         // Unlike the backup dir, the bucket name is not made from a number, not even a whole one.
         expectRaises<TypeError>(build(c), "setting 's3_bucket' holds a number: text is needed");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record config = vpcConfig();
    c.change(config);
    // Taken after the change, so the last check shows that the configuration is left alone both by
    // refused builds and by the one that succeeds.
    const Record before = config;
    c.check(config);
    EXPECT_EQ(config, before);
  }
}

TEST(Gorvinth, MergeContextTakesMappingsOnly) {
  // The second mapping wins: a goes from 1 to 3. Null does not replace the 2 of b, but c, met for
  // the first time, is kept as null. Existing keys hold their place, so the result is in the order
  // a, b, c although the second mapping lists a last.
  const Record merged = gorvinth::_mergeContext(Record{{"a", 1}, {"b", 2}},
                                                Record{{"b", nullptr}, {"c", nullptr}, {"a", 3}});
  EXPECT_EQ(text::dumpJson(merged), R"({"a": 3, "b": 2, "c": null})");
  // A default Record is null and not an empty mapping, which is what Record::object() makes, so
  // the second argument is the one refused.
  expectRaises<TypeError>([] { gorvinth::_mergeContext(Record::object(), Record()); },
                          "only mappings can be merged, not no value");
}

}  // namespace
}  // namespace corvane::core
