// A revert over state files damaged between runs (they come back from the S3
// mirror, so anyone who can write the bucket can shape them), one row per
// mode and damage, each a whole `corvane --yaml_file ... --revert` process
// against moto and the controller stand-in. Every row ends with status 1 and
// a line naming the file or the record, and AWS (this VPC and another one),
// the controller, the local folder and S3 hold what the forward run left:
// nothing undone, no record lost. A history emptied to "[]" has nothing to
// undo: that revert ends 0, changing nothing; so does a dry-run revert,
// which reports what the revert would do.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "scenarios/config_modes/config_modes_support.hpp"

namespace corvane::scenarios {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc | std::ios::binary) << text;
}

class DamagedState : public ConfigModeScenario {
 protected:
  void SetUp() override {
    ConfigModeScenario::SetUp();
    controller_->setApiToken(std::string("damaged-token"));
  }
  std::string mirroredText(const ConfigVpc& v, const std::string& rel) {
    const auto objects = s3Objects(s3Prefix(v) + "/" + rel);
    const auto it = objects.find(s3Prefix(v) + "/" + rel);
    return it == objects.end() ? std::string("<none>") : it->second;
  }
};

// What a damage works on: the VPC run, another VPC of the account, and the
// memento history of the mode (below the VPC folder).
struct Damaged {
  const ConfigVpc& v;
  const ConfigVpc& other;
  std::string folder;       // the VPC folder
  std::string otherFolder;  // the other VPC's
  std::string memento;  // the memento history's path
};

// 1,000,000 levels of nesting, 2 MB: under the stored-file size cap.
std::string deepJson() { return std::string(1000000, '[') + std::string(1000000, ']'); }

TEST_F(DamagedState, RevertOverDamagedFilesChangesNothingAndKeepsEveryRecord) {
  struct Row {
    const char* mode;
    const char* damage;
    // Edits the files; gives the text the line must hold (paths filled in).
    std::function<std::string(const Damaged&)> apply;
    // The memento history cannot be read: nothing is uploaded, S3 keeps the
    // recorded copy (else S3 holds what is left locally, the damaged file).
    bool unreadableHistory;
    int status = 1;
    // A dry-run revert after a partial run (--cmdcnt 1): nothing to damage;
    // the line is looked for in the main log.
    bool dryRun = false;
  };
  const auto deepHistory = [](const Damaged& d) {
    writeText(d.memento, deepJson());
    return "invalid JSON in " + d.memento + ": nested deeper than 512 levels";
  };
  const auto emptyHistory = [](const Damaged& d) {
    writeText(d.memento, "");
    return "invalid JSON in " + d.memento + ": ";
  };
  const auto emptiedHistory = [](const Damaged& d) {
    writeText(d.memento, "[]");
    return std::string();
  };
  const auto truncatedHistory = [](const Damaged& d) {
    const std::string text = fileText(d.memento);
    writeText(d.memento, text.substr(0, text.size() / 2));
    return "invalid JSON in " + d.memento + ": ";
  };
  // The NAT gateway backup of the newest record, a deletion, with a tag
  // nested deep.
  const auto deepNatBackup = [](const Damaged& d) {
    const Json records = Json::parse(fileText(d.memento));
    EXPECT_EQ(records.back()["classname"], "NatGwDeleteMemento");
    const std::string id = records.back()["attributes"]["nat_gw_id"];
    const std::string path = d.folder + "/nat/" + id + ".txt";
    Json backup = Json::parse(fileText(path));
    backup["Tags"] = Json::array({Json{{"Key", "Name"}, {"Value", "@deep@"}}});
    std::string text = backup.dump();
    text.replace(text.find("\"@deep@\""), 8, deepJson());
    writeText(path, text);
    return "invalid JSON in " + path + ": nested deeper than 512 levels";
  };
  // The newest record edited to name the other VPC's NAT gateway, subnet,
  // VPC and folder.
  const auto otherVpcRecord = [](const Damaged& d) {
    Json records = Json::parse(fileText(d.memento));
    Json& a = records.back()["attributes"];
    const std::string sub = a["backupdir"].get<std::string>().substr(d.folder.size());
    a["nat_gw_id"] = d.other.nats[0].id;
    if (a.contains("subnet_id")) a["subnet_id"] = d.other.nats[0].subnet;
    a["vpc_id"] = d.other.vpcId;
    a["backupdir"] = d.otherFolder + sub;
    writeText(d.memento, records.dump(2));
    return "record " + std::to_string(records.size() - 1) + " " + records.back()["classname"].get<std::string>() +
           " of " + d.memento + " was not undone: the record names VPC " + d.other.vpcId +
           ", not this run's VPC " + d.v.vpcId + "; nothing is read or removed through it";
  };
  // Record 1's NAT gateway, deleted by the partial run: the dry run
  // re-creates nothing, and reports the routes going to the NAT gateway that
  // the real revert re-creates on its EIP.
  const auto undeletedInADryRun = [](const Damaged& d) {
    std::string id, folder;
    for (const Json& record : Json::parse(fileText(d.memento)))
      if (record["classname"] == "NatGwTrafficMemento") {
        id = record["attributes"]["nat_gw_id"];
        folder = record["attributes"]["backupdir"];
      }
    const Json backup = Json::parse(fileText(folder + "/nat/" + id + ".txt"));
    return "- Replace route to " + id + " with route to (the NAT gateway re-created with " +
           backup["NatGatewayAddresses"][0]["PublicIp"].get<std::string>() + ")";
  };
  const std::vector<Row> rows = {
      {"ostrelun", "memento.json nested deep", deepHistory, true},
      {"garbisk", "memento.json nested deep", deepHistory, true},
      {"drommick", "memento.json nested deep", deepHistory, true},
      {"wendlish", "memento.json nested deep", deepHistory, true},
      {"trulbeck", "memento.json nested deep", deepHistory, true},
      {"drommick", "memento.json an empty file", emptyHistory, true},
      {"trulbeck", "memento.json truncated", truncatedHistory, true},
      {"garbisk", "memento.json emptied to []", emptiedHistory, false, 0},
      {"drommick", "memento.json emptied to []", emptiedHistory, false, 0},
      {"garbisk", "NAT gateway backup nested deep", deepNatBackup, false},
      {"garbisk", "a record edited to another VPC", otherVpcRecord, false},
      {"wendlish", "a record edited to another VPC", otherVpcRecord, false},
      {"ostrelun", "a dry-run revert of a partial run", undeletedInADryRun, false, 0, true},
      {"garbisk", "a dry-run revert of a partial run", undeletedInADryRun, false, 0, true},
      {"trulbeck", "a dry-run revert of a partial run", undeletedInADryRun, false, 0, true},
  };
  for (const Row& row : rows) {
    const std::string mode = row.mode;
    SCOPED_TRACE(mode + ": " + row.damage);
    TearDown();
    SetUp();
    VpcSeed plan = natsInOwnAzs(2, {600e6, 1e6});
    std::vector<std::string> forward;
    std::string history = "memento.json";
    if (mode == "garbisk") {
      plan = natsInOwnAzs(3, {1e6, 2e6, 3e6});
      forward = {"--cmdcnt", "1"};
    } else if (mode == "ostrelun") {
      forward = {"--cmdcnt", "1"};
    } else if (mode == "drommick") {
      plan = natsInOwnAzs(2, {900000, 1000});
    } else if (mode == "wendlish") {
      plan.nats = {NatSeed{.az = "b", .bps = 5000}, NatSeed{.az = "a", .bps = 1000},
                   NatSeed{.az = "b", .bps = 7000}, NatSeed{.az = "a", .bps = 3000}};
      history = "pre_merge/memento.json";
    }
    if (row.dryRun) forward = {"--cmdcnt", "1"};
    plan.octet = 1;
    const ConfigVpc v = seed(plan);
    VpcSeed otherPlan = natsInOwnAzs(1);
    otherPlan.octet = 9;
    const ConfigVpc other = seed(otherPlan);
    Json config = vpcConfig(mode, v);
    config["test"]["enable_test"] = false;
    const std::string yaml = writeConfig(config, mode + ".yaml");
    const RunResult done = runConfig(yaml, forward);
    ASSERT_EQ(done.status, 0) << done.out << done.err;

    const Damaged d{v, other, vpcFolder(v), vpcFolder(other), vpcFolder(v) + "/" + history};
    const VpcSnapshot afterRun = snapshot(v);
    const VpcSnapshot otherBefore = snapshot(other);
    const auto gateways = standinGateways();
    const std::string recorded = fileText(d.memento);
    ASSERT_EQ(mirroredText(v, history), recorded);
    const std::string line = row.apply(d);
    const std::string damaged = fileText(d.memento);

    controller_->clearRequests();
    const std::size_t mark = motoMark();
    const RunResult r =
        runConfig(yaml, row.dryRun ? std::vector<std::string>{"--revert", "--dry_run"} : std::vector<std::string>{"--revert"});
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    if (row.dryRun) {
      EXPECT_THAT(logLines(mainLog()), ::testing::Contains(::testing::StartsWith(line)));
      EXPECT_THAT(fileText(mainLog()), ::testing::Not(HasSubstr("**Error**")));
    } else {
      EXPECT_THAT(r.out + r.err, HasSubstr(line));
    }
    EXPECT_THAT(changingMotoActionsSince(mark), IsEmpty());
    EXPECT_THAT(changingStandinActions(), IsEmpty());
    EXPECT_EQ(snapshot(v), afterRun);
    EXPECT_EQ(snapshot(other), otherBefore);
    EXPECT_EQ(standinGateways(), gateways);
    // The record stays, here and in S3.
    EXPECT_EQ(fileText(d.memento), damaged);
    if (row.unreadableHistory) {
      EXPECT_EQ(mirroredText(v, history), recorded);
    } else {
      EXPECT_EQ(Json::parse(mirroredText(v, history)), Json::parse(damaged));
    }
  }
}

}  // namespace
}  // namespace corvane::scenarios
