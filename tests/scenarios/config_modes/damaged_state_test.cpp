// A revert over state files damaged between runs (they come back from the S3
// mirror, so anyone who can write the bucket can shape them), one row per
// mode and damage, each a whole `corvane --yaml_file ... --revert` process
// against moto and the controller stand-in. Every row ends with status 1 and
// a line naming the file or the record, and AWS (this VPC and another one),
// the controller, the local folder and S3 hold what the forward run left:
// nothing undone, no record lost. A history emptied to "[]" has nothing to
// undo: that revert ends 0, changing nothing; so does a dry-run revert,
// which reports what the revert would do. A snapshot that a revert would
// put routes back from, lost or damaged here and in S3, stops the revert
// before anything is switched off (peskarin, which keeps no memento history,
// likewise).
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "fakes/moto/moto_clients.hpp"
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
  // What a revert reads from the live routes: a route through a gateway it
  // removes, whose table and destination no snapshot holds.
  const auto notHeld = [](const std::string& table) {
    return "0.0.0.0/0 in " + table + " (no route table snapshot holds it)";
  };
  // One table's files gone from both snapshots, rt/s1 and rt/s2, here and
  // in S3 (the folders kept): no snapshot puts its route back. (Either
  // snapshot alone still holds every table.)
  const auto tableLostFromBothSnapshots = [&](const Damaged& d) {
    for (const char* tag : {"rt/s1/", "rt/s2/"}) removeBoth(d, tag + d.v.nats[0].routeTable + ".txt");
    return notHeld(d.v.nats[0].routeTable);
  };
  // The discovery snapshot rt/ gone here and in S3: the folder, or only its
  // table files (the tagged folders inside it kept).
  const auto removeDiscovery = [&](const Damaged& d, bool folderToo) {
    if (folderToo) {
      removeBoth(d, "rt");
      return;
    }
    for (const auto& entry : fs::directory_iterator(d.folder + "/rt"))
      if (entry.is_regular_file()) removeBoth(d, "rt/" + entry.path().filename().string());
  };
  // SNAT's undo takes the default routes that the discovery snapshot puts
  // back: lost, it stops the revert with SNAT on.
  const auto discoveryLost = [&](bool folderToo) {
    return [&, folderToo](const Damaged& d) {
      removeDiscovery(d, folderToo);
      return notHeld(d.v.nats[0].routeTable);
    };
  };
  // A NAT gateway the run did not delete (record 1, the last seeded),
  // deleted outside the program: the routes the snapshots send back to it
  // have nowhere to go.
  const auto natDeletedOutside = [this](const Damaged& d) {
    const SeededNat& n = d.v.nats.back();
    ec2Call(d.v, "DeleteNatGateway", {{"NatGatewayId", n.id}});
    return "0.0.0.0/0 in " + n.routeTable + " (NAT gateway " + n.id + " of " + n.subnet + " with " + n.publicIp +
           " is gone";
  };
  // The backup of the newest NAT gateway deletion removed, here and in S3.
  const auto natBackupLost = [&](const Damaged& d) {
    Json deletion;
    for (const Json& record : Json::parse(fileText(d.memento)))
      if (record["classname"].get<std::string>().starts_with("NatGwDelete")) deletion = record["attributes"];
    const std::string id = deletion["nat_gw_id"];
    const std::string path = deletion["backupdir"].get<std::string>() + "/nat/" + id + ".txt";
    removeBoth(d, path.substr(d.folder.size() + 1));
    return "NAT gateway " + id + " was deleted by this run and cannot be made again: its backup " + path +
           " is missing";
  };
  // The route-move record edited to place its NAT gateway in a subnet of
  // another VPC.
  const auto moveInOtherVpc = [](const Damaged& d) {
    Json records = Json::parse(fileText(d.memento));
    std::string id;
    for (Json& record : records)
      if (record["classname"] == "NatGwTrafficMemento") {
        record["attributes"]["subnet_id"] = d.other.nats[0].subnet;
        id = record["attributes"]["nat_gw_id"];
      }
    writeText(d.memento, records.dump(2));
    return "the run's records place " + id + " in " + d.other.nats[0].subnet +
           ", which is not a subnet of this run's VPC " + d.v.vpcId;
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
  const auto peskarinSnapshotGone = [&](bool folderToo) {
    return [&, folderToo](const Damaged& d) {
      removeDiscovery(d, folderToo);
      return peskarinLine(d, "routes through the gateways this revert removes cannot be put back: ");
    };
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
      {"ostrelun", "a table's files lost from rt/s1 and rt/s2", tableLostFromBothSnapshots, false},
      {"drommick", "rt/ lost", discoveryLost(true), false},
      {"drommick", "the table files of rt/ lost", discoveryLost(false), false},
      {"ostrelun", "a NAT gateway deleted outside", natDeletedOutside, false},
      {"drommick", "a NAT gateway deleted outside", natDeletedOutside, false},
      {"peskarin", "a NAT gateway deleted outside", natDeletedOutside, false},
      {"garbisk", "a NAT gateway backup lost", natBackupLost, false},
      {"ostrelun", "a NAT gateway backup lost", natBackupLost, false},
      {"ostrelun", "a route move placed in another VPC's subnet", moveInOtherVpc, false},
      {"ostrelun", "a file of rt/s1 naming another VPC's table", fileNamesOtherTable("rt/s1"), false},
      {"peskarin", "rt/ lost", peskarinSnapshotGone(true), false},
      {"peskarin", "the table files of rt/ lost", peskarinSnapshotGone(false), false},
      {"peskarin", "a table file truncated", peskarinTableTruncated, false},
      {"peskarin", "a file of rt/ naming another VPC's table", fileNamesOtherTable("rt"), false},
      {"peskarin", "a table file renamed to another VPC's table", peskarinTableOfOtherVpc, false},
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
    const auto gateways = standinGateways();
    // peskarin keeps no memento history.
    const bool records = mode != "peskarin";
    const std::string recorded = fileText(d.memento);
    if (records) { ASSERT_EQ(mirroredText(v, history), recorded); }
    const std::string line = row.apply(d);
    // What the run and the damage left (a damage may change AWS too).
    const VpcSnapshot afterRun = snapshot(v);
    const VpcSnapshot otherBefore = snapshot(other);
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
    // The snapshots in S3 are as they were before the revert.
    EXPECT_EQ(snapshotsInS3(), snapshotsBefore);
    if (!records) {
      // What peskarin's refusal keeps is its spoke gateways.
      EXPECT_THAT(r.out + r.err, HasSubstr("; nothing is undone, the spoke gateways are kept; run --revert again"));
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

// --- A NAT gateway backup that leads out of its VPC or off its EIP; the
// --- S3 mirror's good copies -------------------------------------------------
//
// Each row: a forward run, one stored file damaged (here, and in S3 where
// the row says), then `--revert`, which ends 1 with a line naming the file,
// sends nothing that changes the other VPC and no CreateNatGateway, leaves
// every private table of the VPC its default route, keeps the record here
// and in S3, and leaves S3's copy of the file as good as it was. The cause
// cleared, the next revert finishes and the VPC is as before the forward run.

// A forward run of `mode` (with `forward` arguments) in a VPC beside another
// VPC of the account.
struct ForwardRun {
  ConfigVpc v, other;
  VpcSnapshot before;  // the VPC before the forward run
  std::string yaml;
  Json recorded;  // memento.json after it
};

using fakes::xmlText;

class NatBackupDamage : public DamagedState {
 public:
  // A new EIP of the account, left free: its allocation id and address.
  std::pair<std::string, std::string> freeEip(const ConfigVpc& v) {
    const std::string reply = ec2Call(v, "AllocateAddress", {{"Domain", "vpc"}});
    return {xmlText(reply, "allocationId"), xmlText(reply, "publicIp")};
  }
  // The test's own folder, outside every VPC folder.
  std::string scratch() const { return dir_; }
  std::string folderOf(const ConfigVpc& v) const { return vpcFolder(v); }
  // Writes `text` to the file below the VPC folder and to its S3 object.
  void writeBoth(const ConfigVpc& v, const std::string& rel, const std::string& text) {
    writeText(vpcFolder(v) + "/" + rel, text);
    session(kMainAccount)->s3Client(kMainRegion)->uploadFile(vpcFolder(v) + "/" + rel, kBucket,
                                                             s3Prefix(v) + "/" + rel);
  }

 protected:
  ForwardRun forward(const std::string& mode, const std::vector<std::string>& args) {
    VpcSeed plan = mode == "garbisk" ? natsInOwnAzs(3, {1e6, 2e6, 3e6}) : natsInOwnAzs(2, {600e6, 1e6});
    plan.octet = 1;
    ForwardRun f;
    f.v = seed(plan);
    VpcSeed otherPlan = natsInOwnAzs(1);
    otherPlan.octet = 9;
    f.other = seed(otherPlan);
    f.before = snapshot(f.v);
    Json config = vpcConfig(mode, f.v);
    config["test"]["enable_test"] = false;
    f.yaml = writeConfig(config, mode + ".yaml");
    const RunResult done = runConfig(f.yaml, args);
    EXPECT_EQ(done.status, 0) << done.out << done.err;
    f.recorded = Json::parse(fileText(vpcFolder(f.v) + "/memento.json"));
    return f;
  }
  // What another VPC holds: the account's free EIPs left out (the revert
  // may free this VPC's own, which the snapshot lists as free).
  VpcSnapshot heldBy(const ConfigVpc& v) {
    VpcSnapshot held = snapshot(v);
    std::erase_if(held.eips, [](const auto& eip) { return eip.second == "free"; });
    return held;
  }
  // Every private table of the VPC still has its default route.
  void expectDefaultRoutes(const ConfigVpc& v) {
    const VpcSnapshot now = snapshot(v);
    for (const SeededNat& nat : v.nats) {
      const auto table = now.routes.find(nat.routeTable);
      ASSERT_NE(table, now.routes.end()) << nat.routeTable;
      EXPECT_TRUE(table->second.count("0.0.0.0/0")) << nat.routeTable << " lost its default route";
    }
  }
};

// The position of the newest NAT gateway deletion record.
std::size_t newestDeletion(const Json& records) {
  for (std::size_t i = records.size(); i-- > 0;)
    if (records[i]["classname"].get<std::string>().starts_with("NatGwDelete")) return i;
  ADD_FAILURE() << "no NAT gateway deletion recorded";
  return 0;
}


// Every NAT gateway backup the revert would make a NAT gateway again from is
// read and checked before the revert's first change: the file there and
// readable, its subnet the one the run's records give that NAT gateway, its
// allocation holding the EIP it records, and that allocation free or held
// by a gateway the revert removes. Otherwise nothing is undone.
TEST_F(NatBackupDamage, RevertRefusesABackupOfAnotherVpcsSubnetOrAnotherEip) {
  struct Row {
    const char* mode;
    const char* damage;
    // Edits the backup record; gives the line (the backup's path is <path>).
    // A null record: the backup removed, here and in S3.
    std::function<std::string(NatBackupDamage&, const ForwardRun&, Json&)> edit;
  };
  const auto otherSubnet = [](NatBackupDamage&, const ForwardRun& f, Json& backup) {
    backup["SubnetId"] = f.other.nats[0].subnet;
    return "<path> names subnet " + f.other.nats[0].subnet + ", but the run's records place ";
  };
  // Another public subnet of the same VPC: a NAT gateway there would serve
  // no table the records know.
  const auto sameVpcOtherSubnet = [](NatBackupDamage&, const ForwardRun& f, Json& backup) {
    std::string other;
    for (const SeededNat& n : f.v.nats)
      if (n.subnet != backup["SubnetId"].get<std::string>()) other = n.subnet;
    backup["SubnetId"] = other;
    return "<path> names subnet " + other + ", but the run's records place ";
  };
  // A free EIP of the account, allocated for the row.
  const auto otherEip = [](NatBackupDamage& t, const ForwardRun& f, Json& backup) {
    const auto [allocation, ip] = t.freeEip(f.v);
    Json& address = backup["NatGatewayAddresses"][0];
    const std::string recorded = address["PublicIp"];
    address["AllocationId"] = allocation;
    return "<path> names allocation " + allocation + ", which holds " + ip + ", not the EIP " + recorded +
           " it records; no NAT gateway is created";
  };
  const auto otherPublicIp = [](NatBackupDamage&, const ForwardRun&, Json& backup) {
    Json& address = backup["NatGatewayAddresses"][0];
    address["PublicIp"] = "203.0.113.9";
    return "<path> names allocation " + address["AllocationId"].get<std::string>() + ", which holds ";
  };
  const auto noAddress = [](NatBackupDamage&, const ForwardRun&, Json& backup) {
    backup["NatGatewayAddresses"] = Json::array();
    return std::string("<path> has no 'PublicIp' in its first NatGatewayAddresses entry");
  };
  // The EIP of a NAT gateway that is still there.
  const auto liveNatsEip = [](NatBackupDamage&, const ForwardRun& f, Json& backup) {
    const SeededNat* live = nullptr;
    for (const SeededNat& n : f.v.nats)
      if (n.id != backup["NatGatewayId"].get<std::string>()) live = &n;
    Json& address = backup["NatGatewayAddresses"][0];
    address["AllocationId"] = live->allocation;
    address["PublicIp"] = live->publicIp;
    return "<path>: its EIP " + live->publicIp + " (allocation " + live->allocation + ") is in use by ";
  };
  const auto removed = [](NatBackupDamage&, const ForwardRun& f, Json& backup) {
    const std::string id = backup["NatGatewayId"];
    backup = nullptr;
    (void)f;
    return "NAT gateway " + id + " was deleted by this run and cannot be made again: its backup <path> is missing";
  };
  const std::vector<Row> rows = {
      {"ostrelun", "SubnetId of another VPC", otherSubnet},
      {"garbisk", "SubnetId of another VPC", otherSubnet},
      {"trulbeck", "SubnetId of another VPC", otherSubnet},
      {"ostrelun", "SubnetId of another subnet of the VPC", sameVpcOtherSubnet},
      {"garbisk", "SubnetId of another subnet of the VPC", sameVpcOtherSubnet},
      {"garbisk", "AllocationId of another EIP", otherEip},
      {"ostrelun", "AllocationId of another EIP", otherEip},
      {"ostrelun", "PublicIp other than the allocation's", otherPublicIp},
      {"ostrelun", "NatGatewayAddresses empty", noAddress},
      {"ostrelun", "the EIP of a live NAT gateway", liveNatsEip},
      {"garbisk", "the EIP of a live NAT gateway", liveNatsEip},
      {"ostrelun", "backup removed here and in S3", removed},
      {"garbisk", "backup removed here and in S3", removed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.mode) + ": " + row.damage);
    TearDown();
    SetUp();
    const ForwardRun f = forward(row.mode, {"--cmdcnt", "1"});
    const std::size_t deletion = newestDeletion(f.recorded);
    const std::string id = f.recorded[deletion]["attributes"]["nat_gw_id"];
    const std::string rel = "nat/" + id + ".txt";
    const std::string path = vpcFolder(f.v) + "/" + rel;
    const std::string good = fileText(path);
    ASSERT_EQ(mirroredText(f.v, rel), good);
    Json backup = Json::parse(good);
    std::string line = row.edit(*this, f, backup);
    line.replace(line.find("<path>"), 6, path);
    const std::string edited = backup.is_null() ? std::string("<none>") : backup.dump();
    if (backup.is_null()) {
      fs::remove(path);
      session(kMainAccount)->s3Client(kMainRegion)->deleteObject(kBucket, s3Prefix(f.v) + "/" + rel);
    } else {
      writeBoth(f.v, rel, edited);
    }
    const VpcSnapshot otherBefore = heldBy(f.other);
    const VpcSnapshot routesBefore = snapshot(f.v);
    const VpcSnapshot eipsBefore = snapshot(f.v);

    controller_->clearRequests();
    const std::size_t mark = motoMark();
    const RunResult r = runConfig(f.yaml, {"--revert"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr(line));
    EXPECT_THAT(r.out + r.err, HasSubstr("; nothing is undone, every record is kept"));
    // Refused before the first change: nothing sent that changes AWS or
    // the controller, the routes as the forward run left them.
    EXPECT_THAT(changingMotoActionsSince(mark), IsEmpty());
    EXPECT_THAT(changingStandinActions(), IsEmpty());
    EXPECT_EQ(snapshot(f.v).routes, routesBefore.routes);
    EXPECT_EQ(heldBy(f.other), otherBefore);
    expectDefaultRoutes(f.v);
    // No EIP of the account was taken: each holds what it held.
    for (const auto& [ip, holder] : eipsBefore.eips)
      if (holder == "free") { EXPECT_EQ(snapshot(f.v).eips.at(ip), "free") << ip; }
    // Every record stays, here and in S3; S3 keeps the backup as it was.
    EXPECT_LT(deletion, f.recorded.size());
    EXPECT_EQ(Json::parse(fileText(vpcFolder(f.v) + "/memento.json")), f.recorded);
    EXPECT_EQ(Json::parse(mirroredText(f.v, "memento.json")), f.recorded);
    EXPECT_EQ(mirroredText(f.v, rel), edited);

    // The backup put back, here and in S3: the next revert finishes.
    writeBoth(f.v, rel, good);
    const RunResult again = runConfig(f.yaml, {"--revert"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    const VpcSnapshot after = snapshot(f.v);
    EXPECT_EQ(after.routes, f.before.routes);
    EXPECT_EQ(after.natGateways, f.before.natGateways);
    EXPECT_EQ(Json::parse(fileText(vpcFolder(f.v) + "/memento.json")), Json::array());
    EXPECT_EQ(Json::parse(mirroredText(f.v, "memento.json")), Json::array());
  }
}

// A local copy worse than S3's never replaces or removes it: a stored file
// the loader refuses (a NAT gateway backup or a table snapshot truncated to
// 0 bytes here, good in S3) is not uploaded, and a memento.json that is a
// symbolic link, skipped by the upload, keeps its S3 object. The revert ends
// 1 naming the file; with the local file removed, the next revert takes the
// good copy from S3 and finishes.
TEST_F(NatBackupDamage, RevertNeverPutsAWorseLocalCopyOverTheGoodS3One) {
  struct Row {
    const char* mode;
    const char* damage;
    std::function<std::string(const ForwardRun&)> file;  // the damaged file, below the VPC folder
    // Damages it (and may add a cause that fails the revert); gives the line.
    std::function<std::string(NatBackupDamage&, const ForwardRun&, const std::string& path)> apply;
    // Clears that added cause.
    std::function<void(NatBackupDamage&, const ForwardRun&)> clear = nullptr;
  };
  const auto natBackup = [](const ForwardRun& f) {
    return "nat/" + f.recorded[newestDeletion(f.recorded)]["attributes"]["nat_gw_id"].get<std::string>() + ".txt";
  };
  const auto tableSnapshot = [](const ForwardRun& f) {
    return "rt/s1/" + f.v.nats[0].routeTable + ".txt";
  };
  const auto memento = [](const ForwardRun&) { return std::string("memento.json"); };
  const auto truncated = [](NatBackupDamage&, const ForwardRun&, const std::string& path) {
    writeText(path, "");
    return "invalid JSON in " + path + ": ";
  };
  // The file moved out of the folder, a link to it in its place; and the
  // revert made to fail (the NAT gateway backup naming another VPC's
  // subnet, here and in S3), so that the link is still there at its upload.
  std::string goodBackup;
  const auto linked = [&](NatBackupDamage& t, const ForwardRun& f, const std::string& path) {
    const std::string elsewhere = t.scratch() + "/elsewhere-" + fs::path(path).filename().string();
    fs::rename(path, elsewhere);
    fs::create_symlink(elsewhere, path);
    goodBackup = fileText(t.folderOf(f.v) + "/" + natBackup(f));
    Json backup = Json::parse(goodBackup);
    backup["SubnetId"] = f.other.nats[0].subnet;
    t.writeBoth(f.v, natBackup(f), backup.dump());
    return "  **Alert** skipped symbolic link " + path;
  };
  const std::vector<Row> rows = {
      {"garbisk", "NAT gateway backup truncated to 0 bytes", natBackup, truncated},
      {"ostrelun", "NAT gateway backup truncated to 0 bytes", natBackup, truncated},
      {"ostrelun", "table snapshot truncated to 0 bytes", tableSnapshot, truncated},
      {"garbisk", "memento.json a symbolic link", memento, linked,
       [&](NatBackupDamage& t, const ForwardRun& f) { t.writeBoth(f.v, natBackup(f), goodBackup); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.mode) + ": " + row.damage);
    TearDown();
    SetUp();
    const ForwardRun f = forward(row.mode, {"--cmdcnt", "1"});
    const std::string rel = row.file(f);
    const std::string path = vpcFolder(f.v) + "/" + rel;
    const std::string good = fileText(path);
    ASSERT_FALSE(good.empty()) << rel;
    ASSERT_EQ(mirroredText(f.v, rel), good);
    const std::string line = row.apply(*this, f, path);
    const VpcSnapshot otherBefore = heldBy(f.other);

    const RunResult r = runConfig(f.yaml, {"--revert"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr(line));
    EXPECT_EQ(heldBy(f.other), otherBefore);
    expectDefaultRoutes(f.v);
    // S3 keeps its good copy, and the records S3 holds are those here.
    EXPECT_EQ(mirroredText(f.v, rel), good);
    const Json kept = Json::parse(fileText(vpcFolder(f.v) + "/memento.json"));
    EXPECT_FALSE(kept.empty());
    EXPECT_EQ(Json::parse(mirroredText(f.v, "memento.json")), kept);

    // The damaged local file removed: the next revert downloads S3's copy
    // and finishes.
    if (row.clear) row.clear(*this, f);
    fs::remove(path);
    const RunResult again = runConfig(f.yaml, {"--revert"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    const VpcSnapshot after = snapshot(f.v);
    EXPECT_EQ(after.routes, f.before.routes);
    EXPECT_EQ(after.natGateways, f.before.natGateways);
    EXPECT_EQ(Json::parse(mirroredText(f.v, "memento.json")), Json::array());
  }
}

}  // namespace
}  // namespace corvane::scenarios
