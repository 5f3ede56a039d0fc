// The look-up of the spoke gateway that serves a VPC, and its backup into the
// gw/ folder of the single-VPC backup folder, which rollback reads later.
#include <filesystem>

#include "app/single_vpc_controller.hpp"
#include "app/single_vpc_request.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/error.hpp"

namespace corvane::app {
namespace {

using v1::callForm;
using v1::printProgress;
using v1::lookUp;

Json gatewayInfo(const std::string& url, const std::string& CID, const std::string& username,
                 const std::string& password, const std::string& name) {
  return lookUp(url, callForm(CID, username, password, "get_gateway_info", {{"gateway_name", name}}),
                "get_gateway_info for " + name);
}

std::optional<std::string> optionalText(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return lib::fieldText(value);
}

// Writes the description as one line of JSON unless something is already
// there: the first backup of a gateway is the one rollback must find.
void saveOnce(const std::string& path, const Json& description, const char* savingText) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    printProgress({"File", path, "already exists. Skipping backup."});
    return;
  }
  printProgress({savingText, path});
  writeFileAtomically(path, text::dumpJson(description));
}

}  // namespace

ExistingGwInfo get_existing_gw_info(const std::string& controller_api_url,
                                    const std::string& CID, const std::string& username,
                                    const std::string& password, const std::string& vpc) {
  const Json names = lookUp(controller_api_url,
                           callForm(CID, username, password, "list_spoke_gws", {}), "list_spoke_gws");
  if (!names.is_array()) throw TypeError("The controller's spoke gateway list is not a list");

  std::optional<ExistingGwInfo> found;
  for (const Json& entry : names) {
    const std::string name = lib::fieldText(entry);
    Json info = gatewayInfo(controller_api_url, CID, username, password, name);
    const Json& vpcId = lib::replyMember(info, "vpc_id");
    if (!(vpcId.is_string() && vpcId.get<std::string>() == vpc)) continue;
    ExistingGwInfo match;
    match.spoke_to_detach = name;
    match.transit_to_detach_from = optionalText(lib::replyMember(info, "transit_gw_name"));
    match.existing_spoke_gw_info = std::move(info);
    match.existing_spoke_hagw_info =
        gatewayInfo(controller_api_url, CID, username, password, name + "-hagw");
    found = std::move(match);
  }

  printProgress({"Spoke gateway to detach",
                 found ? std::optional<std::string>(found->spoke_to_detach) : std::nullopt});
  printProgress({"Transit gateway to detach from",
                 found ? found->transit_to_detach_from : std::nullopt});
  if (!found) {
    printProgress({"Couldn't find a spoke gateway in the VPC", vpc});
    throw ProcessExit{0};
  }
  return std::move(*found);
}

void backup_spoke_gw(const std::string& controller_api_url, const std::string& CID,
                     const std::string& username, const std::string& password,
                     const std::string& spoke_gw, const std::string& gw_backupdir) {
  const Json spoke = gatewayInfo(controller_api_url, CID, username, password, spoke_gw);
  const Json hagw = gatewayInfo(controller_api_url, CID, username, password, spoke_gw + "-hagw");

  printProgress({"Backing up spoke gateway information"});
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(gw_backupdir, ec))) {
    printProgress({"Backup directory " + gw_backupdir + " doesn't exist, creating."});
    std::filesystem::create_directories(gw_backupdir, ec);
    if (ec) throw Error("Cannot create the folder " + gw_backupdir + ": " + ec.message());
  }
  const std::string dir =
      gw_backupdir.empty() || gw_backupdir.back() == '/' ? gw_backupdir : gw_backupdir + "/";
  saveOnce(dir + spoke_gw + ".txt", spoke, "Saving spoke gateway backup to");
  saveOnce(dir + spoke_gw + "-hagw.txt", hagw, "Saving spoke HA gateway backup to");
}

}  // namespace corvane::app
