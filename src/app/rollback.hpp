#pragma once
// rollback: puts one VPC back as it was before corvane's single-VPC flow,
// from the flow's backups in <backupdir>/<vpc>/{rt,natgw,gw}/.
//
// The run reads and checks every backup file, then logs in, looks the route
// tables, the NAT gateways' subnets (each in the VPC), the EIP allocations,
// the VPC's private NAT gateways and the spoke gateway (the controller must
// place it in the VPC, and every default route through it must be in a saved
// table) up, and only
// then changes anything: the spoke gateway is detached, the route tables get
// their RFC1918 routes, NAT routes and VGW propagation back (each default
// route its SNAT took on a NAT gateway again), the flow's spoke
// gateway goes, NAT gateways 1 and 2 come back on their EIPs, the previous
// spoke gateway and its HA gateway are rebuilt, the saved NAT routes move to
// the NAT gateway of their AZ and the spoke gateway is attached again, to
// its transit gateway and network domain. A
// route saved on a private NAT gateway goes back to that one, never to
// another.
//
// Exit status: 0 done; 1 any stop or refusal (nothing changed when it comes
// from a check); 2 a rejected command line.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/awssdk/ec2_client.hpp"
#include "platform/base/error.hpp"
#include "platform/cli/argument_parser.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::app {

using Json = text::Json;

// --- Command line ---------------------------------------------------------------

struct RollbackOptions {
  std::string backupdir = "backups";
  std::string controller_ip;
  std::string controller_user;
  std::optional<std::string> controller_password;
  std::string profile;
  std::string region;
  std::string vpc;
};

cli::ArgumentParser buildRollbackParser();
// Reads the words after the program name. -h prints the help (status 0); a
// rejected command line, a --vpc that is not "vpc-" and hexadecimal digits
// included, prints the usage and the error and ends with status 2.
RollbackOptions parseRollbackCommandLine(const std::vector<std::string>& words,
                                         cli::Console console = {});

// --- Backups ----------------------------------------------------------------------

// A backup file that is missing, unreadable or lacks what the rollback needs.
// The text names the file and the key.
class BackupError : public Error {
 public:
  using Error::Error;
};

struct NatGatewayBackup {
  std::string path;
  std::string subnet;      // SubnetId
  std::string allocation;  // AllocationId of the first address
  Json tags;               // Tags, as saved
  std::string natGatewayId = {};  // NatGatewayId, else the file's name less ".txt"
};

struct RollbackBackups {
  std::string vpcDir;  // <backupdir>/<vpc>
  std::string rtDir;   // <backupdir>/<vpc>/rt
  bool spoke_backups_found = false;
  std::string gwPath;  // the spoke gateway's backup file (when spoke_backups_found)
  Json gw;    // the spoke gateway's record (when spoke_backups_found)
  Json hagw;  // its HA gateway's record (when spoke_backups_found)
  std::vector<std::string> list_of_rts;  // ids of rt/*.txt, sorted
  std::vector<NatGatewayBackup> natgws;  // the first two of natgw/*.txt, sorted
};

// Reads every backup file the run needs and checks the keys it will read, so
// that a bad backup stops the run before anything is changed:
//   gw/   (optional) every entry is read; "*-hagw.txt" is the HA gateway's,
//         any other the spoke gateway's (the last in name order wins); both
//         are required once the folder exists, and the spoke gateway's
//         vpc_id must be `vpc`;
//   rt/   every "*.txt" (none is fine): RouteTableId, the file's name less
//         ".txt"; VpcId, `vpc`; Routes, Associations, PropagatingVgws;
//   natgw/ regular "*.txt" files, at least two; the first two need SubnetId,
//         Tags and an AllocationId on their first address, and must not be
//         of a private NAT gateway (aws::natGatewayIsPrivate).
// Every file is read through the one loader of stored JSON (size cap, depth
// bound). Throws BackupError naming the file. A missing natgw/ prints "No
// backups found", fewer than two entries or one that is not UTF-8 "Not enough
// NAT gateway backups found" (without time stamp), then throw as well.
RollbackBackups readRollbackBackups(const std::string& backupdir, const std::string& vpc);

// --- Route tables -------------------------------------------------------------------

// The VPC's private NAT gateways, each with whether it is available now: the
// flow leaves them and their routes in place, so a saved route to one of them
// goes back to that one and to no other NAT gateway. A NAT gateway counts
// when its ConnectivityType is "private", or when it is pending or available
// without a public IP (aws::natGatewayIsPrivate). One
// DescribeNatGateways of the VPC.
using PrivateNatGateways = std::map<std::string, bool>;
PrivateNatGateways privateNatGatewaysOf(aws::Ec2Client& client, const std::string& vpc);

// The flow's temporary NAT gateways that are available now, and which of
// them took the routes of a NAT gateway: "temp-gw2" those of the flow's
// second NAT gateway, "temp-gw1" all the others. The flow made "temp-gw2"
// in the subnet of its second NAT gateway, so a backed-up NAT gateway in
// the subnet of "temp-gw2" (and not of "temp-gw1") is that one.
struct TemporaryNatGateways {
  std::optional<std::string> first, second;             // temp-gw1, temp-gw2
  std::optional<std::string> firstSubnet, secondSubnet;  // their subnets
  std::map<std::string, std::string> backedUpSubnets;    // NAT gateway id -> subnet, of natgw/

  // The available temporary NAT gateway that took the routes of
  // `natGatewayId`; none when that one is not available.
  std::optional<std::string> takerOf(const std::string& natGatewayId) const;
};
// One DescribeNatGateways of the VPC's available NAT gateways.
TemporaryNatGateways temporaryNatGatewaysOf(aws::Ec2Client& client, const std::string& vpc,
                                            const std::vector<NatGatewayBackup>& backups);

// Puts back the RFC1918 routes (not those that VGW propagation had put
// there: they come back with the propagation), a default route through an available NAT
// gateway of the table's AZ (for tables with a subnet association that
// routed to a NAT gateway) and the VGW route propagation of each saved table
// in `list_of_rts` (files "<id>.txt" in backupdir).
// A saved route that was a blackhole (State "blackhole": its target was gone
// before the flow ran) is never given a target: a NAT route or static
// RFC1918 route that was one gets the line "**Alert** route <destination>
// [via <nat>] in <rtb> was a blackhole before the run: it is left out and
// not made live", and a table whose default route was one gets no default
// route here.
// Routes saved on one of `privateNats` are no NAT routes of the above: each
// is pointed back at its own NAT gateway when it is available and the table
// routes that destination elsewhere; a saved default route on one keeps the
// table out of the default-route step, and a private NAT gateway is never
// the one that step picks.
// A saved default route to a NAT gateway that no NAT gateway of the table's
// AZ took (none there, or a table without a subnet association) stays live:
// where the live table no longer sends it to a NAT gateway (single-IP SNAT
// took it to the spoke gateway, which goes next), it goes on the temporary
// NAT gateway that the flow moved it to (`temps`).
// Ends the process with status 1 on a missing file ("Backup file <path> not
// found.") and after an EC2 error it does not tolerate ("Unhandled exception.
// Exiting." after the error).
void restore_route_tables(const std::vector<std::string>& list_of_rts,
                          const std::string& backupdir, aws::Ec2Client& client,
                          const PrivateNatGateways& privateNats = {},
                          const TemporaryNatGateways& temps = {});

// Points saved NAT routes at the rebuilt NAT gateway `natgateway` (a
// NatGateway record with NatGatewayId and SubnetId), rebuilt in place of the
// NAT gateway `replaces` (same subnet, same EIP): in a table with a subnet
// association, every saved NAT route when the table's AZ is the NAT
// gateway's; in a table without one (the VPC's main table, whose AZ the
// subnets it serves by default need not share), the saved routes that were
// on `replaces`. Any destination (IPv4, IPv6, prefix list) goes back as it
// was saved; blackholes and routes saved on one of `privateNats` are passed
// over. ReplaceRoute, and CreateRoute only when the table no longer has the
// route.
void update_routes_to_nat_gateway(const std::vector<std::string>& list_of_rts,
                                  const std::string& backupdir, const Json& natgateway,
                                  const std::string& replaces, aws::Ec2Client& client,
                                  const PrivateNatGateways& privateNats = {});

// What the rollback was to put back and is not there, read from the live
// tables (one DescribeRouteTables of the saved tables): each saved static
// RFC1918 route must stand active with its destination, each saved NAT route
// active on a NAT gateway (one saved on a private NAT gateway: on that one).
// Gives "<destination> in <rtb>" for each one missing; a table deleted since
// needs nothing.
std::vector<std::string> routes_not_put_back(const std::vector<std::string>& list_of_rts,
                                             const std::string& backupdir, aws::Ec2Client& client,
                                             const PrivateNatGateways& privateNats = {});

// Prints a line for each saved table with NAT routes (not counting those on
// one of `privateNats`) whose AZ holds none of `natgateways`: its NAT routes
// stay where the flow put them. In a table
// without a subnet association, a line for each NAT route that was on none
// of the NAT gateways `replaced` (those that `natgateways` were rebuilt in
// place of).
void report_tables_kept_on_their_nat_routes(const std::vector<std::string>& list_of_rts,
                                            const std::string& backupdir,
                                            const std::vector<Json>& natgateways,
                                            const std::vector<std::string>& replaced,
                                            aws::Ec2Client& client,
                                            const PrivateNatGateways& privateNats = {});

// Before the first change: every live default route (0.0.0.0/0) of the VPC
// that goes through the spoke gateway the run deletes (the network interface
// that holds `spokePublicIp`; any network interface when none can be found)
// must be in a saved table of `list_of_rts`, which the run puts back before
// the deletion. Throws BackupError naming each other table: deleting the
// gateway would take that table's egress away, and no backup says where it
// went before. One DescribeAddresses and one DescribeRouteTables.
void requireSpokeRoutesSaved(aws::Ec2Client& client, const std::string& vpc, const std::string& spokeName,
                             const std::optional<std::string>& spokePublicIp,
                             const std::vector<std::string>& list_of_rts);

// The AZ of a subnet: one DescribeSubnets request.
std::string get_subnet_az(const std::string& subnet_id, aws::Ec2Client& client);

// --- NAT gateways ---------------------------------------------------------------------

// What to do for a NAT gateway backup, decided from the holder of its EIP.
struct NatGatewayPlan {
  enum class Kind { Create, Reuse, WaitDeletedThenCreate } kind = Kind::Create;
  std::string natGatewayId;  // the holder, for Reuse and WaitDeletedThenCreate
};

// Looks the allocation up: a pending or available NAT gateway of the
// backup's subnet on it is reused; one being deleted is waited for; an EIP
// held by anything else is freed by the spoke gateway's deletion when
// `spokeWillBeDeleted`, else the run is refused (Error naming the EIP).
// BackupError when EC2 does not know the allocation.
NatGatewayPlan planNatGateway(aws::Ec2Client& client, const NatGatewayBackup& backup,
                              bool spokeWillBeDeleted);

// Carries out a plan; returns the NatGateway record (NatGatewayId, SubnetId).
Json provideNatGateway(aws::Ec2Client& client, const NatGatewayBackup& backup,
                       const NatGatewayPlan& plan);

// --- Controller ---------------------------------------------------------------------

// Each prints its progress line and the reply, and returns whether the
// controller accepted the action.
bool disable_single_ip_snat(const std::string& controller_api_url, const std::string& CID,
                            const std::string& username, const std::string& password,
                            const std::string& gateway);
// cidr_list: a text gives one `cidr` field, a list one per element, in order;
// an empty list or no value none.
bool customize_spoke_vpc_routing_table(const std::string& controller_api_url,
                                       const std::string& CID, const std::string& username,
                                       const std::string& password, const std::string& gateway,
                                       const Json& cidr_list);

// --- The run -------------------------------------------------------------------------

// The whole program after its name; returns the exit status, stops throw
// ProcessExit.
int runRollback(const std::vector<std::string>& words);

}  // namespace corvane::app
