// Whole runs of every configuration-driven mode with one setting mistyped:
// each run stops with status 1 and a line naming the setting before it
// changes anything in AWS, the controller, the backup folder or S3. And a
// command 0 without NAT gateways, as ostrelun and trulbeck record it and
// read it back.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <sstream>

#include "scenarios/config_modes/config_modes_support.hpp"

namespace corvane::scenarios {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// One mistyped configuration: the mode, what is changed, the key the
// refusal must name, and the extra arguments (--revert). A row with a line
// expects that exact line in place of the key ("<yaml>" standing for the configuration's path,
// "<last>" for its last line's number) and no request at the controller at
// all; `appendYaml` is added to the written file as it stands (a key the
// record cannot hold twice).
struct BadSetting {
  const char* mode;
  const char* name;
  std::function<void(Json&)> edit;
  const char* key;
  std::vector<std::string> extra = {};
  std::string line = "";
  std::string appendYaml = "";
};

// Edits of one setting in its section ("" for the top level).
std::function<void(Json&)> put(const char* section, const char* key, Json value) {
  return [=](Json& c) { (*section ? c[section] : c)[key] = value; };
}
std::function<void(Json&)> drop(const char* section, const char* key) {
  return [=](Json& c) { (*section ? c[section] : c).erase(key); };
}
std::function<void(Json&)> withTests(const char* key, Json value) {
  return [=](Json& c) {
    c["test"]["enable_test"] = true;
    c["test"][key] = value;
  };
}

// The files of the VPC folder other than the per-VPC log, which the run
// opens before its settings are read.
std::vector<std::string> storedFiles(const std::map<std::string, std::string>& files) {
  std::vector<std::string> out;
  for (const auto& [rel, bytes] : files)
    if (rel.size() < 4 || rel.substr(rel.size() - 4) != ".log") out.push_back(rel);
  return out;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class SettingsChecks : public ConfigModeScenario {
 protected:
  // Runs the configuration at `yaml` with the row's extra arguments: status
  // 1, a line naming the row's key, and no changing request at moto or the
  // stand-in, no stored file and no S3 object.
  void expectRefusedBeforeAnyChange(const ConfigVpc& v, const BadSetting& row, const std::string& yaml) {
    std::string line = row.line;
    if (!row.appendYaml.empty()) {
      std::ofstream(yaml, std::ios::app) << row.appendYaml;
      const std::string text = readText(yaml);
      replaceAll(line, "<last>", std::to_string(std::count(text.begin(), text.end(), '\n')));
    }
    replaceAll(line, "<yaml>", yaml);
    const std::size_t mark = motoMark();
    const RunResult run = runConfig(yaml, row.extra);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    if (line.empty()) {
      EXPECT_THAT(run.out + run.err, HasSubstr("'" + std::string(row.key) + "'"));
    } else {
      EXPECT_THAT(textLines(run.out + run.err), ::testing::Contains(line)) << run.out << run.err;
      EXPECT_EQ(actions(), std::vector<std::string>{}) << "a request reached the controller";
    }
    EXPECT_EQ(changingMotoActionsSince(mark), std::vector<std::string>{});
    EXPECT_EQ(changingStandinActions(), std::vector<std::string>{});
    EXPECT_EQ(storedFiles(folderFiles(v)), std::vector<std::string>{});
    EXPECT_TRUE(s3Objects().empty());
  }
};

TEST_F(SettingsChecks, EveryModeRefusesAMistypedSettingBeforeAnyChange) {
  const ConfigVpc v = seed(natsInOwnAzs(2, {1e6, 2e6}));
  const VpcSnapshot before = snapshot(v);
  const Json aList = Json::array({"a", "b"});
  const std::string badPath = controller_->address() + "/admin/reset#";
  const std::string badUser = "evil.example@" + controller_->address();
  const std::string badRegion = "x@" + controller_->address() + "/";
  // Each key a mode reads appears at least once; one row per kind of bad
  // value (no value, another type, empty) for the kinds of keys each mode
  // reads on its own (the per-VPC keys every mode reads share one reader).
  const BadSetting rows[] = {
      // ostrelun: spoke gateways with a tag, the controller, route tag, tests
      {"ostrelun", "spoke name of no value", put("vpc", "spoke_gw_name", nullptr), "spoke_gw_name"},
      {"ostrelun", "spoke size as a number", put("vpc", "spoke_gw_size", 5), "spoke_gw_size"},
      {"ostrelun", "spoke tag as a list", put("vpc", "spoke_gw_tag", aList), "spoke_gw_tag"},
      {"ostrelun", "spoke tag left out", drop("vpc", "spoke_gw_tag"), "spoke_gw_tag"},
      {"ostrelun", "account name as a number", put("controller", "aws_account_name", 7), "aws_account_name"},
      {"ostrelun", "region of no value", put("vpc", "region", nullptr), "region"},
      {"ostrelun", "hs_mode as a boolean", put("", "hs_mode", true), "hs_mode"},
      {"ostrelun", "route tag as text", put("vpc", "tag_route_table", "k"), "tag_route_table"},
      {"ostrelun", "'VPC' for 'vpc'",
       [](Json& c) {
         c["VPC"] = c["vpc"];
         c.erase("vpc");
       },
       "vpc"},
      {"ostrelun", "revert: controller user empty", put("controller", "controller_user", ""), "controller_user",
       {"--revert"}},
      // trulbeck
      {"trulbeck", "spoke name empty", put("vpc", "spoke_gw_name", ""), "spoke_gw_name"},
      {"trulbeck", "spoke size empty", put("vpc", "spoke_gw_size", ""), "spoke_gw_size"},
      {"trulbeck", "account name empty", put("controller", "aws_account_name", ""), "aws_account_name"},
      {"trulbeck", "test input of no value", withTests("input_test_config", nullptr), "input_test_config"},
      {"trulbeck", "controller address of no value", put("controller", "controller_ip", nullptr),
       "controller_ip"},
      {"trulbeck", "route tag with an empty key", put("vpc", "tag_route_table", Json{{"key", ""}, {"value", "v"}}),
       "tag_route_table"},
      // drommick
      {"drommick", "spoke size as a number", put("vpc", "spoke_gw_size", 5), "spoke_gw_size"},
      {"drommick", "account name as a number", put("controller", "aws_account_name", 7), "aws_account_name"},
      {"drommick", "spoke name as a list", put("vpc", "spoke_gw_name", aList), "spoke_gw_name"},
      {"drommick", "test output empty", withTests("output_test_config", ""), "output_test_config"},
      {"drommick", "password variable of no value", put("controller", "controller_password_env", nullptr),
       "controller_password_env"},
      {"drommick", "revert: account name as a number", put("controller", "aws_account_name", 7),
       "aws_account_name", {"--revert"}},
      {"drommick", "cleanup: region of no value", put("vpc", "region", nullptr), "region", {"--cleanup"}},
      // peskarin
      {"peskarin", "spoke name of no value", put("vpc", "spoke_gw_name", nullptr), "spoke_gw_name"},
      {"peskarin", "region as a number", put("vpc", "region", 1), "region"},
      {"peskarin", "route tag without its value", put("vpc", "tag_route_table", Json{{"key", "k"}}),
       "tag_route_table"},
      {"peskarin", "hs_mode as a list", put("", "hs_mode", aList), "hs_mode"},
      {"peskarin", "revert: spoke name empty", put("vpc", "spoke_gw_name", ""), "spoke_gw_name", {"--revert"}},
      // wendlish
      {"wendlish", "controller address empty", put("controller", "controller_ip", ""), "controller_ip"},
      {"wendlish", "route tag as a list", put("vpc", "tag_route_table", aList), "tag_route_table"},
      {"wendlish", "vpc id of no value", put("vpc", "vpc_id", nullptr), "vpc_id"},
      {"wendlish", "cleanup: region as a number", put("vpc", "region", 1), "region", {"--cleanup"}},
      // brisolde
      {"brisolde", "eips as text", put("vpc", "eips", "1.2.3.4"), "eips"},
      {"brisolde", "eips left out", drop("vpc", "eips"), "eips"},
      {"brisolde", "route tag as a number", put("vpc", "tag_route_table", 5), "tag_route_table"},
      {"brisolde", "cleanup: region empty", put("vpc", "region", ""), "region", {"--cleanup"}},
      // garbisk: the per-VPC keys every mode reads, and the backup paths
      {"garbisk", "vpc id as a number", put("vpc", "vpc_id", 5), "vpc_id"},
      {"garbisk", "hs_mode of no value", put("", "hs_mode", nullptr), "hs_mode"},
      {"garbisk", "bucket empty", put("backup", "s3_bucket", ""), "s3_bucket"},
      {"garbisk", "backup folder empty", put("backup", "backup_folder", ""), "backup_folder"},
      {"garbisk", "backup dir out of the backup folder", put("backup", "natgw_backup_dir", "../escaped"),
       "natgw_backup_dir"},
      {"garbisk", "backup dir with '..' inside", put("backup", "natgw_backup_dir", "natgw/../../escaped"),
       "natgw_backup_dir"},
      {"garbisk", "backup dir absolute", put("backup", "natgw_backup_dir", "/tmp/x"), "natgw_backup_dir"},
      // Checked whole before the first request: an odd tag list before the
      // account is on-boarded, the workflow account before S3 is reached.
      {"ostrelun", "odd spoke tag items, account not yet on the controller",
       [](Json& c) {
         c["vpc"]["spoke_gw_tag"] = "a,b,c";
         c["controller"]["aws_account_name"] = "acct-new";
       },
       "spoke_gw_tag", {}, "spoke_gw_tag: a,b,c mismatched"},
      {"garbisk", "workflow account id as a list",
       put("", "workflow_account", Json{{"aws_account_id", aList}, {"role_name", kRoleName}, {"region", kMainRegion}}),
       "workflow_account.aws_account_id", {},
       "TypeError: setting 'workflow_account.aws_account_id' holds a list: text or a whole number is needed"},
      // Values that become part of an address: nothing may ride along.
      {"trulbeck", "controller address with a path", put("controller", "controller_ip", badPath), "controller_ip", {},
       "ValueError: setting 'controller_ip' is '" + badPath +
           "': a host name or an IPv4 or [IPv6] address, with an optional :port, is needed"},
      {"drommick", "controller address with a user", put("controller", "controller_ip", badUser), "controller_ip",
       {"--revert"},
       "ValueError: setting 'controller_ip' is '" + badUser +
           "': a host name or an IPv4 or [IPv6] address, with an optional :port, is needed"},
      {"peskarin", "region naming a host", put("vpc", "region", badRegion), "region", {},
       "ValueError: setting 'region' is '" + badRegion +
           "': a region name (at most 63 lower-case letters, digits and hyphens) is needed"},
      {"garbisk", "log folder empty", put("", "log_output_path", ""), "log_output_path", {},
       "**Error** Cannot place the logs from <yaml>: setting 'log_output_path' is empty: text is needed"},
      // A key given twice: the second id would run another mode.
      {"ostrelun", "id given twice", nullptr, "id", {},
       "**Error** <yaml>, line <last>: the key 'id' appears twice in one mapping, on lines 1 and <last>",
       "\"id\": \"garbisk\"\n"},
  };
  for (const BadSetting& row : rows) {
    SCOPED_TRACE(std::string(row.mode) + ": " + row.name);
    Json config = vpcConfig(row.mode, v);
    if (std::string(row.mode) == "brisolde") config["vpc"]["eips"] = Json::array();
    if (row.edit) row.edit(config);
    expectRefusedBeforeAnyChange(v, row, writeConfig(config));
  }
  EXPECT_FALSE(fs::exists(outDir() + "/../escaped"));
  EXPECT_EQ(snapshot(v), before);
}

// Values the modes give a meaning to are taken, each in a whole run that
// stops before the loop (--cmdcnt 0): enable_test other than true or 1
// means no tests (no baseline test is recorded), a whole floating-point
// hs_mode is that number, a numeric natgw_backup_dir is the folder of its
// digits, and tag_route_table is needed by a first-run discovery only.
TEST_F(SettingsChecks, ValuesTheModesGiveAMeaningToAreTaken) {
  controller_->setApiToken("api-token");
  const ConfigVpc v = seed(natsInOwnAzs(2, {1e6, 2e6}));
  {
    // A first run without the route tag stops before its discovery.
    SCOPED_TRACE("first run without tag_route_table");
    Json config = vpcConfig("trulbeck", v);
    config["vpc"].erase("tag_route_table");
    const std::size_t mark = motoMark();
    const RunResult run = runConfig(writeConfig(config), {"--cmdcnt", "0"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_THAT(run.err, ::testing::EndsWith("KeyError: the configuration has no setting 'tag_route_table'\n"));
    EXPECT_EQ(changingMotoActionsSince(mark), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(vpcFolder(v) + "/history.json"));
  }
  struct Row {
    const char* name;
    const char* mode;
    std::function<void(Json&)> edit;
    std::string historyAt;  // the folder that must hold history.json afterwards
  };
  const Row rows[] = {
      {"first run, enable_test the text 'true'", "ostrelun", put("test", "enable_test", "true"), vpcFolder(v)},
      {"enable_test of no value", "trulbeck", put("test", "enable_test", nullptr), vpcFolder(v)},
      {"hs_mode 2.0", "ostrelun", put("", "hs_mode", 2.0), vpcFolder(v)},
      {"resumed without tag_route_table", "ostrelun", drop("vpc", "tag_route_table"), vpcFolder(v)},
      {"natgw_backup_dir a number", "garbisk", put("backup", "natgw_backup_dir", 2024),
       outDir() + "/2024/" + v.account + "/" + v.vpcId},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.mode) + ": " + row.name);
    Json config = vpcConfig(row.mode, v);
    row.edit(config);
    const RunResult run = runConfig(writeConfig(config), {"--cmdcnt", "0"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_THAT(run.out + run.err, ::testing::Not(HasSubstr("setting '")));
    EXPECT_TRUE(fs::exists(row.historyAt + "/history.json"));
    const std::string mementos = readText(vpcFolder(v) + "/memento.json");
    EXPECT_TRUE(mementos.empty() || Json::parse(mementos) == Json::array()) << "a baseline test ran: " << mementos;
  }
  EXPECT_EQ(snapshot(v).natGateways.size(), 2u);
}

// The multi-account mode checks every VPC entry before the first VPC is
// handled: an entry further down that lacks a key stops the run with the
// first VPC untouched.
TEST_F(SettingsChecks, FennimarChecksEveryVpcEntryFirst) {
  const ConfigVpc v = seed(natsInOwnAzs(3, {1e6, 2e6, 3e6}));
  const VpcSnapshot before = snapshot(v);
  const BadSetting rows[] = {
      {"fennimar", "second entry without spoke_gw_size",
       [](Json& c) {
         Json second = c["account_info"][0]["regions"][0]["vpcs"][0];
         second["vpc_id"] = "vpc-0123456789abcdef0";
         second.erase("spoke_gw_size");
         c["account_info"][0]["regions"][0]["vpcs"].push_back(second);
       },
       "spoke_gw_size"},
      {"fennimar", "region of no value", [](Json& c) { c["account_info"][0]["regions"][0]["region"] = nullptr; },
       "region"},
      {"fennimar", "revert: second entry's vpc id a number",
       [](Json& c) {
         Json second = c["account_info"][0]["regions"][0]["vpcs"][0];
         second["vpc_id"] = 5;
         c["account_info"][0]["regions"][0]["vpcs"].push_back(second);
       },
       "vpc_id", {"--revert"}},
      // The logs and the backups would go to the filesystem root.
      {"fennimar", "terraform output empty", [](Json& c) { c["terraform"]["terraform_output"] = ""; },
       "terraform_output", {},
       "**Error** Cannot place the logs from <yaml>: setting 'terraform_output' is empty: text is needed"},
  };
  for (const BadSetting& row : rows) {
    SCOPED_TRACE(row.name);
    Json config = accountsConfig({v});
    row.edit(config);
    expectRefusedBeforeAnyChange(v, row, writeConfig(config));
  }
  EXPECT_EQ(snapshot(v), before);
}

// A VPC without NAT gateways. The first run of ostrelun or trulbeck (or of
// garbisk, in the same folder) snapshots, sizes and records command 0 with
// an empty list, prints the clean-up line and stops with status 1, nothing
// uploaded. A later run of ostrelun or trulbeck takes that list without
// discovering again: with spoke_gw_size it replaces nothing, uploads the
// folder and ends 0; without it the resize finds no record 0 and the
// failure path uploads the folder and ends with status 1. No run changes
// anything in EC2 or creates a gateway.
TEST_F(SettingsChecks, NoNatGatewayIsRecordedAndLaterRunsTakeTheEmptyList) {
  struct Row {
    const char* mode;
    const char* writer;  // the mode of the first run
  };
  const Row rows[] = {{"ostrelun", "ostrelun"}, {"trulbeck", "trulbeck"}, {"ostrelun", "garbisk"},
                      {"trulbeck", "garbisk"}};
  const std::string cleanupLine = "**Error** cleanup has been done, rollback is not allowed!\n";
  const Json emptyCommand0 =
      Json::array({Json{{"id", 0}, {"cmd", "discover_natgw"}, {"natgws", Json::array()}}});
  // What a later run asks the stand-in: the login and the account step (the
  // stand-in holds the account already), no gateway action.
  const std::vector<std::string> loginAndAccountStep = {"get_api_token", "login", "get_ctrl_aws_acct_num",
                                                        "list_accounts"};
  const auto standinSince = [this](std::size_t from) {
    const std::vector<std::string> all = actions();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  };
  bool fresh = true;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.mode) + " after " + row.writer);
    if (!fresh) {
      TearDown();
      SetUp();
    }
    fresh = false;
    // A token, so that a finished run is not turned into status 40 by the
    // login's "not available!".
    controller_->setApiToken(std::string("api-token"));
    const ConfigVpc v = seed(natsInOwnAzs(0));
    const VpcSnapshot before = snapshot(v);
    const std::string historyPath = vpcFolder(v) + "/history.json";

    std::size_t mark = motoMark();
    const RunResult first = runConfig(writeConfig(vpcConfig(row.writer, v), "first.yaml"));
    EXPECT_EQ(first.status, 1) << first.out << first.err;
    EXPECT_EQ(first.out, cleanupLine);
    const std::vector<std::string> firstLog = logLines(mainLog());
    const auto backup = std::find(firstLog.begin(), firstLog.end(), "- Backup route tables");
    EXPECT_NE(std::find(backup, firstLog.end(), "- Collect initial bps of NAT gateway(s)"), firstLog.end())
        << "route tables saved, then sized";
    EXPECT_THAT(firstLog, ::testing::Not(::testing::Contains(HasSubstr("cleanup has been done"))));
    EXPECT_EQ(Json::parse(readText(historyPath)), emptyCommand0);
    EXPECT_FALSE(fs::exists(vpcFolder(v) + "/memento.json"));
    EXPECT_TRUE(s3Objects(s3Prefix(v)).empty()) << "nothing is uploaded on this stop";
    EXPECT_EQ(changingMotoActionsSince(mark), std::vector<std::string>{});
    EXPECT_TRUE(standinGateways().empty());

    Json config = vpcConfig(row.mode, v);
    config["vpc"]["spoke_gw_size"] = "t3.small";
    const std::size_t logged = logLines(mainLog()).size();
    mark = motoMark();
    std::size_t asked = actions().size();
    const RunResult sized = runConfig(writeConfig(config, "sized.yaml"));
    EXPECT_EQ(sized.status, 0) << sized.out << sized.err;
    EXPECT_EQ(sized.out, "");
    std::vector<std::string> lines = logLines(mainLog());
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(logged));
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains("- Backup route tables"))) << "discovered again";
    EXPECT_EQ(changingMotoActionsSince(mark), std::vector<std::string>{});
    EXPECT_EQ(standinSince(asked), loginAndAccountStep) << "no gateway action";
    EXPECT_TRUE(standinGateways().empty());
    EXPECT_EQ(Json::parse(readText(historyPath)), emptyCommand0);
    std::map<std::string, std::string> mirror = s3Objects(s3Prefix(v));
    EXPECT_EQ(mirror[s3Prefix(v) + "/history.json"], readText(historyPath)) << "the folder is uploaded";

    const std::size_t loggedBefore = logLines(mainLog()).size();
    mark = motoMark();
    asked = actions().size();
    const RunResult unsized = runConfig(writeConfig(vpcConfig(row.mode, v), "unsized.yaml"));
    EXPECT_EQ(unsized.status, 1) << unsized.out << unsized.err;
    EXPECT_EQ(unsized.out, "");
    lines = logLines(mainLog());
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(loggedBefore));
    EXPECT_THAT(lines,
                ::testing::Contains("  **Error** NAT gateway record 0 is missing: the command history holds 0 records"));
    EXPECT_THAT(lines, ::testing::Contains(HasSubstr("- Upload " + vpcFolder(v) + " to S3")));
    EXPECT_EQ(changingMotoActionsSince(mark), std::vector<std::string>{});
    EXPECT_EQ(standinSince(asked), loginAndAccountStep);
    EXPECT_TRUE(standinGateways().empty());
    EXPECT_EQ(Json::parse(readText(historyPath)), emptyCommand0);
    mirror = s3Objects(s3Prefix(v));
    EXPECT_EQ(mirror[s3Prefix(v) + "/history.json"], readText(historyPath));
    EXPECT_EQ(snapshot(v), before);
  }
}

// A command 0 read back that is no NAT gateway discovery, or with a record
// that lacks a member its mode reads or holds it in another kind (edited
// between runs), is refused with the file's name, the record and the
// member, before any change.
TEST_F(SettingsChecks, EmptyOrMalformedCommandZeroIsRefused) {
  const ConfigVpc v = seed(natsInOwnAzs(2, {1e6, 2e6}));
  const VpcSnapshot before = snapshot(v);
  // Command 0 as a discovery writes it for the seeded NAT gateways.
  Json records = Json::array();
  for (std::size_t i = 0; i < v.nats.size(); ++i) {
    const SeededNat& n = v.nats[i];
    records.push_back({{"nat_gw_id", n.id}, {"subnet_id", n.subnet}, {"subnet_cidr", n.subnetCidr},
                       {"bps", 1e6 * static_cast<double>(i + 1)}, {"size", "t3.small"}, {"eip", n.publicIp},
                       {"initial_size", i == 0 ? Json("t3.medium") : Json(nullptr)}, {"az", n.az},
                       {"target_spoke", nullptr}});
  }
  const auto command0 = [](Json natgws) {
    return Json::array({Json{{"id", 0}, {"cmd", "discover_natgw"}, {"natgws", std::move(natgws)}}});
  };
  const auto edited = [&](const std::function<void(Json&)>& edit) {
    Json changed = records;
    edit(changed);
    return command0(changed);
  };
  struct Row {
    const char* name;
    std::vector<const char*> modes;
    Json history;
    std::string said;  // after "command 0 of <path>"
  };
  const Row rows[] = {
      {"an empty command", {"garbisk", "trulbeck"}, Json::array({Json::object()}),
       " is not a NAT gateway discovery"},
      {"records in a mapping", {"garbisk", "trulbeck"}, command0(Json::object()),
       " is not a NAT gateway discovery"},
      {"a target made text", {"trulbeck"}, edited([](Json& r) { r[1]["target_spoke"] = "nat-virtual-1"; }),
       ": record 1 holds text under 'target_spoke' where a NAT gateway record or no value belongs"},
      {"a target's subnet made a number", {"trulbeck"},
       edited([](Json& r) {
         r[1]["target_spoke"] = r[0];
         r[1]["target_spoke"]["subnet_cidr"] = 7;
       }),
       ": record 1 holds a number under 'target_spoke.subnet_cidr' where text belongs"},
      {"an initial size made a number", {"ostrelun", "trulbeck", "wendlish", "brisolde"},
       edited([](Json& r) { r[0]["initial_size"] = 3; }),
       ": record 0 holds a number under 'initial_size' where text or no value belongs"},
      {"a subnet CIDR left out", {"ostrelun", "trulbeck", "drommick", "wendlish", "brisolde"},
       edited([](Json& r) { r[1].erase("subnet_cidr"); }), ": record 1 lacks 'subnet_cidr'"},
      {"traffic as text for a record without a size", {"ostrelun", "drommick"},
       edited([](Json& r) {
         r[1]["size"] = nullptr;
         r[1]["bps"] = "lots";
       }),
       ": record 1 holds text under 'bps' where a number or no value belongs"},
      {"a subnet id made a number",
       {"garbisk", "ostrelun", "trulbeck", "drommick", "wendlish", "brisolde", "wendlish --revert"},
       edited([](Json& r) { r[1]["subnet_id"] = 42; }),
       ": record 1 holds a number under 'subnet_id' where text belongs"},
      // The per-AZ merges group by AZ and add up traffic (read after the
      // first route moves); a revert tells its merge by the AZs.
      {"an AZ left out", {"wendlish", "brisolde", "wendlish --revert"},
       edited([](Json& r) { r[1].erase("az"); }), ": record 1 lacks 'az'"},
      {"traffic as text", {"brisolde"}, edited([](Json& r) { r[1]["bps"] = "lots"; }),
       ": record 1 holds text under 'bps' where a number belongs"},
  };
  for (const Row& row : rows) {
    for (const char* mode : row.modes) {
      SCOPED_TRACE(std::string(mode) + ": " + row.name);
      // "<mode>[ <option>]": the per-AZ merges read their pre-merge record.
      const std::string modeName = std::string(mode).substr(0, std::string(mode).find(' '));
      std::vector<std::string> options;
      if (modeName != mode) options.push_back(std::string(mode).substr(modeName.size() + 1));
      const std::string sub = modeName == "wendlish" ? "/pre_merge" : modeName == "brisolde" ? "/1_pre_merge" : "";
      fs::remove_all(vpcFolder(v));
      fs::create_directories(vpcFolder(v) + sub);
      const std::string path = vpcFolder(v) + sub + "/history.json";
      std::ofstream(path, std::ios::trunc) << row.history.dump(2) << "\n";
      const std::size_t mark = motoMark();
      Json config = vpcConfig(modeName, v);
      if (modeName == "brisolde") config["vpc"]["eips"] = Json::array();
      const RunResult run = runConfig(writeConfig(config), options);
      EXPECT_EQ(run.status, 1) << run.out << run.err;
      EXPECT_THAT(run.out + run.err, HasSubstr("command 0 of " + path + row.said));
      EXPECT_EQ(changingMotoActionsSince(mark), std::vector<std::string>{});
      EXPECT_TRUE(standinGateways().empty());
      EXPECT_EQ(Json::parse(readText(path)), row.history);
      EXPECT_FALSE(fs::exists(vpcFolder(v) + "/memento.json"));
      EXPECT_FALSE(fs::exists(vpcFolder(v) + sub + "/memento.json"));
    }
  }
  EXPECT_EQ(snapshot(v), before);
}

}  // namespace
}  // namespace corvane::scenarios
