// Reading and checking the single-VPC backup folder before rollback changes
// anything.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "app/rollback.hpp"
#include "core/record_access.hpp"
#include "platform/awssdk/ec2_records.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/text/stored_json.hpp"
#include "platform/text/utf8.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

// Loads one VPC's backup folder into a RollbackBackups and throws BackupError on the first thing
// that does not fit, sending no request to EC2 or the controller. readRollbackBackups sets the
// paths, then runs the gateway, route table and NAT gateway readers in turn over the same struct.
// A file passes through readText, parseRecord and then the need helpers, which prove that a member
// exists and has the right type before other code indexes or converts it. File names count too: a
// suffix tells an HA gateway from a spoke, and a route table's file is named by its id.
bool validUtf8(const std::string& s) { return !text::firstNonUtf8(s); }

// The names in `dir`, sorted, without the temporary files a writer killed
// before its rename left behind (no backups); BackupError when it cannot be
// listed.
std::vector<std::string> listing(const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  fs::directory_iterator it(dir, ec);
  if (ec) throw BackupError("Cannot list " + dir + ": " + ec.message());
  for (const fs::directory_entry& entry : it) {
    std::string name = entry.path().filename().string();
    if (!isTemporaryFileName(name)) names.push_back(std::move(name));
  }
  // Directory order is unspecified. Sorting makes list_of_rts, and the two NAT gateways that are
  // picked, the same on every run.
  std::sort(names.begin(), names.end());
  return names;
}

bool isDirectory(const std::string& path) {
  std::error_code ec;
  // A missing path and a failed lookup both give false, as the error code is dropped; the callers
  // word the error.
  return fs::is_directory(path, ec);
}

bool endsWith(const std::string& s, const std::string& tail) {
  // The size test must come first, or the subtraction would wrap for a name shorter than the tail.
  // For "rtb-1.txt" and ".txt" it compares 4 characters from position 5.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The file's text; BackupError when it is not a readable regular file.
std::string readText(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw BackupError(path + " is not a file");
  try {
    return readFile(path, kMaxStoredFileBytes);
  } catch (const std::exception& e) {
    throw BackupError("Cannot read " + path + ": " + e.what());
  }
}

Json parseRecord(const std::string& path, const std::string& text) {
  // Tested before parsing, so that bad bytes are reported as an encoding fault with the path.
  if (!validUtf8(text)) throw BackupError(path + " is not UTF-8 text");
  Json record;
  try {
    record = text::parseStoredJson(path, text);
  } catch (const ValueError& e) {
    throw BackupError(e.what());
  }
  // A bare list or number is valid JSON too, but has no members for the checks that follow to look
  // up.
  if (!record.is_object()) throw BackupError(path + " does not hold a JSON object");
  return record;
}

// The reference points into `record`, so the record must outlive it.
const Json& need(const Json& record, const std::string& path, const std::string& key) {
  const Json* value = core::findMember(record, key);
  if (value == nullptr) throw BackupError(path + " has no '" + key + "'");
  return *value;
}

// Only the type is checked: an empty text passes.
void needText(const Json& record, const std::string& path, const std::string& key) {
  if (!need(record, path, key).is_string())
    throw BackupError(path + ": '" + key + "' is not a text");
}

// An empty list passes, and the elements are left to the caller to check.
const Json& needList(const Json& record, const std::string& path, const std::string& key) {
  const Json& value = need(record, path, key);
  if (!value.is_array()) throw BackupError(path + ": '" + key + "' is not a list");
  return value;
}

// The keys of a gateway record that rebuild it, for the spoke gateway
// (`spoke`) or its HA gateway.
void checkGatewayRecord(const Json& gw, const std::string& path, bool spoke) {
  needText(gw, path, "high_perf");
  needText(gw, path, "gw_subnet_cidr");
  // The zone is required only for exactly "yes". The check above has already proved that high_perf
  // is there to be indexed.
  if (gw["high_perf"] == "yes") needText(gw, path, "gw_zone");
  if (!spoke) return;
  for (const char* key : {"gw_name", "account_name", "vpc_size", "vpc_id", "vpc_region"})
    needText(gw, path, key);
  // This key must be present but may be null, while 'domain' and 'enable_nat' below may be missing
  // altogether.
  const Json& transit = need(gw, path, "transit_gw_name");
  if (!transit.is_string() && !transit.is_null())
    throw BackupError(path + ": 'transit_gw_name' is neither a text nor null");
  if (gw.contains("domain") && !gw["domain"].is_string() && !gw["domain"].is_null())
    throw BackupError(path + ": 'domain' is neither a text nor null");
  if (gw.contains("enable_nat") && !gw["enable_nat"].is_string())
    throw BackupError(path + ": 'enable_nat' is not a text");
  const Json& cidrs = need(gw, path, "customized_cidr_list");
  bool ok = cidrs.is_string() || cidrs.is_null() || cidrs.is_array();
  if (cidrs.is_array())
    for (const Json& c : cidrs) ok = ok && c.is_string();
  if (!ok)
    throw BackupError(path + ": 'customized_cidr_list' is neither a text nor a list of texts");
}

void readGatewayBackups(RollbackBackups& b, const std::string& vpc) {
  const std::string dir = b.vpcDir + "/gw";
  std::error_code ec;
  // symlink_status looks at the entry itself, so a dangling link named gw counts as present and
  // fails in listing, instead of passing for a VPC without spoke backups.
  if (!fs::exists(fs::symlink_status(dir, ec))) return;  // no spoke backups
  std::string gwPath, hagwPath;
  // No name is skipped by its ending here, unlike in the other two folders: a stray file that is
  // not a JSON object ends the read. Of several files of one kind, the last in sorted order is
  // kept.
  for (const std::string& name : listing(dir)) {
    const std::string path = dir + "/" + name;
    Json record = parseRecord(path, readText(path));
    if (endsWith(name, "-hagw.txt")) {
      b.hagw = std::move(record);
      hagwPath = path;
    } else {
      b.gw = std::move(record);
      gwPath = path;
    }
  }
  if (gwPath.empty())
    throw BackupError(dir + " holds no spoke gateway backup (only HA gateway backups or nothing)");
  // Must run before the comparison below, whose message converts vpc_id and gw_name to text.
  checkGatewayRecord(b.gw, gwPath, true);
  // The rollback deletes and rebuilds the gateway the backup names: it must
  // be this VPC's.
  if (b.gw["vpc_id"] != vpc)
    throw BackupError(
        gwPath + " is the backup of spoke gateway " + b.gw["gw_name"].get<std::string>() + " in " +
        b.gw["vpc_id"].get<std::string>() + ", not in " + vpc + "; nothing was changed");
  b.gwPath = gwPath;
  if (hagwPath.empty())
    throw BackupError(dir + " holds no HA gateway backup (" + b.gw["gw_name"].get<std::string>() +
                      "-hagw.txt)");
  checkGatewayRecord(b.hagw, hagwPath, false);
  // Set only once both records have passed, so true means that gw and hagw are both filled and
  // checked.
  b.spoke_backups_found = true;
}

void readRouteTableBackups(RollbackBackups& b, const std::string& vpc) {
  // Unlike the gw folder, this one is required, even if it is empty.
  if (!isDirectory(b.rtDir)) throw BackupError(b.rtDir + " is not a folder of route table backups");
  for (const std::string& name : listing(b.rtDir)) {
    if (!endsWith(name, ".txt")) continue;
    const std::string path = b.rtDir + "/" + name;
    const Json table = parseRecord(path, readText(path));
    needText(table, path, "RouteTableId");
    needText(table, path, "VpcId");
    // The table is checked in EC2 by the file's name and restored by the id
    // inside: both must name the same table, of this VPC.
    const std::string id = name.substr(0, name.size() - 4);
    if (table["RouteTableId"] != id)
      throw BackupError(path + " holds route table " + table["RouteTableId"].get<std::string>() +
                        ", not " + id + " that its name gives; nothing was changed");
    if (table["VpcId"] != vpc)
      throw BackupError(path + " is the backup of a route table in " +
                        table["VpcId"].get<std::string>() + ", not in " + vpc +
                        "; nothing was changed");
    for (const Json& route : needList(table, path, "Routes"))
      if (!route.is_object()) throw BackupError(path + ": a route is not a record");
    for (const Json& association : needList(table, path, "Associations"))
      if (!association.is_object()) throw BackupError(path + ": an association is not a record");
    for (const Json& vgw : needList(table, path, "PropagatingVgws"))
      if (!vgw.is_object() || !vgw.contains("GatewayId") || !vgw["GatewayId"].is_string())
        throw BackupError(path + ": a PropagatingVgws record has no 'GatewayId'");
    // Only the id is kept. The restore steps load the file again by that id, so the folder must
    // stay in place until they are done.
    b.list_of_rts.push_back(id);
  }
  // An empty folder is no fault: a flow stopped before it changed a table
  // saved none, and the rollback then has no table to restore.
}

void readNatGatewayBackups(RollbackBackups& b) {
  const std::string dir = b.vpcDir + "/natgw";
  if (!isDirectory(dir)) {
    std::cout << "No backups found\n" << std::flush;
    throw BackupError(dir + " is not a folder of NAT gateway backups");
  }
  std::vector<std::string> paths;
  for (const std::string& name : listing(dir)) {
    std::error_code ec;
    const std::string path = dir + "/" + name;
    // Subfolders and names with other endings are passed over and do not count towards the two
    // that are needed.
    if (endsWith(name, ".txt") && fs::is_regular_file(path, ec)) paths.push_back(path);
  }
  if (paths.size() < 2) {
    std::cout << "Not enough NAT gateway backups found\n" << std::flush;
    throw BackupError(dir + " holds " + std::to_string(paths.size()) +
                      " NAT gateway backup(s); two are needed");
  }
  // Only the first two in sorted order are used; with three backups the third is never opened.
  for (size_t i = 0; i < 2; ++i) {
    const std::string& path = paths[i];
    const std::string text = readText(path);
    // parseRecord makes the same test, but here the line for the console has to be printed before
    // the error is thrown.
    if (!validUtf8(text)) {
      std::cout << "Not enough NAT gateway backups found\n" << std::flush;
      throw BackupError(path + " is not UTF-8 text");
    }
    const Json record = parseRecord(path, text);
    NatGatewayBackup nat;
    nat.path = path;
    const std::string name = fs::path(path).filename().string();
    const Json* id = core::findMember(record, "NatGatewayId");
    // Without a text id in the record, the file name gives it: "nat-0a1.txt" becomes "nat-0a1".
    // temporaryNatGatewaysOf later uses this id as its key.
    nat.natGatewayId = id != nullptr && id->is_string() ? id->get<std::string>()
                                                        : name.substr(0, name.size() - 4);
    needText(record, path, "SubnetId");
    nat.subnet = record["SubnetId"];
    nat.tags = needList(record, path, "Tags");
    const Json& addresses = needList(record, path, "NatGatewayAddresses");
    // Only the first address is used, and it must be an object before AllocationId can be looked
    // up in it.
    if (addresses.empty() || !addresses[0].is_object())
      throw BackupError(path + ": 'NatGatewayAddresses' has no address");
    // An earlier build backed private NAT gateways up too: there is no EIP
    // to rebuild one on, and its routes are its own.
    if (aws::natGatewayIsPrivate(record))
      throw BackupError(path + " is the backup of private NAT gateway " +
                        core::textOr(record, "NatGatewayId", "?") +
                        ", which rollback does not rebuild (it has no EIP); nothing was changed");
    needText(addresses[0], path, "AllocationId");
    nat.allocation = addresses[0]["AllocationId"];
    // Reached only after every check on the record, so a normal return leaves exactly two entries,
    // in file name order.
    b.natgws.push_back(std::move(nat));
  }
}

}  // namespace

RollbackBackups readRollbackBackups(const std::string& backupdir, const std::string& vpc) {
  RollbackBackups b;
  b.vpcDir = backupdir + "/" + vpc;
  b.rtDir = b.vpcDir + "/rt";
  // The readers run in a fixed order, so a folder with several faults reports a gateway fault
  // before one in the route tables or NAT gateways.
  readGatewayBackups(b, vpc);
  readRouteTableBackups(b, vpc);
  readNatGatewayBackups(b);
  return b;
}

}  // namespace corvane::app
