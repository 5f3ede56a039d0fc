// A revert over state files damaged between runs (they come back from the S3
// mirror, so anyone who can write the bucket can shape them), one row per
// mode and damage, each a whole `corvane --yaml_file ... --revert` process
// against moto and the controller stand-in. Every row ends with status 1 and
// a line naming the file or the record, and AWS (this VPC and another one),
// the controller, the local folder and S3 hold what the forward run left:
// nothing undone, no record lost. A history emptied to "[]" has nothing to
// undo: that revert ends 0, changing nothing. A snapshot that a revert would
// put routes back from, lost or damaged here and in S3, stops the revert
// before anything is switched off (peskarin, which keeps no memento history,
// likewise).
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <map>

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
  // A snapshot damaged here and in S3 alike (the mirror holds no better
  // copy). `rel` is below the VPC folder.
  auto s3 = [this] { return session(kMainAccount)->s3Client(kMainRegion); };
  const auto removeBoth = [this, s3](const Damaged& d, const std::string& rel) {
    fs::remove_all(d.folder + "/" + rel);
    for (const auto& [key, bytes] : s3Objects(s3Prefix(d.v) + "/" + rel)) s3()->deleteObject(kBucket, key);
  };
  const auto writeBoth = [this, s3](const Damaged& d, const std::string& rel, const std::string& text) {
    writeText(d.folder + "/" + rel, text);
    s3()->uploadFile(d.folder + "/" + rel, kBucket, s3Prefix(d.v) + "/" + rel);
  };
  // The newest record of `classname` and its position.
  const auto newest = [](const Damaged& d, const std::string& classname) {
    const Json records = Json::parse(fileText(d.memento));
    for (std::size_t i = records.size(); i-- > 0;)
      if (records[i]["classname"] == classname) return std::make_pair(i, records[i]["attributes"]);
    ADD_FAILURE() << "no " << classname;
    return std::make_pair(std::size_t(0), Json());
  };
  const auto recordLine = [](const Damaged& d, std::size_t at, const std::string& classname) {
    return "record " + std::to_string(at) + " " + classname + " of " + d.memento + " was not undone: ";
  };
  // The table files of the folder a move read, gone: the move's record says
  // which tables it moved, so its undo cannot take the snapshot for empty.
  const auto movedTablesLost = [&](const std::string& tagFolder) {
    return [&, tagFolder](const Damaged& d) {
      const auto [at, move] = newest(d, "NatGwTrafficMemento");
      const std::string rt = (tagFolder.empty() ? "rt/" : tagFolder + "/") + move["tag"].get<std::string>();
      for (const auto& entry : fs::directory_iterator(d.folder + "/" + rt)) {
        const std::string rel = rt + "/" + entry.path().filename().string();
        removeBoth(d, rel);
      }
      const std::string id = move["route_tables"].at(0);
      return recordLine(d, at, "NatGwTrafficMemento") + "the route table snapshot " + d.folder + "/" + rt +
             " lacks " + id + ".txt, which its step wrote; it is kept for the next --revert";
    };
  };
  // SNAT's undo takes the default routes that the discovery snapshot puts
  // back: lost, it stops the revert with SNAT on.
  const auto discoveryLost = [&](bool folderToo) {
    return [&, folderToo](const Damaged& d) {
      const auto [at, snat] = newest(d, "SnatEnableMemento");
      const Json command0 = Json::parse(fileText(d.folder + "/history.json"))[0];
      const std::string id = command0["route_tables"].at(0);
      if (folderToo) {
        removeBoth(d, "rt");
        return recordLine(d, at, "SnatEnableMemento") + "the route table snapshot " + d.folder +
               "/rt is missing: its step wrote ";
      }
      for (const auto& entry : fs::directory_iterator(d.folder + "/rt"))
        if (entry.is_regular_file()) removeBoth(d, "rt/" + entry.path().filename().string());
      return recordLine(d, at, "SnatEnableMemento") + "the route table snapshot " + d.folder + "/rt lacks " + id +
             ".txt, which its step wrote";
    };
  };
  // A snapshot file that keeps its name but names another VPC's table.
  const auto fileNamesOtherTable = [&](const std::string& rt) {
    return [&, rt](const Damaged& d) {
      std::string rel;
      for (const auto& entry : fs::directory_iterator(d.folder + "/" + rt))
        if (entry.is_regular_file()) rel = rt + "/" + entry.path().filename().string();
      Json table = Json::parse(fileText(d.folder + "/" + rel));
      const std::string own = table["RouteTableId"];
      table["RouteTableId"] = d.other.nats[0].routeTable;
      writeBoth(d, rel, table.dump(2));
      return d.folder + "/" + rel + " holds route table " + d.other.nats[0].routeTable + ", not " + own +
             " that its name gives";
    };
  };
  const auto peskarinLine = [](const Damaged& d, const std::string& reason) {
    return "  **Error** the revert of " + d.v.vpcId + " was not finished: " + reason;
  };
  const auto peskarinSnapshotGone = [&](const Damaged& d) {
    removeBoth(d, "rt");
    return peskarinLine(d, "the route table snapshot " + d.folder + "/rt/ is missing (if no route table used");
  };
  const auto peskarinTableTruncated = [&](const Damaged& d) {
    const std::string rel = "rt/" + d.v.nats[1].routeTable + ".txt";
    const std::string text = fileText(d.folder + "/" + rel);
    writeBoth(d, rel, text.substr(0, text.size() / 2));
    return peskarinLine(d, "invalid JSON in " + d.folder + "/" + rel + ": ");
  };
  // Renamed as well: the name and the table agree, on another VPC's table.
  const auto peskarinTableOfOtherVpc = [&](const Damaged& d) {
    const std::string own = "rt/" + d.v.nats[0].routeTable + ".txt";
    const std::string other = d.other.nats[0].routeTable;
    Json table = Json::parse(fileText(d.folder + "/" + own));
    table["RouteTableId"] = other;
    removeBoth(d, own);
    writeBoth(d, "rt/" + other + ".txt", table.dump(2));
    return peskarinLine(d, d.folder + "/rt/" + other + ".txt names route table " + other +
                               ", which is not a route table of " + d.v.vpcId);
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
      {"ostrelun", "the table files of rt/s1 lost", movedTablesLost(""), false},
      {"wendlish", "the table files of an AZ snapshot lost", movedTablesLost("pre_merge/rt"), false},
      {"drommick", "rt/ lost", discoveryLost(true), false},
      {"drommick", "the table files of rt/ lost", discoveryLost(false), false},
      {"ostrelun", "a file of rt/s1 naming another VPC's table", fileNamesOtherTable("rt/s1"), false},
      {"peskarin", "rt/ lost", peskarinSnapshotGone, false},
      {"peskarin", "a table file truncated", peskarinTableTruncated, false},
      {"peskarin", "a file of rt/ naming another VPC's table", fileNamesOtherTable("rt"), false},
      {"peskarin", "a table file renamed to another VPC's table", peskarinTableOfOtherVpc, false},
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
    // peskarin keeps no memento history.
    const bool records = mode != "peskarin";
    const std::string recorded = fileText(d.memento);
    if (records) ASSERT_EQ(mirroredText(v, history), recorded);
    const std::string line = row.apply(d);
    const std::string damaged = fileText(d.memento);
    // The route-table snapshots in S3 (rt/ and the folders below it).
    const auto snapshotsInS3 = [&] {
      std::map<std::string, std::string> rt;
      for (const auto& [key, bytes] : s3Objects(s3Prefix(v) + "/"))
        if (key.find("/rt/") != std::string::npos) rt[key] = bytes;
      return rt;
    };
    const auto snapshotsBefore = snapshotsInS3();

    controller_->clearRequests();
    const std::size_t mark = motoMark();
    const RunResult r = runConfig(yaml, {"--revert"});
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr(line));
    EXPECT_THAT(changingMotoActionsSince(mark), IsEmpty());
    EXPECT_THAT(changingStandinActions(), IsEmpty());
    EXPECT_EQ(snapshot(v), afterRun);
    EXPECT_EQ(snapshot(other), otherBefore);
    EXPECT_EQ(standinGateways(), gateways);
    // The snapshots in S3 are as they were before the revert.
    EXPECT_EQ(snapshotsInS3(), snapshotsBefore);
    if (!records) {
      EXPECT_FALSE(fs::exists(d.memento));
      EXPECT_EQ(mirroredText(v, history), "<none>");
      continue;
    }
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
