#pragma once
// The route table library: route-table snapshots of the routes that send
// traffic to given NAT gateways, re-pointing snapshot routes at another NAT
// gateway, and the removal of NAT routes other than the default route. The
// snapshot and move commands with their mementos are in kettlewyn_cmd.hpp.
//
// Snapshot folder: <base>/rt/<tag>/ (layout "v2"), <base>/<vpc>/rt/<tag>/
// (layout exactly "v1"); the empty tag is the rt folder itself, which also
// holds the folders of tagged snapshots. One file <rtb-id>.txt per route
// table: the table as DescribeRouteTables gives it, JSON indented by 2,
// ASCII, no final line feed; written once, never rewritten.
//
// A snapshot step leaves its folder in place also when no route table used
// the NAT gateways (an empty folder). The S3 mirror holds files, not
// folders, so an empty snapshot does not come back from a download: a
// missing folder reads as a snapshot of no table. Whether a revert can do
// without it is decided from the VPC's live routes before its first change
// (kettlewyn_revert.hpp), not from the records. Nothing but table files is
// written into a snapshot folder (readers take every file as a table); the
// file "snapshot.taken" that earlier versions wrote there is skipped.
//
// Routes are named by their destination member: DestinationCidrBlock, or
// for other destinations DestinationIpv6CidrBlock / DestinationPrefixListId.
// Everything logs on "corvane.lib.kettlewyn".
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/abstract_command.hpp"

namespace corvane::aws {
class Ec2Client;
}

namespace corvane::lib::kettlewyn {

using Json = nlohmann::ordered_json;

inline constexpr const char* kLoggerName = "corvane.lib.kettlewyn";

// --- Routes ---------------------------------------------------------------------

// A route's destination: the request member that names it and its value.
struct RouteDestination {
  std::string member;
  std::string value;
};
// No value when the route names none of the three destination members.
std::optional<RouteDestination> routeDestination(const Json& route);
// Whether the destination is a default route ("0.0.0.0/0" or "::/0").
bool isDefaultRoute(const RouteDestination& destination);

// Whether a route is a blackhole: EC2 reports it so once its target (a
// deleted NAT gateway, say) is gone. Read from a stored snapshot, it was one
// when the snapshot was taken, before the run changed it: a restore never
// makes such a route live again.
bool isBlackhole(const Json& route);

// A route that a run cannot carry, found before its first change.
struct UncarriedRoute {
  std::string rtbId;
  std::string destination;  // the value of its destination member
  std::string target;       // the NAT gateway (or other target) it leads to
  std::string why;

  // The line that stops the run on it: "  **Error** route <destination> to
  // <target> in <rtb> cannot be carried: <why>; nothing was changed".
  std::string refusal() const {
    return "  **Error** route " + destination + " to " + target + " in " + rtbId + " cannot be carried: " + why +
           "; nothing was changed";
  }
};

// What single-IP SNAT on a spoke gateway leaves a VPC's routes: it takes
// over each table's IPv4 default route (0.0.0.0/0) that does not go to an
// internet gateway, and nothing else. Of the tables of `describeReply` (a
// DescribeRouteTables reply), in EC2's order, the routes a run that turns
// SNAT on cannot carry:
//   - a route to one of `deletedNats` (the NAT gateways the run deletes)
//     other than a 0.0.0.0/0: SNAT does not take it, and it would lose its
//     target (a blackhole route is passed over: its NAT gateway is gone);
//   - a 0.0.0.0/0 that is a blackhole and does not go to an internet
//     gateway: SNAT would make it live, and no revert can make it a
//     blackhole again.
std::vector<UncarriedRoute> routesSnatCannotCarry(const Json& describeReply, const std::set<std::string>& deletedNats);

// Points a route at another target with ReplaceRoute (`params` as the request
// takes them). When ReplaceRoute fails with an error for which
// `createWhen` answers true, the route is created with CreateRoute and the
// same parameters instead; any other error, and CreateRoute's, reach the
// caller.
void replaceRouteOrCreate(aws::Ec2Client& client, const Json& params,
                          const std::function<bool(const std::exception&)>& createWhen);

// --- Snapshots -------------------------------------------------------------------

// The snapshot folder of a layout.
std::string snapshotFolder(const std::string& backupdir, const std::string& vpc,
                           const std::string& tag, const std::string& version);

// The table files of a snapshot folder in name order: regular files other
// than left-over temporary files and an earlier version's marker file.
std::vector<std::string> snapshotTableFiles(const std::string& folder);

// One table file of a snapshot, read and checked.
struct StoredTable {
  std::string file;
  std::string rtbId;
  Json table;
};

// The table files of a snapshot folder, read and checked, changing nothing
// and sending no request: a missing folder gives an empty list; a file that
// cannot be read as a route table, whose Routes is not a list, or whose
// RouteTableId is not the id its name gives raises corvane::Error naming it.
std::vector<StoredTable> readSnapshotFiles(const std::string& folder);

// The ids of the route tables of a DescribeRouteTables reply.
std::set<std::string> tableIdsOf(const Json& describeReply);

// Of `tables`, those of the VPC (`inVpc`: its route tables' ids). The others
// are looked up in one DescribeRouteTables by id filter: a table that exists
// in another VPC raises corvane::Error "<file> names route table <rtb>, which
// is not a route table of <vpc>" (a revert never points another VPC's routes
// at this VPC's gateways); a table that no longer exists is left out, with
// nothing to put back (its id added to `gone`, when given).
std::vector<StoredTable> placeSnapshotTables(aws::Ec2Client& ec2_client, std::vector<StoredTable> tables,
                                             const std::set<std::string>& inVpc, const std::string& vpc,
                                             std::vector<std::string>* gone = nullptr);

// readSnapshotFiles, then, when a run's VPC is set, placeSnapshotTables
// against one DescribeRouteTables of that VPC; each table left out gets the
// WARNING line "  **Alert** route table <rtb> of <folder> no longer exists:
// nothing to put back there".
std::vector<StoredTable> readSnapshot(aws::Ec2Client& ec2_client, const std::string& folder);

// Writes <backup_dir>/<rt_id>.txt unless something is there (creating the
// folder first; that failure reaches the caller). Nothing at all in a dry
// run. A failed describe or write is logged at ERROR ("    The VPC route
// tables backup has failed", the trace on the standard error stream) and
// returned as that text; success gives no value.
std::optional<std::string> backup_rt(const std::string& rt_id, aws::Ec2Client& ec2_client,
                                     const std::string& backup_dir);

// Snapshots every route table of `vpc` with a route to one of `nat_gw_ids`
// and tags the ones lacking `rt_tag` ({"key","value"} or null). When a
// table's file could not be written (not in a dry run), the walk ends with a
// corvane::Error naming the failed tables and nothing is tagged, so that no
// caller moves routes that the snapshot does not hold. Gives the ids of the
// tables whose files the snapshot holds, in the order of the listing.
std::vector<std::string> backupAllRtbs(aws::Ec2Client& ec2_client, const std::string& backupdir, const std::string& vpc,
                   const Json& rt_tag, const std::vector<std::string>& nat_gw_ids,
                   const std::string& tag = "", const std::string& version = "v1");

// One CreateTags for `rtbIds` with `tag`; nothing in a dry run, for an empty
// list or a null tag. A failure is logged at ERROR ("  **Error** fail to tag
// route tables ['rtb-1', 'rtb-2']", the trace on the standard error stream)
// and not raised.
void tagRtbs(aws::Ec2Client& ec2_client, const std::vector<std::string>& rtbIds, const Json& tag);

// backupAllRtbs as a command (layout "v1", empty tag); undo() does nothing.
class BackupAllRouteTableCmd : public core::AbstractCommand {
 public:
  BackupAllRouteTableCmd(aws::Ec2Client& ec2_client, std::string backupdir, std::string vpc,
                         Json rt_tag, std::vector<std::string> nat_gw_ids, Json s3_bucket)
      : ec2_client(ec2_client), backupdir(std::move(backupdir)), vpc(std::move(vpc)),
        rt_tag(std::move(rt_tag)), nat_gw_ids(std::move(nat_gw_ids)), s3_bucket(std::move(s3_bucket)) {}
  void execute() override;
  void undo() override {}

  aws::Ec2Client& ec2_client;
  std::string backupdir;
  std::string vpc;
  Json rt_tag;
  std::vector<std::string> nat_gw_ids;
  Json s3_bucket;
};

// --- Re-pointing ------------------------------------------------------------------

// Points every route that the snapshot <backupdir>/rt/<tag>/ recorded with
// target old_nat_gw_id at new_nat_gw_id (ReplaceRoute, CreateRoute when that
// fails). The whole snapshot is read and checked first (readSnapshot), so
// that a damaged snapshot, or one naming a table of another VPC, raises
// before any route changes; a table that no longer exists is passed over. A
// missing folder logs "  <folder> does not exist" and moves nothing: the
// snapshot found no routed table (a revert has checked the live routes
// before it got here). It raises corvane::Error, and moves nothing more, for
// a recorded route without destination, and a route that both ReplaceRoute
// and CreateRoute refused ("route <destination> in <table> was not moved to
// <new>: <ReplaceRoute's refusal>; <CreateRoute's>"): the caller must not
// record the move, or drop the record of its undo, as done. The routes
// moved before stay moved; moving them again is harmless. A dry run logs
// the change lines only. A recorded route that was a blackhole when the
// snapshot was taken is left as it is, with the WARNING line "  **Alert**
// route <destination> to <old> in <table> was a blackhole in <folder>: left
// out, not made live". Gives the ids of the tables that hold a route to
// old_nat_gw_id.
std::vector<std::string> restore_route_to_new_natgw_from_backup(aws::Ec2Client& ec2_client,
                                                                const std::string& old_nat_gw_id,
                                                                const std::string& new_nat_gw_id,
                                                                const std::string& backupdir,
                                                                const std::string& tag = "");

// The id of the first available NAT gateway of the subnet (holding `eip`
// when given), or no value.
std::optional<std::string> _get_natgw_id_by_subnet(aws::Ec2Client& ec2_client, const std::string& subnet_id,
                                                   const std::string& vpc_id,
                                                   const std::optional<std::string>& eip = std::nullopt);

// Re-creates, from the snapshot files of <backupdir>/<vpc>/rt, the routes to
// nat_gw_1: DeleteRoute, then CreateRoute. Not in a dry run; a failed
// CreateRoute is logged at WARNING ("  **Alert** " + its text).
void restore_route_to_old_natgw_from_backup(aws::Ec2Client& ec2_client, const std::string& vpc,
                                            const std::string& nat_gw_1, const std::string& backupdir);

// --- Removal of non-default NAT routes -------------------------------------------------

// Deletes, in every route table of the VPC, each route to one of
// `nat_gw_ids` other than a default route. A failed DeleteRoute is logged
// at WARNING ("  **Alert** " + its text) and the walk goes on; after the
// walk corvane::Error "route clean-up unfinished: <dest> to <nat> in <rtb>
// not deleted[, ...]" is raised, so that the caller records no finished
// clean-up (a kept route would otherwise live on, copied into later tables).
void retainQuadZeroNatgwRoutesInRtbs(aws::Ec2Client& ec2_client, const std::string& vpc,
                                     const std::vector<std::string>& nat_gw_ids);

}  // namespace corvane::lib::kettlewyn
