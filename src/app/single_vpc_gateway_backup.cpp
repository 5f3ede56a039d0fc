// The look-up of the spoke gateway that serves a VPC, and its backup into the
// gw/ folder of the single-VPC backup folder, which rollback reads later.
#include "app/single_vpc_controller.hpp"
#include "app/single_vpc_flow_checks.hpp"
#include "app/single_vpc_ec2_support.hpp"
#include "app/single_vpc_request.hpp"
#include "core/record_access.hpp"
#include "platform/base/error.hpp"
#include "platform/base/files.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::app {
namespace {

using v1::callForm;
using v1::printProgress;
using v1::lookUp;

}  // namespace

// For callers that need the gateway to exist: a reply without results ends in the Error thrown by
// lookUp, whose message carries the last argument, for example "get_gateway_info for gw1".
Json get_gateway_info(const std::string& controller_api_url, const std::string& CID,
                      const std::string& username, const std::string& password,
                      const std::string& name) {
  return lookUp(controller_api_url,
                callForm(CID, username, password, "get_gateway_info", {{"gateway_name", name}}),
                "get_gateway_info for " + name);
}

// Sends the same form as get_gateway_info, but a reply without results gives no value. Transport
// errors still throw, so an empty result means that the controller did answer.
std::optional<Json> find_gateway_info(const std::string& controller_api_url,
                                      const std::string& CID, const std::string& username,
                                      const std::string& password, const std::string& name) {
  return v1::lookUpIfAny(controller_api_url, callForm(CID, username, password, "get_gateway_info",
                                                      {{"gateway_name", name}}));
}

// Asks for the listed gateways' records one by one, since the VPC is read from each record and not
// from the list. The loop runs to the end of the list: if gw1 and gw2 both report the VPC, the
// result describes gw2. A caller that gets a result can rely on both gateway records having been
// found.
ExistingGwInfo get_existing_gw_info(const std::string& controller_api_url,
                                    const std::string& CID, const std::string& username,
                                    const std::string& password, const std::string& vpc) {
  const Json names = lookUp(controller_api_url,
                           callForm(CID, username, password, "list_spoke_gws", {}), "list_spoke_gws");
  if (!names.is_array()) throw TypeError("The controller's spoke gateway list is not a list");

  std::optional<ExistingGwInfo> found;
  for (const Json& entry : names) {
    const std::string name = text::str(entry);
    Json info = get_gateway_info(controller_api_url, CID, username, password, name);
    const Json& vpcId = core::member(info, "vpc_id");
    // A vpc_id that is not text, such as null, counts as another VPC instead of making
    // get<std::string> throw.
    if (!(vpcId.is_string() && vpcId.get<std::string>() == vpc)) continue;
    ExistingGwInfo match;
    match.spoke_to_detach = name;
    match.transit_to_detach_from = core::nullableText(info, "transit_gw_name");
    // The record is moved away here, so everything needed from it has to be read above this line.
    match.existing_spoke_gw_info = std::move(info);
    // The HA partner is found by name alone, gw1 giving gw1-hagw. Without a record for it the
    // look-up throws, so a match is never returned half filled.
    match.existing_spoke_hagw_info =
        get_gateway_info(controller_api_url, CID, username, password, name + "-hagw");
    found = std::move(match);
  }

  // Both lines are printed before the check for a match, so a run that found nothing shows None in
  // each.
  printProgress({"Spoke gateway to detach",
                 found ? std::optional<std::string>(found->spoke_to_detach) : std::nullopt});
  printProgress({"Transit gateway to detach from",
                 found ? found->transit_to_detach_from : std::nullopt});
  if (!found) {
    printProgress({"Couldn't find a spoke gateway in the VPC", vpc});
    // Finding no gateway ends the run with status 0, so to a calling script it is not a failure.
    throw ProcessExit{0};
  }
  // The move is needed because *found is part of the optional; a plain return would copy both JSON
  // records.
  return std::move(*found);
}

// Both records are fetched before the folder or a file is made, so a gateway whose HA partner has
// no record leaves nothing behind. The name is checked first because it becomes part of the file
// names: gw1 gives gw1.txt and gw1-hagw.txt.
void backup_spoke_gw(const std::string& controller_api_url, const std::string& CID,
                     const std::string& username, const std::string& password,
                     const std::string& spoke_gw, const std::string& gw_backupdir) {
  requireBackupName(spoke_gw, "The spoke gateway name");
  const Json spoke = get_gateway_info(controller_api_url, CID, username, password, spoke_gw);
  const Json hagw = get_gateway_info(controller_api_url, CID, username, password, spoke_gw + "-hagw");

  printProgress({"Backing up spoke gateway information"});
  // The first backup of a gateway is the one rollback must find: an existing
  // file is left alone.
  ec2ops::ensureBackupFolder(gw_backupdir);
  ec2ops::saveOnce(joinPath(gw_backupdir, spoke_gw + ".txt"), spoke,
                   "Saving spoke gateway backup to");
  ec2ops::saveOnce(joinPath(gw_backupdir, spoke_gw + "-hagw.txt"), hagw,
                   "Saving spoke HA gateway backup to");
}

}  // namespace corvane::app
