/*
 * Decides whether a run may start by testing backup names, the backup folder, NAT gateways and
 * route tables. The NAT gateway lookups ask EC2; the route checks make no call and read one
 * DescribeRouteTables reply that the caller passes in, so they all judge the same state. A failed
 * name or folder check throws Error, while a route refusal prints its lines and throws
 * ProcessExit. The two route refusals belong together: the one for NAT gateways left in place
 * skips blackhole routes, which the other handles.
 */
#include "app/single_vpc_flow_checks.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/single_vpc_request.hpp"
#include "core/record_access.hpp"
#include "lib/kettlewyn.hpp"
#include "platform/awssdk/ec2_filters.hpp"
#include "platform/awssdk/ec2_records.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

// "b" with "b/rt" in mind: folder "b" and name "rt" give "b/rt", and so does folder "b/". An empty
// folder gives "rt", relative to the working directory.
std::string joinedPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Never returns, so the callers below go on without an else once their condition is false.
[[noreturn]] void unusableFolder(const std::string& folder, const std::string& reason) {
  throw Error("The backup folder " + folder + " cannot be written: " + reason +
              "; nothing was changed");
}

// Creates and removes a file in `folder`, in the temporary-file form that
// the folder's readers pass over.
void probeWrite(const std::string& folder) {
  // mkstemp writes the chosen name over the XXXXXX in place, so `path` cannot be const, and
  // afterwards it names the very file to unlink.
  std::string path = joinedPath(folder, ".write-check.tmp.XXXXXX");
  const int fd = ::mkstemp(path.data());
  // errno is read before any other call can change it.
  if (fd < 0) unusableFolder(folder, std::strerror(errno));
  ::close(fd);
  ::unlink(path.c_str());
}

}  // namespace

void requireBackupName(const std::string& name, const std::string& what,
                       const std::string& tail) {
  // ".." is refused anywhere in the name, so "a..b" fails just as "../a" does. An ordinary id such
  // as "nat-0a1" passes.
  if (name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
      name.find('\0') == std::string::npos)
    return;
  throw Error(what + " " + text::repr(text::Json(name)) +
              " cannot name a backup file: it holds \"/\", \"..\" or NUL" + tail);
}

void requireWritableBackupFolder(const std::string& folder,
                                 const std::vector<std::string>& subfolders) {
  // With an error_code these calls report failure through `ec` instead of throwing
  // filesystem_error, so the operator gets the message that names the folder.
  std::error_code ec;
  // A folder that exists already is no error here, so repeated runs can share one.
  fs::create_directories(folder, ec);
  if (ec) unusableFolder(folder, ec.message());
  if (!fs::is_directory(folder, ec)) unusableFolder(folder, "it is not a folder");
  probeWrite(folder);
  for (const std::string& sub : subfolders) {
    const std::string path = joinedPath(folder, sub);
    // status follows symbolic links, so a link to a folder counts as a folder. `ec` is not read
    // here: the file type alone tells a missing subfolder from one that is in the way.
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) continue;
    if (status.type() != fs::file_type::directory) unusableFolder(path, "it is not a folder");
    // A writable parent says nothing about a subfolder's own permissions, hence a probe in each
    // one that exists.
    probeWrite(path);
  }
}

std::optional<std::string> temporaryName(const text::Json& natGateway) {
  if (!natGateway.is_object()) return std::nullopt;
  auto tags = natGateway.find("Tags");
  if (tags == natGateway.end() || !tags->is_array()) return std::nullopt;
  for (const text::Json& tag : *tags) {
    // Lenient on purpose: any tag that is not a Name tag with one of the two
    // names is passed over, whatever it holds.
    if (!tag.is_object()) continue;
    const text::Json* key = core::findMember(tag, "Key");
    const text::Json* value = core::findMember(tag, "Value");
    if (key == nullptr || *key != "Name" || value == nullptr) continue;
    // The value has just compared equal to a string, so get<std::string> cannot meet another type.
    if (*value == "temp-gw1" || *value == "temp-gw2") return value->get<std::string>();
  }
  return std::nullopt;
}

std::vector<std::string> temporaryNatGatewaysIn(aws::Ec2Client& client, const std::string& vpc) {
  using text::Json;
  // Filtered on the VPC and the state only: the Name tag is compared here.
  const Json reply = client.describeNatGateways(
      aws::NatGatewayQuery().vpc(vpc).states({"pending", "available"}).params());
  std::vector<std::string> ids;
  for (const Json& natGateway : core::listOrEmpty(reply, "NatGateways")) {
    if (!temporaryName(natGateway)) continue;
    const Json* id = core::findMember(natGateway, "NatGatewayId");
    // A record with a missing or non-text id is still listed, in printed form, so that it still
    // makes the result non-empty and stops the run.
    ids.push_back(id && id->is_string() ? id->get<std::string>() : text::repr(id ? *id : Json()));
  }
  return ids;
}

std::vector<std::string> privateNatGatewaysIn(aws::Ec2Client& client, const std::string& vpc) {
  const text::Json reply =
      client.describeNatGateways(aws::NatGatewayQuery().vpc(vpc).states({"available"}).params());
  std::vector<std::string> ids;
  for (const text::Json& natGateway : core::listOrEmpty(reply, "NatGateways"))
    if (aws::natGatewayIsPrivate(natGateway)) ids.push_back(core::textMember(natGateway, "NatGatewayId"));
  return ids;
}

void refuseDefaultRoutesSnatWouldMakeLive(const text::Json& tables) {
  // The flow moves every other route of the NAT gateways it deletes to a
  // temporary NAT gateway: only blackhole default routes are left to refuse.
  const auto uncarried = lib::kettlewyn::routesSnatCannotCarry(tables, {});
  // All refused routes are printed before the exit, so the operator sees the whole list in one
  // run.
  if (uncarried.empty()) return;
  for (const auto& r : uncarried) v1::printProgress({r.refusal()});
  throw ProcessExit{1};
}

void refuseDefaultRoutesOfNatGatewaysLeftInPlace(const text::Json& tables,
                                                 const std::vector<std::string>& replaced,
                                                 const std::vector<std::string>& privateNats) {
  // A linear search is enough for these short id lists; an empty list matches nothing.
  const auto among = [](const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  std::vector<lib::kettlewyn::UncarriedRoute> uncarried;
  for (const text::Json& table : core::listOrEmpty(tables, "RouteTables")) {
    for (const text::Json& route : core::listOrEmpty(table, "Routes")) {
      // A route to another kind of target, such as an internet gateway, has no NatGatewayId, reads
      // as "" and is skipped below.
      const std::string nat = core::textOr(route, "NatGatewayId", "");
      if (core::textOr(route, "DestinationCidrBlock", "") != "0.0.0.0/0" || nat.empty() ||
          lib::kettlewyn::isBlackhole(route) || among(replaced, nat) || among(privateNats, nat))
        continue;
      uncarried.push_back({core::textMember(table, "RouteTableId"), "0.0.0.0/0", nat,
                           "NAT gateway " + nat +
                               " is not one this run replaces (--nat-gw-tag leaves it out, or it is not "
                               "available), and single-IP SNAT would take its default route to the spoke "
                               "gateway, where rollback cannot tell it apart"});
    }
  }
  if (uncarried.empty()) return;
  for (const auto& r : uncarried) v1::printProgress({r.refusal()});
  throw ProcessExit{1};
}

std::vector<std::string> tablesWithDefaultRouteTo(const text::Json& tables,
                                                  const std::vector<std::string>& natGatewayIds) {
  std::vector<std::string> ids;
  for (const text::Json& table : core::listOrEmpty(tables, "RouteTables")) {
    for (const text::Json& route : core::listOrEmpty(table, "Routes")) {
      const std::string nat = core::textOr(route, "NatGatewayId", "");
      // Unlike the refusal above, this does not look at the blackhole state; the flow has already
      // refused such routes when it calls this.
      if (core::textOr(route, "DestinationCidrBlock", "") != "0.0.0.0/0" || nat.empty() ||
          std::find(natGatewayIds.begin(), natGatewayIds.end(), nat) == natGatewayIds.end())
        continue;
      ids.push_back(core::textMember(table, "RouteTableId"));
    }
  }
  return ids;
}

}  // namespace corvane::app
