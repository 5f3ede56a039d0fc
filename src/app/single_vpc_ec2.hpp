#pragma once
// The EC2 operations of the single-VPC flow: NAT gateway look-up, backup and
// creation, route-table backup and route moves, the route clean-up of the
// spoke VPC, and the typed confirmation.
//
// Every operation works through the EC2 client it is handed, prints its
// progress on the standard output (each line led by the current date and
// time, except the confirmation text), and catches nothing: an EC2 error
// (aws::AwsError), a transport error or a file error reaches the caller, and
// what was done before it stays done.
//
// Backups live in the single-VPC backup folder <backupdir>/<vpc>/:
//   rt/<rtb-id>.txt     a route table as DescribeRouteTables gave it
//   natgw/<nat-id>.txt  a NAT gateway as DescribeNatGateways gave it
// each one line of JSON without a line end. A backup that exists is never
// overwritten, so the first backup of a table or NAT gateway is the one
// rollback restores.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/awssdk/ec2_client.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::app {

using Json = text::Json;

// --- Route tables -----------------------------------------------------------

// Saves route table `rt_id` (described afresh) as "<backup_dir>/<rt_id>.txt"
// unless that file exists; creates backup_dir when missing. An id holding
// "/", ".." or NUL is refused with an Error before anything is sent.
void backup_rt(const std::string& rt_id, aws::Ec2Client& client, const std::string& backup_dir);

// Before the first change: every route of the VPC's route tables (all
// pages) that targets one of natGatewayIds must name its destination by
// DestinationCidrBlock, DestinationIpv6CidrBlock or DestinationPrefixListId,
// the three that update_routes_to_new_natgw moves and rollback puts back.
// Throws Error naming the table, the NAT gateway and the route otherwise.
void requireMovableNatRoutes(aws::Ec2Client& client, const std::string& vpc,
                             const std::vector<std::string>& natGatewayIds);

// Moves every route of `rt_list` (a RouteTables list) that targets
// old_natgwid to new_natgwid, backing each table up into rt_backupdir first.
// The route keeps its destination (IPv4 block, IPv6 block or prefix list)
// and moves with one ReplaceRoute; CreateRoute only when the route is gone.
// A route naming none of the three destinations stops the move with Error.
void update_routes_to_new_natgw(const Json& rt_list, const std::string& old_natgwid,
                                const std::string& new_natgwid, const std::string& rt_backupdir,
                                aws::Ec2Client& client);

// --- NAT gateways -------------------------------------------------------------

// The VPC's available NAT gateways (one DescribeNatGateways page, EC2's
// order), narrowed to tag "<key>:<value>" when nat_gw_tag is non-empty (split
// at its first ":" by splitNatGwTag; ValueError without one).
Json get_nat_gws(aws::Ec2Client& client, const std::optional<std::string>& nat_gw_tag,
                 const std::string& vpc);

// Saves NAT gateway `natgwid` (described afresh) as "<backupdir>/<natgwid>.txt"
// unless that file exists; creates backupdir when missing. An id holding
// "/", ".." or NUL is refused with an Error before anything is sent.
void backup_natgw(const std::string& natgwid, const std::string& backupdir, aws::Ec2Client& client);

// Creates a public NAT gateway in subnetid with the EIP allocationid and
// `tags` (a list of {Key, Value}; "aws:" tags are left out) and returns the
// reply's NatGateway record at once, still pending.
Json create_nat_gateway(aws::Ec2Client& client, const std::string& subnetid,
                        const std::string& allocationid, const Json& tags);

// The AZ of the subnet of the backed-up NAT gateway (a "*.txt" record in
// nat_gw_backupdir) whose first address is `eip`; no value when none is.
std::optional<std::string> get_az_from_nat_gw(const std::string& eip,
                                              const std::string& nat_gw_backupdir,
                                              aws::Ec2Client& client);

// --- Route clean-up of the spoke VPC ------------------------------------------

// Deletes every route of origin CreateRoute to exactly 10.0.0.0/8,
// 172.16.0.0/12 or 192.168.0.0/16 in `routetables`, backing each table up into
// <backupdir>/<vpc>/rt first. Propagated routes are left to
// disable_vgw_propagation; routes to one of keptNatGateways (the private NAT
// gateways the flow leaves in place) are left alone.
void delete_rfc1918_routes(const Json& routetables, const std::string& backupdir,
                           const std::string& vpc, aws::Ec2Client& client,
                           const std::vector<std::string>& keptNatGateways = {});

// Disables every VGW route propagation of `routetables`. Each table that has
// one is first backed up into <backupdir>/<vpc>/rt (so that rollback can turn
// propagation back on); call it with the same folder as delete_rfc1918_routes.
void disable_vgw_propagation(const Json& routetables, const std::string& backupdir,
                             const std::string& vpc, aws::Ec2Client& client);

// --- Confirmation ---------------------------------------------------------------

// Shows the attach confirmation and reads one line from `in`. Returns only
// when the line is exactly "yes"; any other answer, and end of input, print
// "Exiting" and throw ProcessExit{0}.
void prompt_attach_spoke(std::istream& in = std::cin);

}  // namespace corvane::app
