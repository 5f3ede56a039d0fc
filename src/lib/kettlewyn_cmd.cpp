#include "lib/kettlewyn_cmd.hpp"

#include <filesystem>
#include <system_error>

#include "core/record_access.hpp"
#include "core/rollback_exception.hpp"
#include "core/run_state.hpp"
#include "core/stored_paths.hpp"
#include "lib/haverlock.hpp"
#include "lib/quorrel.hpp"
#include "lib/quorrel_cmd.hpp"
#include "lib/run_files.hpp"
#include "platform/awssdk/ec2_records.hpp"
#include "platform/base/error.hpp"
#include "platform/base/files.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/json_text.hpp"
#include "platform/text/stored_json.hpp"

namespace corvane::lib::kettlewyn {
namespace {

log::Logger& cmdLog() { return log::getLogger(kLoggerName); }

// "- Delete <folder>" and the folder removed with everything in it; in a dry
// run the folder stays. A failure is an Alert, never an error of the undo.
void removeSnapshotFolder(const std::string& folder) {
  log::Logger& logger = cmdLog();
  logger.info("- Delete " + folder);
  if (!run_files::written()) return;
  std::error_code ec;
  if (!existsAt(folder)) {
    logger.warning("  **Alert** cannot remove " + folder + ": No such file or directory");
    return;
  }
  std::filesystem::remove_all(folder, ec);
  if (ec) logger.warning("  **Alert** cannot remove " + folder + ": " + ec.message());
}

// Where the undo of a snapshot sets its folder aside once every route is
// back: <folder>.undone, removed only after the record has left
// memento.json (afterUndone). A re-run of the undo that finds the folder
// gone and this one present knows the routes were moved back already.
std::string setAsideFolder(const std::string& folder) { return folder + ".undone"; }

// Whether the undo of the snapshot at `folder` has moved every route back
// already: the folder set aside, the folder itself not (a download may have
// brought it back from the mirror; then the moves run again, harmlessly).
bool movedBackAlready(const std::string& folder) {
  if (!run_files::written()) return false;
  return existsAt(setAsideFolder(folder)) && !existsAt(folder);
}

// Nothing is removed in a dry run (the run's writer).
void removeQuietly(const std::string& path) {
  const std::error_code ec = run_files::removeAll(path);
  if (ec) cmdLog().warning("  **Alert** cannot remove " + path + ": " + ec.message());
}

// "- Delete <folder>" and the folder renamed to its set-aside name (an older
// set-aside copy removed first); in a dry run the folder stays, and a missing
// one is an Alert. A folder that cannot be set aside raises: it would be taken for a snapshot still
// to undo, or be read by the next snapshot of its tag.
void setSnapshotAside(const std::string& folder) {
  cmdLog().info("- Delete " + folder);
  if (!run_files::written()) return;
  if (!existsAt(folder)) {
    // No route was to move (a move would have needed the folder): nothing
    // of the snapshot is lost with it.
    cmdLog().warning("  **Alert** cannot remove " + folder + ": No such file or directory");
    return;
  }
  const std::string aside = setAsideFolder(folder);
  std::error_code ec;
  std::filesystem::remove_all(aside, ec);
  if (!ec) std::filesystem::rename(folder, aside, ec);
  if (ec) throw Error("the routes of " + folder + " are back, but the folder cannot be set aside: " + ec.message());
}

// The snapshot step's end: the folder in place also when no table used the
// NAT gateways (so that a move of this run finds the snapshot, empty), and a
// set-aside copy of an earlier undo of the same tag removed (left by a
// process killed before it could remove it). Nothing but table files goes
// into the folder: what the snapshot holds is in the step's record.
void sealSnapshot(const std::string& folder, const std::string& tag) {
  const std::error_code ec = run_files::makeFolders(folder);
  if (ec) throw Error("cannot create the folder " + folder + ": " + ec.message());
  if (!tag.empty()) removeQuietly(setAsideFolder(folder));
}

// A stored attribute of an earlier version: the ids of the tables a
// snapshot wrote. Read so that such records still rebuild; what a revert
// must put back is read from the VPC's routes instead.
void dropEarlierTableList(core::MementoArgs& args) { (void)args.take("route_tables", nullptr); }

// The ids of NAT gateway records.
std::vector<std::string> recordIds(const Json& records) {
  std::vector<std::string> ids;
  for (const Json& record : records) ids.push_back(core::textMember(record, "nat_gw_id"));
  return ids;
}

template <class M>
std::unique_ptr<M> snapshotFromDict(const Json& attributes, bool withVersion) {
  core::MementoArgs args(M::kClassName, attributes);
  auto dir = args.takeText("backupdir");
  auto vpc = args.takeText("vpc_id");
  Json infos = args.take("nat_gw_infos");
  if (!infos.is_array()) throw TypeError(std::string(M::kClassName) + ": 'nat_gw_infos' is not a list");
  Json bucket = args.take("s3_bucket");
  auto tag = args.takeText("tag");
  std::optional<std::string> ver;
  if (withVersion) ver = args.takeText("version", "v1");
  dropEarlierTableList(args);
  args.finish();
  std::unique_ptr<M> memento;
  if constexpr (std::is_constructible_v<M, std::string, std::string, Json, Json, std::string, std::string>) {
    memento = std::make_unique<M>(dir, vpc, infos, bucket, tag, ver.value_or("v1"));
  } else {
    memento = std::make_unique<M>(dir, vpc, infos, bucket, tag);
  }
  return memento;
}

Json optionalMember(const Json& record, const char* key) {
  const Json* value = core::findMember(record, key);
  return value ? *value : Json(nullptr);
}

}  // namespace

// --- SnapshotRTCmd -------------------------------------------------------------------

SnapshotRTCmd::SnapshotRTCmd(aws::Ec2Client& client, std::string dir, std::string vpc, Json infos,
                             Json bucket, std::string t, std::string ver)
    : ec2_client(client), backupdir(std::move(dir)), vpc_id(std::move(vpc)), nat_gw_infos(std::move(infos)),
      s3_bucket(std::move(bucket)), tag(std::move(t)), version(std::move(ver)) {}

std::string SnapshotRTCmd::folder() const { return snapshotFolder(backupdir, vpc_id, tag, version); }

std::string SnapshotRTCmd::repointBase() const {
  return version == "v1" ? backupdir + "/" + vpc_id : backupdir;
}

std::unique_ptr<core::Memento> SnapshotRTCmd::saveMemento() const {
  return std::make_unique<SnapshotRTMemento>(backupdir, vpc_id, nat_gw_infos, s3_bucket, tag, version);
}

std::unique_ptr<core::Memento> SnapshotRTCmd::execute() {
  Common::logOperation(className());
  const std::vector<std::string> ids = recordIds(nat_gw_infos);
  backupAllRtbs(ec2_client, backupdir, vpc_id, nullptr, ids, tag, version);
  sealSnapshot(folder(), tag);
  return saveMemento();
}

void SnapshotRTCmd::restore() {
  Common::logOperation(className());
  if (!tag.empty() && movedBackAlready(folder())) {
    cmdLog().info("  the routes of " + folder() + " were moved back already");
    return;
  }
  for (const Json& record : nat_gw_infos) {
    const std::string subnet = core::textMember(record, "subnet_id");
    const std::optional<std::string> eip = core::nullableText(record, "eip");
    const std::string oldId = core::textMember(record, "nat_gw_id");
    auto found = _get_natgw_id_by_subnet(ec2_client, subnet, vpc_id, eip);
    if (!found) continue;
    restore_route_to_new_natgw_from_backup(ec2_client, oldId, *found, repointBase(), tag);
  }
  if (!tag.empty()) setSnapshotAside(folder());
}

void SnapshotRTCmd::removeSetAside() {
  if (tag.empty()) return;
  removeQuietly(setAsideFolder(folder()));
}

void SnapshotRTCmd::deleteSnapshot() {
  if (tag.empty()) {
    // The empty tag names the rt folder itself, with every other snapshot.
    cmdLog().warning("  **Alert** no snapshot tag: " + folder() + " is not removed");
    return;
  }
  removeSnapshotFolder(folder());
}

std::unique_ptr<core::Memento> SnapshotRTOnlyCmd::saveMemento() const {
  return std::make_unique<SnapshotRTOnlyMemento>(backupdir, vpc_id, nat_gw_infos, s3_bucket, tag, version);
}

void SnapshotRTOnlyCmd::restore() {
  Common::logOperation(className());
  deleteSnapshot();
}

// --- SnapshotRTCmdV2 -------------------------------------------------------------------

SnapshotRTCmdV2::SnapshotRTCmdV2(aws::Ec2Client& client, std::string dir, std::string vpc,
                                 quorrel::NatGwInfoList infos, Json bucket, std::string t)
    : ec2_client(client), backupdir(std::move(dir)), vpc_id(std::move(vpc)), nat_gw_infos(std::move(infos)),
      s3_bucket(std::move(bucket)), tag(std::move(t)) {}

std::unique_ptr<core::Memento> SnapshotRTCmdV2::execute() {
  Common::logOperation("SnapshotRTCmdV2");
  std::vector<std::string> ids;
  for (const auto& info : nat_gw_infos) ids.push_back(info->nat_gw_id);
  backupAllRtbs(ec2_client, backupdir, vpc_id, nullptr, ids, tag, "v2");
  sealSnapshot(snapshotFolder(backupdir, vpc_id, tag, "v2"), tag);
  return std::make_unique<SnapshotRTMementoV2>(backupdir, vpc_id, natGwRecords(nat_gw_infos), s3_bucket, tag);
}

void SnapshotRTCmdV2::restore() {
  Common::logOperation("SnapshotRTCmdV2");
  const std::string folder = snapshotFolder(backupdir, vpc_id, tag, "v2");
  if (!tag.empty() && movedBackAlready(folder)) {
    cmdLog().info("  the routes of " + folder + " were moved back already");
    return;
  }
  for (const auto& info : nat_gw_infos) {
    auto found = _get_natgw_id_by_subnet(ec2_client, info->subnet_id, vpc_id, info->eip());
    if (!found) continue;
    restore_route_to_new_natgw_from_backup(ec2_client, info->nat_gw_id, *found, backupdir, tag);
  }
  if (!tag.empty()) setSnapshotAside(folder);
}

void SnapshotRTCmdV2::removeSetAside() {
  if (tag.empty()) return;
  removeQuietly(setAsideFolder(snapshotFolder(backupdir, vpc_id, tag, "v2")));
}

void SnapshotRTCmdV2::deleteSnapshot() {
  if (tag.empty()) {
    cmdLog().warning("  **Alert** no snapshot tag: " + snapshotFolder(backupdir, vpc_id, tag, "v2") +
                     " is not removed");
    return;
  }
  removeSnapshotFolder(snapshotFolder(backupdir, vpc_id, tag, "v2"));
}

// --- Snapshot mementos -------------------------------------------------------------------

Json SnapshotMementoBase::toDict() const {
  Json d = Json::object();
  d["backupdir"] = backupdir;
  d["vpc_id"] = vpc_id;
  d["nat_gw_infos"] = nat_gw_infos;
  d["s3_bucket"] = s3_bucket;
  d["tag"] = tag;
  if (version) d["version"] = *version;
  return d;
}

void SnapshotMementoBase::addToUndoPlan(core::UndoPlan& plan) const {
  const std::string folder = snapshotFolder(safeBase(), vpc_id, tag, "v2");
  for (const Json& record : nat_gw_infos) {
    const Json* id = core::findMember(record, "nat_gw_id");
    const Json* subnet = core::findMember(record, "subnet_id");
    if (id && id->is_string() && subnet && subnet->is_string())
      plan.addPlace(id->get<std::string>(), subnet->get<std::string>(), core::optionalText(record, "eip"));
  }
  if (!tag.empty() && movedBackAlready(folder)) return;
  plan.addSnapshot(folder);
}

std::string SnapshotMementoBase::safeBase() const {
  core::safeName(tag, "snapshot tag", kLoggerName);
  return quorrel::storedBase(backupdir, vpc_id, version.value_or("v2"), kLoggerName);
}

std::unique_ptr<SnapshotRTMemento> SnapshotRTMemento::fromDict(const Json& attributes) {
  return snapshotFromDict<SnapshotRTMemento>(attributes, true);
}

Json SnapshotRTMemento::restore() {
  auto client = core::currentEc2Client();
  const std::string base = safeBase();
  // The stored layout is applied to the base folder already.
  SnapshotRTCmd cmd(*client, base, vpc_id, nat_gw_infos, s3_bucket, tag, "v2");
  cmd.restore();
  return nullptr;
}

void SnapshotRTMemento::afterUndone() {
  try {
    auto client = core::currentEc2Client();
    SnapshotRTCmd(*client, safeBase(), vpc_id, nat_gw_infos, s3_bucket, tag, "v2").removeSetAside();
  } catch (const std::exception& e) {
    cmdLog().warning(std::string("  **Alert** ") + e.what());
  }
}

std::unique_ptr<SnapshotRTOnlyMemento> SnapshotRTOnlyMemento::fromDict(const Json& attributes) {
  return snapshotFromDict<SnapshotRTOnlyMemento>(attributes, true);
}

Json SnapshotRTOnlyMemento::restore() {
  auto client = core::currentEc2Client();
  const std::string base = safeBase();
  SnapshotRTOnlyCmd cmd(*client, base, vpc_id, nat_gw_infos, s3_bucket, tag, "v2");
  cmd.restore();
  return nullptr;
}

std::unique_ptr<SnapshotRTMementoV2> SnapshotRTMementoV2::fromDict(const Json& attributes) {
  return snapshotFromDict<SnapshotRTMementoV2>(attributes, false);
}

Json SnapshotRTMementoV2::restore() {
  auto client = core::currentEc2Client();
  const std::string base = safeBase();
  SnapshotRTCmdV2 cmd(*client, base, vpc_id, natGwInfosOf(nat_gw_infos), s3_bucket, tag);
  cmd.restore();
  return nullptr;
}

void SnapshotRTMementoV2::afterUndone() {
  try {
    auto client = core::currentEc2Client();
    SnapshotRTCmdV2(*client, safeBase(), vpc_id, {}, s3_bucket, tag).removeSetAside();
  } catch (const std::exception& e) {
    cmdLog().warning(std::string("  **Alert** ") + e.what());
  }
}

Json natGwRecords(const quorrel::NatGwInfoList& infos) {
  Json out = Json::array();
  for (const auto& info : infos) {
    Json rec = Json::object();
    rec["nat_gw_id"] = info->nat_gw_id;
    rec["subnet_id"] = info->subnet_id;
    rec["subnet_cidr"] = info->subnet_cidr;
    rec["bps"] = info->bps;
    rec["size"] = info->plumetta;
    auto eip = info->eip();
    rec["eip"] = eip ? Json(*eip) : Json(nullptr);
    rec["initial_size"] = info->initial_gateway_size;
    rec["az"] = info->az;
    rec["target_spoke"] = info->target_spoke ? natGwRecords({info->target_spoke})[0] : Json(nullptr);
    out.push_back(std::move(rec));
  }
  return out;
}

quorrel::NatGwInfoList natGwInfosOf(const Json& records) {
  quorrel::NatGwInfoList out;
  for (const Json& rec : records) {
    Json addresses = Json::array();
    const Json eip = optionalMember(rec, "eip");
    if (!eip.is_null()) addresses.push_back(Json{{"PublicIp", eip}});
    Json natgw = {{"NatGatewayId", core::member(rec, "nat_gw_id")},
                  {"SubnetId", core::member(rec, "subnet_id")},
                  {"NatGatewayAddresses", addresses},
                  {"subnet_cidr", optionalMember(rec, "subnet_cidr")},
                  {"plumetta", optionalMember(rec, "size")},
                  {"initial_plumetta", optionalMember(rec, "initial_size")},
                  {"bps", optionalMember(rec, "bps")},
                  {"az", optionalMember(rec, "az")}};
    auto info = std::make_shared<quorrel::NatGwInfo>(natgw);
    const Json target = optionalMember(rec, "target_spoke");
    if (target.is_object()) info->setTargetSpoke(natGwInfosOf(Json::array({target}))[0]);
    out.push_back(std::move(info));
  }
  return out;
}

// --- Traffic moves -------------------------------------------------------------------

void NatGwTrafficCmd::move(const char* className, const std::string& subnet_id,
                           const std::optional<std::string>& eip) {
  Common::logOperation(className);
  auto target = _get_natgw_id_by_subnet(ec2_client, subnet_id, vpc_id, eip);
  if (!target) {
    std::string what = "move traffic from " + org_nat_gw_id + " failed --- no NATgw found in " + subnet_id;
    if (eip) what += " with " + *eip;
    cmdLog().error("**Error** " + what);
    throw core::TessaroRollbackException(what);
  }
  restore_route_to_new_natgw_from_backup(ec2_client, org_nat_gw_id, *target, backupdir, tag);
}

std::unique_ptr<core::Memento> NatGwTrafficCmd::saveMemento() const {
  return std::make_unique<NatGwTrafficMemento>(org_nat_gw_id, org_subnet_id, vpc_id, backupdir, tag);
}

std::unique_ptr<core::Memento> NatGwTrafficCmd::moveTraffic(const std::string& subnet_id) {
  move("NatGwTrafficCmd", subnet_id, std::nullopt);
  return saveMemento();
}

std::unique_ptr<core::Memento> NatGwTrafficCmdV2::moveTraffic(const std::string& subnet_id,
                                                                  const std::string& eip) {
  move("NatGwTrafficCmdV2", subnet_id, eip);
  return saveMemento();
}

std::unique_ptr<NatGwTrafficMemento> NatGwTrafficMemento::fromDict(const Json& attributes) {
  core::MementoArgs args(kClassName, attributes);
  auto id = args.takeText("nat_gw_id");
  auto subnet = args.takeText("subnet_id");
  auto vpc = args.takeText("vpc_id");
  auto dir = args.takeText("backupdir");
  auto t = args.takeText("tag");
  dropEarlierTableList(args);
  args.finish();
  return std::make_unique<NatGwTrafficMemento>(id, subnet, vpc, dir, t);
}

Json NatGwTrafficMemento::toDict() const {
  Json d = Json::object();
  d["nat_gw_id"] = nat_gw_id;
  d["subnet_id"] = subnet_id;
  d["vpc_id"] = vpc_id;
  d["backupdir"] = backupdir;
  d["tag"] = tag;
  return d;
}

void NatGwTrafficMemento::addToUndoPlan(core::UndoPlan& plan) const {
  core::safeName(tag, "snapshot tag", kLoggerName);
  const std::string base = core::storedFolder(backupdir, vpc_id, kLoggerName);
  plan.addPlace(nat_gw_id, subnet_id, std::nullopt);
  plan.addSnapshot(joinPath(joinPath(base, "rt"), tag));
}

Json NatGwTrafficMemento::restore() {
  auto client = core::currentEc2Client();
  core::safeName(tag, "snapshot tag", kLoggerName);
  // The id names the NAT gateway's backup file below.
  core::safeName(nat_gw_id, "NAT gateway id", kLoggerName);
  const std::string base = core::storedFolder(backupdir, vpc_id, kLoggerName);
  Common::logOperation("NatGwTrafficCmd");
  const Json available = quorrel::get_natgw_by_subnet(*client, subnet_id, vpc_id, std::nullopt);
  std::optional<std::string> target;
  std::string wanted;  // what the target must hold, for the error line
  for (const Json& natgw : available) {
    if (core::textMember(natgw, "NatGatewayId") == nat_gw_id) target = nat_gw_id;
  }
  const std::string backup = joinPath(joinPath(base, "nat"), nat_gw_id + ".txt");
  if (!target && existsAt(backup)) {
    // Deleted by this run and made again from this backup on the same EIP:
    // only the NAT gateway holding that EIP is the one the routes left.
    const Json saved = text::loadStoredJson(backup);
    const std::string eip = quorrel::backup_public_ip(saved, backup);
    wanted = " with " + eip;
    for (const Json& natgw : available) {
      // A private NAT gateway, or one without address, holds no EIP.
      if (aws::natGatewayPublicIp(natgw) == eip) target = core::textMember(natgw, "NatGatewayId");
    }
    // A dry run re-created nothing: the undo before this one (the NAT
    // gateway's deletion) would make it again from this backup on that EIP,
    // so the routes are reported going there, their snapshot read as ever.
    if (!target && !client->sendsChanges()) target = "(the NAT gateway re-created with " + eip + ")";
  } else if (!target && !available.empty()) {
    target = core::textMember(available.front(), "NatGatewayId");
  }
  if (!target) {
    // The routes cannot go back: raised, so that the record stays.
    const std::string what =
        "move traffic from " + nat_gw_id + " failed --- no NATgw found in " + subnet_id + wanted;
    cmdLog().error("**Error** " + what);
    throw core::TessaroRollbackException(what);
  }
  restore_route_to_new_natgw_from_backup(*client, nat_gw_id, *target, base, tag);
  return nullptr;
}

// --- Route-table clean-up -------------------------------------------------------------------

RouteTableCleanupCmd::RouteTableCleanupCmd(aws::Ec2Client& client, std::string vpc, std::vector<std::string> ids)
    : ec2_client(client), vpc_id(std::move(vpc)), nat_gw_ids(std::move(ids)) {
  Common::logOperation("RouteTableCleanupCmd");
}

std::unique_ptr<core::Memento> RouteTableCleanupCmd::execute() {
  retainQuadZeroNatgwRoutesInRtbs(ec2_client, vpc_id, nat_gw_ids);
  return std::make_unique<RouteTableCleanupMemento>(vpc_id, nat_gw_ids);
}

std::unique_ptr<RouteTableCleanupMemento> RouteTableCleanupMemento::fromDict(const Json& attributes) {
  core::MementoArgs args(kClassName, attributes);
  auto vpc = args.takeText("vpc_id");
  Json ids = args.take("nat_gw_ids");
  args.finish();
  if (!ids.is_array()) throw TypeError(std::string(kClassName) + ": 'nat_gw_ids' is not a list");
  std::vector<std::string> list;
  for (const Json& id : ids) {
    if (!id.is_string()) throw TypeError(std::string(kClassName) + ": 'nat_gw_ids' holds a non-text");
    list.push_back(id.get<std::string>());
  }
  return std::make_unique<RouteTableCleanupMemento>(vpc, list);
}

Json RouteTableCleanupMemento::toDict() const {
  Json d = Json::object();
  d["nat_gw_ids"] = nat_gw_ids;
  d["vpc_id"] = vpc_id;
  return d;
}

}  // namespace corvane::lib::kettlewyn
