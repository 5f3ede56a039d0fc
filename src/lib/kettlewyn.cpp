// Route-table snapshots, re-pointing snapshot routes and the removal of
// non-default NAT routes.
#include "lib/kettlewyn.hpp"

#include <filesystem>
#include <set>
#include <system_error>

#include "core/record_access.hpp"
#include "core/run_state.hpp"
#include "core/stored_paths.hpp"
#include "lib/quorrel.hpp"
#include "lib/run_files.hpp"
#include "platform/awssdk/ec2_filters.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/error.hpp"
#include "platform/base/files.hpp"
#include "platform/log/logging.hpp"
#include "platform/log/trace.hpp"
#include "platform/text/json_text.hpp"
#include "platform/text/stored_json.hpp"

namespace corvane::lib::kettlewyn {
namespace {


log::Logger& rtLog() { return log::getLogger(kLoggerName); }

// The NAT gateway a route targets, when it targets one.
std::optional<std::string> natTarget(const Json& route) {
  if (!route.is_object()) return std::nullopt;
  auto it = route.find("NatGatewayId");
  if (it == route.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string destinationText(const Json& route) {
  auto d = routeDestination(route);
  return d ? d->value : "None";
}

std::string idList(const std::vector<std::string>& ids) {
  Json list = Json::array();
  for (const auto& id : ids) list.push_back(id);
  return text::repr(list);
}

}  // namespace

std::optional<RouteDestination> routeDestination(const Json& route) {
  if (!route.is_object()) return std::nullopt;
  for (const char* member : {"DestinationCidrBlock", "DestinationIpv6CidrBlock", "DestinationPrefixListId"}) {
    auto it = route.find(member);
    if (it != route.end() && it->is_string()) return RouteDestination{member, it->get<std::string>()};
  }
  return std::nullopt;
}

bool isDefaultRoute(const RouteDestination& d) { return d.value == "0.0.0.0/0" || d.value == "::/0"; }

bool isBlackhole(const Json& route) {
  if (!route.is_object()) return false;
  auto it = route.find("State");
  return it != route.end() && *it == Json("blackhole");
}

std::vector<UncarriedRoute> routesSnatCannotCarry(const Json& describeReply, const std::set<std::string>& deletedNats) {
  std::vector<UncarriedRoute> out;
  for (const Json& table : core::member(describeReply, "RouteTables")) {
    const Json* routes = core::findMember(table, "Routes");
    if (routes == nullptr || !routes->is_array()) continue;
    for (const Json& route : *routes) {
      const auto dest = routeDestination(route);
      if (!dest) continue;
      const bool quadZero = dest->member == "DestinationCidrBlock" && dest->value == "0.0.0.0/0";
      const auto nat = natTarget(route);
      if (nat && deletedNats.count(*nat) && !quadZero && !isBlackhole(route)) {
        out.push_back({core::textMember(table, "RouteTableId"), dest->value, *nat,
                       "single-IP SNAT takes over only 0.0.0.0/0, and the run deletes " + *nat});
        continue;
      }
      if (!quadZero || !isBlackhole(route)) continue;
      std::string target = nat ? *nat : std::string();
      for (const char* key : {"GatewayId", "NetworkInterfaceId", "InstanceId", "TransitGatewayId",
                              "VpcPeeringConnectionId"})
        if (target.empty() && route.contains(key) && route[key].is_string()) target = route[key].get<std::string>();
      if (target.rfind("igw-", 0) == 0) continue;
      out.push_back({core::textMember(table, "RouteTableId"), dest->value, target.empty() ? "None" : target,
                     "it is a blackhole, which single-IP SNAT would make live and no revert can make a "
                     "blackhole again"});
    }
  }
  return out;
}

void replaceRouteOrCreate(aws::Ec2Client& client, const Json& params,
                          const std::function<bool(const std::exception&)>& createWhen) {
  try {
    client.replaceRoute(params);
  } catch (const Error& e) {
    if (!createWhen(e)) throw;
    client.createRoute(params);
  }
}

std::string snapshotFolder(const std::string& backupdir, const std::string& vpc, const std::string& tag,
                           const std::string& version) {
  const std::string base = version == "v1" ? joinPath(backupdir, vpc) : backupdir;
  return joinPath(joinPath(base, "rt"), tag);
}

namespace {

// The file that earlier versions wrote into every snapshot folder; skipped
// by the readers, which otherwise take every file as one table.
const char* const kEarlierMarker = "snapshot.taken";

// The table id a snapshot file's name gives: the name without ".txt".
std::string idOfFile(const std::string& file) {
  std::string name = std::filesystem::path(file).filename().string();
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) name.resize(name.size() - 4);
  return name;
}

}  // namespace

std::vector<std::string> snapshotTableFiles(const std::string& folder) {
  std::vector<std::string> files;
  for (std::string& file : folderFiles(folder)) {
    if (std::filesystem::path(file).filename() != kEarlierMarker) files.push_back(std::move(file));
  }
  return files;
}

std::vector<StoredTable> readSnapshotFiles(const std::string& folder) {
  std::vector<StoredTable> tables;
  // No folder: the step found no routed table (the S3 mirror keeps no empty
  // folder), or a dry run wrote none. Whether routes depended on it is for
  // the live routes to say (kettlewyn_revert.hpp).
  if (!existsAt(folder)) return tables;
  for (const std::string& file : snapshotTableFiles(folder)) {
    Json table = text::loadStoredJson(file);
    core::readStored(file, [&]() -> const Json& { return core::listMember(table, "Routes"); });
    const std::string rtbId = core::readStored(file, [&] { return core::textMember(table, "RouteTableId"); });
    // Restored by the id inside, read as the file's table: both must agree.
    if (rtbId != idOfFile(file))
      throw Error(file + " holds route table " + rtbId + ", not " + idOfFile(file) + " that its name gives");
    tables.push_back({file, rtbId, std::move(table)});
  }
  return tables;
}

std::set<std::string> tableIdsOf(const Json& describeReply) {
  std::set<std::string> ids;
  for (const Json& table : core::member(describeReply, "RouteTables")) ids.insert(core::textMember(table, "RouteTableId"));
  return ids;
}

std::vector<StoredTable> placeSnapshotTables(aws::Ec2Client& ec2_client, std::vector<StoredTable> tables,
                                             const std::set<std::string>& inVpc, const std::string& vpc,
                                             std::vector<std::string>* gone) {
  std::vector<std::string> elsewhere;
  for (const StoredTable& stored : tables)
    if (!inVpc.count(stored.rtbId)) elsewhere.push_back(stored.rtbId);
  if (elsewhere.empty()) return tables;
  // One look-up of every table not in the VPC: listed, it is another VPC's;
  // not listed, it no longer exists.
  Json ids = Json::array();
  for (const std::string& id : elsewhere) ids.push_back(id);
  const std::set<std::string> existing =
      tableIdsOf(ec2_client.describeRouteTables({{"Filters", Json::array({Json{{"Name", "route-table-id"}, {"Values", ids}}})}}));
  std::vector<StoredTable> kept;
  for (StoredTable& stored : tables) {
    if (inVpc.count(stored.rtbId)) {
      kept.push_back(std::move(stored));
      continue;
    }
    // A revert never points another VPC's routes at this VPC's gateways.
    if (existing.count(stored.rtbId))
      throw Error(stored.file + " names route table " + stored.rtbId + ", which is not a route table of " + vpc);
    if (gone) gone->push_back(stored.rtbId);
  }
  return kept;
}

std::vector<StoredTable> readSnapshot(aws::Ec2Client& ec2_client, const std::string& folder) {
  std::vector<StoredTable> tables = readSnapshotFiles(folder);
  const std::optional<std::string>& vpc = core::runVpc();
  if (!vpc || tables.empty()) return tables;
  std::vector<std::string> gone;
  tables = placeSnapshotTables(ec2_client, std::move(tables),
                               tableIdsOf(ec2_client.describeRouteTables(aws::inVpc(*vpc))), *vpc, &gone);
  for (const std::string& id : gone)
    rtLog().warning("  **Alert** route table " + id + " of " + folder + " no longer exists: nothing to put back there");
  return tables;
}

namespace {

// Calls fn(file, rtbId, route) for each route of the stored tables in
// `folder` whose target is the NAT gateway `nat_gw_id`, in file order. A
// stored table's id is read only when one of its routes matches; a damaged
// file raises naming it.
template <class F>
void forEachStoredRouteTo(const std::string& folder, const std::string& nat_gw_id, F&& fn) {
  for (const std::string& file : snapshotTableFiles(folder)) {
    const Json table = text::loadStoredJson(file);
    const Json& routes =
        core::readStored(file, [&]() -> const Json& { return core::listMember(table, "Routes"); });
    for (const Json& route : routes) {
      auto target = natTarget(route);
      if (!target || *target != nat_gw_id) continue;
      const std::string rtbId =
          core::readStored(file, [&] { return core::textMember(table, "RouteTableId"); });
      fn(file, rtbId, route);
    }
  }
}

// The same over tables read already.
template <class F>
void forEachRouteTo(const std::vector<StoredTable>& tables, const std::string& nat_gw_id, F&& fn) {
  for (const StoredTable& stored : tables) {
    for (const Json& route : core::listMember(stored.table, "Routes")) {
      auto target = natTarget(route);
      if (target && *target == nat_gw_id) fn(stored.file, stored.rtbId, route);
    }
  }
}

}  // namespace

std::optional<std::string> backup_rt(const std::string& rt_id, aws::Ec2Client& ec2_client,
                                     const std::string& backup_dir) {
  // A dry run keeps no backup: neither the table's look-up nor the lines
  // about its file.
  if (!run_files::written()) return std::nullopt;
  log::Logger& logger = rtLog();
  if (!existsAt(backup_dir)) {
    logger.info("    Backup directory " + backup_dir + " doesn't exist, creating.");
    const std::error_code ec = run_files::makeFolders(backup_dir);
    if (ec) throw Error("cannot create the folder " + backup_dir + ": " + ec.message());
  }
  try {
    const std::string path = joinPath(backup_dir, rt_id + ".txt");
    if (existsAt(path)) {
      logger.info("    File " + path + " already exists. Skipping backup.");
      return std::nullopt;
    }
    const Json reply = ec2_client.describeRouteTablesPage({{"RouteTableIds", Json::array({rt_id})}});
    const Json& table = core::itemOf(core::member(reply, "RouteTables"), 0);
    logger.info("    Saving route table to " + path);
    run_files::writeOnce(path, text::dumpJson(table, 2));
    return std::nullopt;
  } catch (const std::exception& e) {
    const std::string failed = "    The VPC route tables backup has failed";
    logger.error(failed);
    log::writeTrace(e);
    return failed;
  }
}

std::vector<std::string> backupAllRtbs(aws::Ec2Client& ec2_client, const std::string& backupdir,
                                       const std::string& vpc, const Json& rt_tag,
                                       const std::vector<std::string>& nat_gw_ids, const std::string& tag,
                                       const std::string& version) {
  log::Logger& logger = rtLog();
  logger.info("- Backup route tables");
  const Json reply = ec2_client.describeRouteTables(aws::inVpc(vpc));
  const std::set<std::string> wanted(nat_gw_ids.begin(), nat_gw_ids.end());
  const std::string folder = snapshotFolder(backupdir, vpc, tag, version);
  std::vector<std::string> toTag;
  std::vector<std::string> natTables;
  for (const Json& table : core::member(reply, "RouteTables")) {
    bool natTable = false;
    const Json& routes = core::member(table, "Routes");
    for (const Json& route : routes) {
      auto target = natTarget(route);
      if (!target || !wanted.count(*target)) continue;
      const std::string rtbId = core::textMember(table, "RouteTableId");
      logger.info("  backup route " + destinationText(route) + " to " + *target + " in " + rtbId);
      backup_rt(rtbId, ec2_client, folder);
      natTable = true;
    }
    if (!natTable) continue;
    const std::string rtbId = core::textMember(table, "RouteTableId");
    natTables.push_back(rtbId);
    if (rt_tag.is_null()) continue;
    bool tagged = false;
    auto tags = table.find("Tags");
    if (tags != table.end() && tags->is_array()) {
      for (const Json& t : *tags) {
        if (t.is_object() && t.contains("Key") && t.contains("Value") &&
            t["Key"] == core::member(rt_tag, "key") && t["Value"] == core::member(rt_tag, "value"))
          tagged = true;
      }
    }
    if (!tagged) toTag.push_back(rtbId);
  }
  // A table missing from the snapshot would keep its routes on a NAT gateway
  // that a later step deletes: stop here, before anything moves.
  if (run_files::written()) {
    std::vector<std::string> missing;
    for (const auto& rtbId : natTables)
      if (!existsAt(joinPath(folder, rtbId + ".txt"))) missing.push_back(rtbId);
    if (!missing.empty())
      throw Error("The route tables " + idList(missing) + " are missing from the snapshot " + folder);
  }
  if (!rt_tag.is_null()) tagRtbs(ec2_client, toTag, rt_tag);
  return natTables;
}

void tagRtbs(aws::Ec2Client& ec2_client, const std::vector<std::string>& rtbIds, const Json& tag) {
  if (rtbIds.empty() || tag.is_null()) return;
  try {
    ec2_client.createTags({{"Resources", rtbIds},
                           {"Tags", Json::array({Json{{"Key", core::member(tag, "key")},
                                                      {"Value", core::member(tag, "value")}}})}});
  } catch (const std::exception& e) {
    rtLog().error("  **Error** fail to tag route tables " + idList(rtbIds));
    log::writeTrace(e);
  }
}

void BackupAllRouteTableCmd::execute() { backupAllRtbs(ec2_client, backupdir, vpc, rt_tag, nat_gw_ids); }

std::vector<std::string> restore_route_to_new_natgw_from_backup(aws::Ec2Client& ec2_client,
                                                                const std::string& old_nat_gw_id,
                                                                const std::string& new_nat_gw_id,
                                                                const std::string& backupdir, const std::string& tag) {
  log::Logger& logger = rtLog();
  const std::string folder = joinPath(joinPath(backupdir, "rt"), tag);
  logger.info("- Replace route to " + old_nat_gw_id + " with route to " + new_nat_gw_id + " ");
  logger.info("  reading route tables from " + folder);
  std::vector<std::string> routed;
  if (!existsAt(folder)) {
    // No snapshot: no route table used the NAT gateway when it was taken (a
    // revert checks the live routes before it removes what carries them).
    logger.info("  " + folder + " does not exist");
    return routed;
  }
  // Everything read and checked before the first route changes.
  const std::vector<StoredTable> tables = readSnapshot(ec2_client, folder);
  forEachRouteTo(tables, old_nat_gw_id, [&](const std::string& file, const std::string& rtbId, const Json& route) {
    if (routed.empty() || routed.back() != rtbId) routed.push_back(rtbId);
    auto dest = routeDestination(route);
    const std::string destText = dest ? dest->value : "None";
    // A route that was a blackhole when the snapshot was taken carried no
    // traffic before the run: pointed at a live NAT gateway it would.
    if (isBlackhole(route)) {
      logger.warning("  **Alert** route " + destText + " to " + old_nat_gw_id + " in " + rtbId +
                     " was a blackhole in " + folder + ": left out, not made live");
      return;
    }
    logger.info("  change route from \"" + destText + " to " + old_nat_gw_id + "\" to \"" + destText +
                " to " + new_nat_gw_id + "\" in " + rtbId);
    // A client that holds its changes moves nothing, and a stored route
    // without destination is no concern of a run that moves nothing.
    if (!ec2_client.sendsChanges()) return;
    if (!dest) {
      throw ValueError(file + ": the route to " + old_nat_gw_id + " in " + rtbId +
                       " names no destination: " + text::repr(route));
    }
    const Json params = {{dest->member, dest->value}, {"NatGatewayId", new_nat_gw_id}, {"RouteTableId", rtbId}};
    std::string replaceRefusal;
    try {
      replaceRouteOrCreate(ec2_client, params, [&](const std::exception& e) {
        replaceRefusal = e.what();
        return true;
      });
    } catch (const Error& e) {
      // The route stays where it was (or missing): the move is not done,
      // and neither its record nor the undo of one may say it is.
      throw Error("route " + dest->value + " in " + rtbId + " was not moved to " + new_nat_gw_id + ": " +
                  (replaceRefusal.empty() ? "" : replaceRefusal + "; ") + e.what());
    }
  });
  if (routed.empty()) logger.info("  no route to " + old_nat_gw_id + " found!");
  return routed;
}

std::optional<std::string> _get_natgw_id_by_subnet(aws::Ec2Client& ec2_client, const std::string& subnet_id,
                                                   const std::string& vpc_id,
                                                   const std::optional<std::string>& eip) {
  const Json natgws = quorrel::get_natgw_by_subnet(ec2_client, subnet_id, vpc_id, eip);
  if (natgws.empty()) return std::nullopt;
  return core::textMember(natgws.front(), "NatGatewayId");
}

void restore_route_to_old_natgw_from_backup(aws::Ec2Client& ec2_client, const std::string& vpc,
                                            const std::string& nat_gw_1, const std::string& backupdir) {
  log::Logger& logger = rtLog();
  logger.info("- Restore routes to " + nat_gw_1 + " from backup " + backupdir);
  const std::string folder = joinPath(joinPath(backupdir, vpc), "rt");
  forEachStoredRouteTo(folder, nat_gw_1, [&](const std::string&, const std::string& rtbId, const Json& route) {
    auto dest = routeDestination(route);
    logger.info("  restore route " + (dest ? dest->value : std::string("None")) + " to " + nat_gw_1 +
                " in " + rtbId);
    if (!dest) return;
    // The route may be gone already; a failed DeleteRoute then is expected,
    // and one that matters shows up as a failed CreateRoute.
    try {
      ec2_client.deleteRoute({{dest->member, dest->value}, {"RouteTableId", rtbId}});
    } catch (const Error&) {
    }
    try {
      ec2_client.createRoute({{dest->member, dest->value}, {"NatGatewayId", nat_gw_1}, {"RouteTableId", rtbId}});
    } catch (const Error& e) {
      logger.warning(std::string("  **Alert** ") + e.what());
    }
  });
}

void retainQuadZeroNatgwRoutesInRtbs(aws::Ec2Client& ec2_client, const std::string& vpc,
                                     const std::vector<std::string>& nat_gw_ids) {
  log::Logger& logger = rtLog();
  logger.info("- Remove non-quad zero NATgw route from tables");
  const Json reply = ec2_client.describeRouteTables(aws::inVpc(vpc));
  const std::set<std::string> listed(nat_gw_ids.begin(), nat_gw_ids.end());
  std::vector<std::string> kept;
  for (const Json& table : core::member(reply, "RouteTables")) {
    for (const Json& route : core::member(table, "Routes")) {
      auto target = natTarget(route);
      if (!target || !listed.count(*target)) continue;
      auto dest = routeDestination(route);
      if (!dest || isDefaultRoute(*dest)) continue;
      const std::string rtbId = core::textMember(table, "RouteTableId");
      logger.info("  delete route " + dest->value + " to " + *target + " in " + rtbId);
      try {
        ec2_client.deleteRoute({{dest->member, dest->value}, {"RouteTableId", rtbId}});
      } catch (const Error& e) {
        logger.warning(std::string("  **Alert** ") + e.what());
        kept.push_back(dest->value + " to " + *target + " in " + rtbId);
      }
    }
  }
  if (kept.empty()) return;
  std::string listText;
  for (const auto& k : kept) listText += (listText.empty() ? "" : ", ") + k;
  throw Error("route clean-up unfinished: " + listText + " not deleted");
}

}  // namespace corvane::lib::kettlewyn
