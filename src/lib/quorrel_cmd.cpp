/*
 * Deletes NAT gateways so that they can be made again. A delete looks up the gateway by subnet and
 * EIP, writes its description to a backup file, deletes it and returns a memento holding the id
 * and the folder data. The memento goes to JSON and back through toDict and fromDict, and its
 * restore checks the id and folder before a new command reads that same backup file. The file
 * name, <id>.txt in the "nat" folder, is the link between the two halves, so every path built here
 * must agree on it.
 */
#include "lib/quorrel_cmd.hpp"

#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "core/run_state.hpp"
#include "core/stored_paths.hpp"
#include "lib/haverlock.hpp"
#include "lib/quorrel_routes.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/ec2_records.hpp"
#include "platform/base/error.hpp"
#include "platform/base/files.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::lib::quorrel {
namespace {

// A prefix test: rfind with start position 0 can match only at the very beginning of the id.
bool isVirtualId(const std::string& id) { return id.rfind(core::Globals::VIRTUAL_NATGW, 0) == 0; }

std::string azText(const Json& az) { return az.is_string() ? az.get<std::string>() : text::str(az); }

}  // namespace

std::string storedBase(const std::string& backupdir, const std::string& vpc_id, const std::string& version,
                       const std::string& loggerName) {
  const std::string base = version == "v1" ? backupdir + "/" + vpc_id : backupdir;
  return core::storedFolder(base, vpc_id, loggerName);
}

NatGwCmd::NatGwCmd(aws::Ec2Client& client, std::string vpc, std::string dir, std::string ver)
    : NatGwCmd("NatGwCmd", client, std::move(vpc), std::move(dir), std::move(ver)) {}

// Takes the class name as an argument so that a derived command logs its own name, and the banner
// appears once per command.
NatGwCmd::NatGwCmd(const char* className, aws::Ec2Client& client, std::string vpc, std::string dir,
                   std::string ver)
    : ec2_client(client), vpc_id(std::move(vpc)), backupdir(std::move(dir)), version(std::move(ver)) {
  Common::logOperation(className);
}

std::string NatGwCmd::natFolder() const {
  return version == "v1" ? backupdir + "/" + vpc_id + "/nat" : backupdir + "/nat";
}

// delete_ and notFound both build their result through this virtual method, so a derived command
// changes the memento type without repeating those steps. The folder and version are stored as
// given; storedBase combines them at restore.
std::unique_ptr<core::Memento> NatGwCmd::saveMemento(const std::string& nat_gw_id) const {
  return std::make_unique<NatGwDeleteMemento>(nat_gw_id, vpc_id, backupdir, version);
}

std::unique_ptr<core::Memento> NatGwCmd::delete_(const Json& record) {
  const std::string subnet = core::textMember(record, "subnet_id");
  const Json& eipValue = core::member(record, "eip");
  // A record without EIP names a NAT gateway without public IP, a private
  // one: it is left in place, and no other NAT gateway of its subnet is
  // taken for it.
  if (eipValue.is_null() || eipValue == Json(""))
    throw Error("the record of NAT gateway " + text::str(core::member(record, "nat_gw_id")) +
                " holds no EIP: a private NAT gateway is left in place, nothing deleted");
  const std::optional<std::string> eip = core::textMember(record, "eip");
  std::optional<VpcRouteTables> routes;
  // The route check guards the deletion; a client that holds its changes
  // deletes nothing, and its routes were never moved.
  if (check_routes && ec2_client.sendsChanges()) routes.emplace(ec2_client, vpc_id);
  const Json found = get_natgw_by_subnet(ec2_client, subnet, vpc_id, eip);
  // Comes before the not-found return, so a route that still leads to the recorded id stops the
  // step even when the look-up found nothing.
  if (routes)
    routes->refuseWhileRouted(core::textMember(found.empty() ? record : found.front(),
                                               found.empty() ? "nat_gw_id" : "NatGatewayId"));
  if (found.empty()) return notFound(record);
  const Json& natgw = found.front();
  // The id found can differ from the recorded one: if the record says nat-1 but nat-2 now holds
  // the EIP in that subnet, the backup is nat-2.txt and the memento names nat-2.
  const std::string id = core::textMember(natgw, "NatGatewayId");
  // Must come before the deletion: if the backup throws, the NAT gateway still stands, and
  // unrecordedDeletion takes the file as the sign that the step got this far.
  backup_natgw(id, natFolder(), ec2_client);
  delete_nat_gateway(ec2_client, id, *eip);
  return saveMemento(id);
}

std::unique_ptr<core::Memento> NatGwCmd::notFound(const Json& record) const {
  const std::string id = core::textMember(record, "nat_gw_id");
  std::string where = core::textMember(record, "subnet_id");
  const Json* eip = core::findMember(record, "eip");
  if (eip && eip->is_string()) where += " with " + eip->get<std::string>();
  log::getLogger(kLoggerName)
      .warning("  **Alert** NAT gateway " + id + " not found in " + where + ": nothing deleted, recorded as deleted");
  return saveMemento(id);
}

Json NatGwCmd::create(const std::string& nat_gw_id) {
  // The outcome has three shapes: null, the text id of a NAT gateway that already holds the EIP,
  // or a description object. Only null is rewritten below, so a caller can still receive plain
  // text here.
  Json outcome = restore_nat_gw(ec2_client, nat_gw_id, vpc_id, natFolder());
  if (outcome.is_null()) return Json{{"NatGatewayId", nullptr}};
  return outcome;
}

NatGwCmdV2::NatGwCmdV2(aws::Ec2Client& client, std::string vpc, std::string dir, std::string ver)
    : NatGwCmd("NatGwCmdV2", client, std::move(vpc), std::move(dir), std::move(ver)) {}

std::unique_ptr<core::Memento> NatGwCmdV2::saveMemento(const std::string& nat_gw_id) const {
  // The subnet is null until delete_ has run, and the memento's field is a plain string, so null
  // becomes an empty string, which addToUndoPlan skips.
  return std::make_unique<NatGwDeleteV2Memento>(
      nat_gw_id, vpc_id, subnet_id.is_string() ? subnet_id.get<std::string>() : std::string(), az,
      backupdir, version);
}

std::unique_ptr<core::Memento> NatGwCmdV2::delete_(const Json& record) {
  // Both members must be set before any return below, because saveMemento reads them, also when
  // the base class calls it.
  az = core::member(record, "az");
  subnet_id = core::textMember(record, "subnet_id");
  const std::string id = core::textMember(record, "nat_gw_id");
  // Tested before the base method runs, so a virtual record needs no EIP.
  if (isVirtualId(id)) {
    log::getLogger(kLoggerName).info("- no NATgw in " + subnet_id.get<std::string>() + " " + azText(az));
    return saveMemento(id);
  }
  return NatGwCmd::delete_(record);
}

// Hides the one-argument create of the base class and does not override it: a call through a
// NatGwCmd reference skips the virtual id test. It uses its arguments, not the members that
// delete_ sets.
Json NatGwCmdV2::create(const std::string& nat_gw_id, const std::string& subnet, const Json& zone) {
  if (isVirtualId(nat_gw_id)) {
    log::getLogger(kLoggerName).info("  no need to create NATgw in " + subnet + " " + azText(zone));
    return Json{{"NatGatewayId", nat_gw_id}};
  }
  return NatGwCmd::create(nat_gw_id);
}

std::unique_ptr<NatGwDeleteMemento> NatGwDeleteMemento::fromDict(const Json& attributes) {
  core::MementoArgs args(kClassName, attributes);
  auto id = args.takeText("nat_gw_id");
  auto vpc = args.takeText("vpc_id");
  auto dir = args.takeText("backupdir");
  // A stored record without a version counts as "v1", so its backup is sought under
  // <backupdir>/<vpc_id>/nat.
  auto ver = args.takeText("version", "v1");
  args.finish();
  return std::make_unique<NatGwDeleteMemento>(id, vpc, dir, ver);
}

// The keys must match those fromDict takes. The JSON type keeps insertion order, so this is also
// the order in which they are written.
Json NatGwDeleteMemento::toDict() const {
  Json d = Json::object();
  d["nat_gw_id"] = nat_gw_id;
  d["vpc_id"] = vpc_id;
  d["backupdir"] = backupdir;
  d["version"] = version;
  return d;
}

Json NatGwDeleteMemento::restore() {
  auto client = core::currentEc2Client();
  // The stored folder and id come from memento.json, which may have been
  // downloaded: read only inside this run's VPC backup folder.
  core::safeName(nat_gw_id, "NAT gateway id", kLoggerName);
  const std::string base = storedBase(backupdir, vpc_id, version, kLoggerName);
  // The base already contains the VPC level where "v1" needs it, so the command gets "v2". With
  // "v1", a base of /b/vpc-1 would become /b/vpc-1/vpc-1/nat instead of /b/vpc-1/nat.
  NatGwCmd cmd(*client, vpc_id, base, "v2");
  cmd.create(nat_gw_id);
  return nullptr;
}

void NatGwDeleteMemento::addToUndoPlan(core::UndoPlan& plan) const {
  core::safeName(nat_gw_id, "NAT gateway id", kLoggerName);
  const std::string base = storedBase(backupdir, vpc_id, version, kLoggerName);
  // The same path that restore reads, so the plan names the file actually used.
  plan.recreated.push_back({nat_gw_id, joinPath(joinPath(base, "nat"), nat_gw_id + ".txt")});
}

std::unique_ptr<NatGwDeleteV2Memento> NatGwDeleteV2Memento::fromDict(const Json& attributes) {
  core::MementoArgs args(kClassName, attributes);
  auto id = args.takeText("nat_gw_id");
  auto vpc = args.takeText("vpc_id");
  auto subnet = args.takeText("subnet_id");
  Json zone = args.take("az");
  auto dir = args.takeText("backupdir");
  auto ver = args.takeText("version", "v1");
  args.finish();
  return std::make_unique<NatGwDeleteV2Memento>(id, vpc, subnet, zone, dir, ver);
}

Json NatGwDeleteV2Memento::toDict() const {
  Json d = Json::object();
  d["nat_gw_id"] = nat_gw_id;
  d["vpc_id"] = vpc_id;
  d["backupdir"] = backupdir;
  d["version"] = version;
  d["subnet_id"] = subnet_id;
  d["az"] = az;
  return d;
}

Json NatGwDeleteV2Memento::restore() {
  auto client = core::currentEc2Client();
  // The id and folder checks run for a virtual id too, although create then has nothing to make.
  core::safeName(nat_gw_id, "NAT gateway id", kLoggerName);
  const std::string base = storedBase(backupdir, vpc_id, version, kLoggerName);
  NatGwCmdV2 cmd(*client, vpc_id, base, "v2");
  cmd.create(nat_gw_id, subnet_id, az);
  return nullptr;
}

void NatGwDeleteV2Memento::addToUndoPlan(core::UndoPlan& plan) const {
  // Stands before the virtual test so that a virtual NAT gateway still contributes its subnet to
  // the plan.
  if (!subnet_id.empty()) plan.addPlace(nat_gw_id, subnet_id, std::nullopt);
  if (isVirtualId(nat_gw_id)) return;
  core::safeName(nat_gw_id, "NAT gateway id", kLoggerName);
  const std::string base = storedBase(backupdir, vpc_id, version, kLoggerName);
  plan.recreated.push_back({nat_gw_id, joinPath(joinPath(base, "nat"), nat_gw_id + ".txt")});
}

std::unique_ptr<core::Memento> unrecordedDeletion(aws::Ec2Client& ec2, const std::string& vpc_id,
                                                  const std::string& backupdir, const std::string& version,
                                                  const Json& record, bool v2) {
  const std::string id = core::textMember(record, "nat_gw_id");
  const std::optional<std::string> eip = core::optionalText(record, "eip");
  if (!eip || eip->empty() || (v2 && isVirtualId(id))) return nullptr;
  core::safeName(id, "NAT gateway id", kLoggerName);
  // The same rule as NatGwCmd::natFolder; if the two differed, the backup of an interrupted step
  // would not be found.
  const std::string natFolder = version == "v1" ? backupdir + "/" + vpc_id + "/nat" : backupdir + "/nat";
  const std::string backup = joinPath(natFolder, id + ".txt");
  if (!existsAt(backup)) return nullptr;
  const std::string subnet = core::textMember(record, "subnet_id");
  // An available NAT gateway still holds the EIP in this subnet, so the deletion has not taken
  // effect and the normal step has to run.
  if (!get_natgw_by_subnet(ec2, subnet, vpc_id, eip).empty()) return nullptr;
  log::getLogger(kLoggerName)
      .info("  NAT gateway " + id + " was deleted by a run that stopped before recording it; " + backup +
            " makes it again");
  // The look-up sees only available NAT gateways, so one that is still being deleted also counts
  // as gone; the wait covers that case before the step is recorded as finished.
  ec2.waitNatGatewayDeleted({{"NatGatewayIds", Json::array({id})}});
  if (v2) return std::make_unique<NatGwDeleteV2Memento>(id, vpc_id, subnet, core::member(record, "az"), backupdir, version);
  return std::make_unique<NatGwDeleteMemento>(id, vpc_id, backupdir, version);
}

}  // namespace corvane::lib::quorrel
