/*
 * Turns each spoke gateway step into calls on the free functions of lib/spoke.hpp, reading the
 * session id and controller address at the moment of the call. A forward step checks what it
 * needs, sends the change and only then builds a memento, so a step that raised leaves none
 * behind. A memento goes to a record through toDict and comes back through fromDict, possibly in a
 * later run. Its restore() first asks the controller for the gateway through gatewayForUndo: a
 * gateway that is gone counts as undone, and one in another VPC raises before anything is changed.
 */
#include "lib/spoke_cmd.hpp"

#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "core/run_state.hpp"
#include "core/rollback_exception.hpp"
#include "lib/exception.hpp"
#include "lib/haverlock.hpp"
#include "lib/spoke.hpp"
#include "lib/spoke_support.hpp"
#include "lib/zelphard_change.hpp"

namespace corvane::lib::spoke {
namespace {

// Gives a reference to the global itself, so a login made after a command was built is the one it
// uses.
const std::string& cid() { return core::Globals::CID; }

// Checks only that a name is set; an empty text passes. className goes into the message to tell
// which command lacked its name.
std::string requiredName(const OptText& name, const char* className) {
  if (!name) throw ValueError(std::string(className) + ": no spoke gateway name is set");
  return *name;
}

}  // namespace

// Name and size are settled before the first request, so either ValueError leaves the controller
// untouched. A fixed spoke_gw_size of "t3.medium" wins over a gw_size of "c5.large".
std::unique_ptr<HsSpokeCreateMemento> HsSpokeCmd::create(const std::string& subnet_cidr, const OptText& eip,
                                                         const OptText& gw_size, const OptText& ha_gw_name,
                                                         const OptText& tag) {
  const OptText size = spoke_gw_size ? spoke_gw_size : gw_size;
  const std::string name = requiredName(spoke_gw_name, "HsSpokeCmd");
  if (!size)
    throw ValueError("Spoke gateway " + name + ": no gateway size is known for subnet " + subnet_cidr +
                     "; nothing was deployed");
  Common::logOperation("HsSpokeCmd");
  const std::string url = controllerUrlV2();
  // An HA gateway is created by naming its primary, so account, VPC and region go only into the
  // primary's request, and ha_gw_name only into the HA one.
  const Json info = primary ? deployPrimaryHsSpoke(cid(), url, account_name, name, *size, vpc_id, region,
                                                   subnet_cidr, eip, tag)
                            : deployHaHsSpoke(cid(), url, name, *size, subnet_cidr, eip, ha_gw_name, tag);
  // A dry run deployed nothing, so a gateway it could not name is no failure.
  if (controllerTakesChanges() && core::member(info, "gw_name").is_null())
    throw core::TessaroRollbackException("Spoke gateway " + name + " creation failure");
  return _saveMememto(info);
}

void HsSpokeCmd::delete_(const OptText& name) {
  Common::logOperation("HsSpokeCmd");
  // The argument wins over the member, which lets a command built without any name delete a
  // gateway.
  const std::string gw = name ? *name : requiredName(spoke_gw_name, "HsSpokeCmd");
  spokeLog().info("- Delete HS spoke gateway " + gw);
  deleteHsSpoke(cid(), controllerUrlV2(), gw);
}

std::unique_ptr<HsSpokeCreateMemento> HsSpokeCmd::_saveMememto(const Json& spoke_info) const {
  return std::make_unique<HsSpokeCreateMemento>(spoke_info);
}

// Reads back the one key that toDict() writes.
std::unique_ptr<HsSpokeCreateMemento> HsSpokeCreateMemento::fromDict(const Json& attributes) {
  core::MementoArgs args(kClassName, attributes);
  Json info = args.take("spoke_info");
  args.finish();
  return std::make_unique<HsSpokeCreateMemento>(std::move(info));
}

Json HsSpokeCreateMemento::restore() {
  const std::string name = textOf(core::member(spoke_info, "gw_name"), "gw_name of spoke_info");
  if (!gatewayForUndo(cid(), controllerUrlV2(), name)) {
    spokeLog().info("  spoke gateway " + name + " is not at the controller: deleted already");
    return nullptr;
  }
  // The default-built command has no name of its own; delete_ works because the name is passed in.
  HsSpokeCmd().delete_(name);
  return nullptr;
}

// A spoke_info without a text gw_name, as a dry run can leave, adds nothing to the plan instead of
// raising.
void HsSpokeCreateMemento::addToUndoPlan(core::UndoPlan& plan) const {
  const Json* name = core::findMember(spoke_info, "gw_name");
  if (name == nullptr || !name->is_string()) return;
  plan.addGateway(name->get<std::string>(), core::optionalText(spoke_info, "gw_public_ip"));
}

// Running it again is possible: deployHsSpoke skips subnets that already hold a gateway of the
// family.
void DeployHsSpokeGwCmd::execute() {
  Common::logOperation("DeployHsSpokeGwCmd");
  deployHsSpoke(cid(), controllerUrlV2(), account_name, requiredName(spoke_gw_name, "DeployHsSpokeGwCmd"),
                spoke_gw_size, vpc_id, region, natGwInfos, num_of_spoke);
}

// Works from the controller's current listing and not from what execute() created, so family
// members that were there before are deleted too.
void DeployHsSpokeGwCmd::undo() {
  Common::logOperation("DeployHsSpokeGwCmd");
  deleteAllHsSpokes(cid(), controllerUrlV2(), requiredName(spoke_gw_name, "DeployHsSpokeGwCmd"), vpc_id);
}

void DeployClassicSpokeGwCmd::execute() {
  Common::logOperation("DeployClassicSpokeGwCmd");
  deployClassicSpoke(cid(), controllerUrlV1(), account_name,
                     requiredName(spoke_gw_name, "DeployClassicSpokeGwCmd"), spoke_gw_size, vpc_id, region,
                     natGwInfos);
}

// Sends the deletion without looking the gateway up first; undoAsListed() is the variant that
// looks.
void DeployClassicSpokeGwCmd::undo() {
  Common::logOperation("DeployClassicSpokeGwCmd");
  deleteSpoke(cid(), controllerUrlV1(), requiredName(spoke_gw_name, "DeployClassicSpokeGwCmd"));
}

void DeployClassicSpokeGwCmd::undoAsListed() {
  const std::string name = requiredName(spoke_gw_name, "DeployClassicSpokeGwCmd");
  Common::logOperation("DeployClassicSpokeGwCmd");
  const auto listed = listedGateways(core::runVpc().value_or(""));
  if (!listed.count(name)) {
    spokeLog().info("  spoke gateway " + name + " is not at the controller: deleted already");
    return;
  }
  // For a gateway "sp1" the HA partner is looked up as "sp1-hagw". The result decides whether
  // deleteSpoke sends disable_spoke_ha before the deletion.
  const bool haListed = listed.count(name + "-hagw") > 0;
  if (!haListed) spokeLog().info("  spoke gateway " + name + " has no HA gateway: HA is off already");
  deleteSpoke(cid(), controllerUrlV1(), name, haListed);
}

// enableSNAT raises on a refusal, so no memento is made for SNAT that never went on.
std::unique_ptr<SnatEnableMemento> SnatCmd::enable() {
  Common::logOperation("SnatCmd");
  enableSNAT(spoke_gw_name, controllerUrlV2(), cid());
  return _saveMemento();
}

void SnatCmd::disable() {
  Common::logOperation("SnatCmd");
  // disable_snat gives null unless the controller refused; a non-null value is the refusing answer
  // itself.
  const Json refusal = disable_snat(cid(), controllerUrlV2(), spoke_gw_name);
  if (!refusal.is_null())
    throw TessaroException("the controller refused to disable SNAT on spoke gateway " + spoke_gw_name + ": " +
                           refusalText(refusal));
}

std::unique_ptr<SnatEnableMemento> SnatCmd::_saveMemento() const {
  return std::make_unique<SnatEnableMemento>(spoke_gw_name);
}

std::unique_ptr<SnatEnableMemento> SnatEnableMemento::fromDict(const Json& attributes) {
  core::MementoArgs args(kClassName, attributes);
  std::string name = args.takeText("spoke_gw_name");
  args.finish();
  return std::make_unique<SnatEnableMemento>(std::move(name));
}

namespace {

// Switches SNAT off on the gateway whose state `info` gives (see
// gatewayForUndo): nothing for a gateway gone or with SNAT off already.
void undoSnat(const std::string& spoke_gw_name, const std::optional<Json>& info) {
  if (!info) {
    spokeLog().info("  spoke gateway " + spoke_gw_name + " is not at the controller: its SNAT is gone with it");
    return;
  }
  // Only the exact text "no" counts as off. A missing enable_nat or another value still leads to
  // disable_snat.
  if (const Json* nat = core::findMember(*info, "enable_nat"); nat && *nat == Json("no")) {
    spokeLog().info("  SNAT is off on spoke gateway " + spoke_gw_name + " already");
    return;
  }
  SnatCmd(spoke_gw_name).disable();
}

}  // namespace

// Differs from SnatEnableMemento::restore() only in the look-up, which goes through the listing
// used for classic gateways.
void SnatCmd::undoOnClassic() {
  undoSnat(spoke_gw_name, classicGatewayForUndo(cid(), controllerUrlV2(), spoke_gw_name));
}

Json SnatEnableMemento::restore() {
  undoSnat(spoke_gw_name, gatewayForUndo(cid(), controllerUrlV2(), spoke_gw_name));
  return nullptr;
}

std::unique_ptr<ResizeSpokeGatewayMemento> ResizeSpokeGatewayCmd::execute() {
  Common::logOperation("ResizeSpokeGatewayCmd");
  changeSpokeSize(cid(), controllerUrlV2(), spoke_gw_name, to_gw_size);
  // from_gw_size is what the caller gave, not what the controller reported. The memento is made
  // even when the gateway already had to_gw_size.
  return _saveMemento();
}

std::unique_ptr<ResizeSpokeGatewayMemento> ResizeSpokeGatewayCmd::_saveMemento() const {
  return std::make_unique<ResizeSpokeGatewayMemento>(spoke_gw_name, from_gw_size, to_gw_size);
}

std::unique_ptr<ResizeSpokeGatewayMemento> ResizeSpokeGatewayMemento::fromDict(const Json& attributes) {
  core::MementoArgs args(kClassName, attributes);
  std::string name = args.takeText("spoke_gw_name");
  std::string from = args.takeText("from_gw_size");
  std::string to = args.takeText("to_gw_size");
  args.finish();
  return std::make_unique<ResizeSpokeGatewayMemento>(std::move(name), std::move(from), std::move(to));
}

Json ResizeSpokeGatewayMemento::restore() {
  if (!gatewayForUndo(cid(), controllerUrlV2(), spoke_gw_name)) {
    spokeLog().info("  spoke gateway " + spoke_gw_name + " is not at the controller: nothing to resize");
    return nullptr;
  }
  Common::logOperation("ResizeSpokeGatewayCmd");
  // Calls changeSpokeSize directly instead of through a command, because an undo must raise on a
  // refusal and not pass for done. A resize from "t3.medium" to "c5.xlarge" is sent here as
  // "t3.medium".
  changeSpokeSize(cid(), controllerUrlV2(), spoke_gw_name, from_gw_size, /*raiseOnRefusal=*/true);
  return nullptr;
}

}  // namespace corvane::lib::spoke
