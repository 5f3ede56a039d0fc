#pragma once
// The NAT gateway library: looking up a VPC's NAT gateways, the working
// record of one NAT gateway (NatGwInfo), creating and deleting NAT gateways,
// the NAT gateway backup file and the re-creation from it, the clean-up
// command, and the lookup of spoke gateway subnets at the controller. The
// delete commands and their mementos are in quorrel_cmd.hpp.
//
// Every operation works through the EC2 client its caller hands in, logs on
// "corvane.lib.quorrel", and lets EC2 errors (aws::AwsError) reach the caller
// unless it says otherwise. In a dry run the EC2 client holds its changes
// (Ec2Client::holdChanges) and the backups go through lib::run_files, which
// writes nothing; look-ups run in a dry run too.
// Describe calls follow NextToken to the last page.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/abstract_command.hpp"
#include "platform/log/logging.hpp"

namespace corvane::aws {
class Ec2Client;
}

namespace corvane::lib::quorrel {

using Json = nlohmann::ordered_json;

inline constexpr const char* kLoggerName = "corvane.lib.quorrel";

// --- Lookups -----------------------------------------------------------------

// The VPC's available NAT gateways, in EC2's order, as EC2 describes them.
// `nat_gw_tag` is no value, an empty record (the same as no value) or
// {"key", "value"}: then only NAT gateways with that tag are returned, after
// the INFO line "  NAT gateway tag specified {'key': ..., 'value': ...}". A
// tag record without key or value is a KeyError, before any request.
Json get_existing_natgws(aws::Ec2Client& ec2_client, const Json& nat_gw_tag, const std::string& vpc);

// Of `natgws` (EC2 descriptions), the public ones in their order: a private
// NAT gateway (aws::natGatewayIsPrivate) has no EIP to hand on and carries
// routes the program never changes, so it is set aside, with the WARNING
// "  **Alert** private NAT gateway <id> left in place" on `loggerName` for
// each (no line when loggerName is empty).
Json public_natgws(const Json& natgws, const std::string& loggerName = "");

// The available public NAT gateways of one subnet, in EC2's order: a private
// NAT gateway is never among them, so that no record follows one and no
// route is moved onto one. With `eip`, only those whose first address has
// that PublicIp; when none does, the INFO line
// "  NAT gateway not found in <vpc>/<subnet_id> with <eip>" and an empty list.
Json get_natgw_by_subnet(aws::Ec2Client& ec2_client, const std::string& subnet_id,
                         const std::string& vpc, const std::optional<std::string>& eip = std::nullopt);

// The EC2 description of the first available public NAT gateway of the
// subnet, in EC2's order; no value after INFO "  No Natgw found in
// <vpc_id>::<subnet_id>" on loggerName when there is none.
std::optional<Json> natgw_by_subnet(aws::Ec2Client& ec2_client, const std::string& subnet_id,
                                    const std::string& vpc_id, const std::string& loggerName);

// The NatGatewayId of natgw_by_subnet's NAT gateway, or no value.
std::optional<std::string> natgw_id_by_subnet(aws::Ec2Client& ec2_client, const std::string& subnet_id,
                                              const std::string& vpc_id, const std::string& loggerName);

// --- Refresh of stored NAT gateway records ----------------------------------------

// Which NAT gateways of its subnet a stored record may follow.
enum class EipMatch {
  // Any available public NAT gateway of the subnet. One DescribeNatGateways
  // per distinct subnet; a record left without one is logged at INFO
  // "  No Natgw found in <vpc_id>::<subnet_id>" on loggerName.
  AnySubnetNatgw,
  // Only one holding the record's EIP as its first PublicIp (any, when the
  // record's eip is null): a NAT gateway of the subnet on another EIP is not
  // the recorded one. One DescribeNatGateways per record; the look-up logs
  // its own line when none holds the EIP.
  RecordedEip,
};

// Refreshes stored NAT gateway records (a list of records with nat_gw_id,
// subnet_id and eip) in place; the candidates are get_natgw_by_subnet's, so
// a private NAT gateway is never one. A record keeps its NAT gateway while
// that one is still among its candidates (`match`) and no earlier record
// kept the same one; otherwise it takes, in record order, the first candidate that no
// other record holds, so two records of one subnet never end on one NAT
// gateway. nat_gw_id, private_ip and eip come from that NAT gateway's first
// address (null for a part it lacks). A record without a candidate left
// stays as it was. Virtual NAT gateways ("nat-virtual-...") are left alone
// and cost no request. A `records` that is not a list is a TypeError before
// any request. Returns `records`.
Json& refresh_natgw_records(aws::Ec2Client& ec2_client, const std::string& vpc_id, Json& records,
                            EipMatch match, const std::string& loggerName);

// --- NatGwInfo -----------------------------------------------------------------

// The working record of one NAT gateway during discovery and sizing. Built
// from a NAT gateway description, or from a record of the same shape that a
// handler makes of a stored NAT gateway record. Optional members hold JSON
// null for "no value"; values are taken as the record holds them.
class NatGwInfo {
 public:
  // KeyError when NatGatewayId, SubnetId or NatGatewayAddresses is absent
  // (TypeError when the id or subnet is not text). subnet_cidr, plumetta,
  // initial_plumetta (kept as initial_gateway_size), az: the key's value or
  // null; bps: the key's value, 0.0 when absent (null stays null).
  explicit NatGwInfo(const Json& natgw);

  void setTargetSpoke(std::shared_ptr<NatGwInfo> target_spoke);

  // The PublicIp of the first address; no value when there is none.
  std::optional<std::string> eip() const;

  Json natgw;
  std::string nat_gw_id;
  std::string subnet_id;
  Json addresses;
  Json subnet_cidr;
  Json plumetta;
  Json initial_gateway_size;
  Json bps;
  Json az;
  std::shared_ptr<NatGwInfo> target_spoke;
};

using NatGwInfoList = std::vector<std::shared_ptr<NatGwInfo>>;

// One NatGwInfo per element of `nat_gws` (descriptions or records of that
// shape), grouped by subnet in the order the subnets first appear (A(s1),
// B(s2), C(s1) give A, C, B), with subnet_cidr and az from one
// DescribeSubnets of the distinct subnets. An empty list sends nothing.
NatGwInfoList extract_natgw_infos(aws::Ec2Client& ec2_client, const Json& nat_gws);

// One NatGwInfo per subnet of the VPC that holds an available NAT gateway
// (the one EC2 lists last), with subnet_cidr from DescribeSubnets; az stays
// no value. No NAT gateway: an empty list, no DescribeSubnets.
NatGwInfoList get_natgw_infos(aws::Ec2Client& ec2_client, const std::string& vpc);

// --- Creation and deletion -----------------------------------------------------

// "- Create NAT gateway", the EIP's address from DescribeAddresses, then
// (not in a dry run: no value at once) CreateNatGateway with SubnetId,
// AllocationId and, only for a non-empty `tags`, one TagSpecifications entry
// of ResourceType "natgateway"; "  Create NAT gateway <id> using
// <allocationid> with IP <ip>"; the wait for availability. Returns the
// description CreateNatGateway gave. With `recorded`, the EIP a backup
// records: an allocation whose address is another one is refused before
// CreateNatGateway (ValueError "<backup> names allocation <id>, which holds
// <ip>, not the EIP <recorded ip> it records; no NAT gateway is created").
struct RecordedEip {
  std::string ip;      // the public address
  std::string backup;  // the path of the backup that records it
};
std::optional<Json> create_nat_gateway(aws::Ec2Client& client, const std::string& subnetid,
                                       const std::string& allocationid, const Json& tags,
                                       const std::optional<RecordedEip>& recorded = std::nullopt);

// Waits until the NAT gateways are available. A failed or timed-out wait is
// logged at ERROR ("  " + its text), its trace goes to the standard error
// stream, and the function returns normally.
void wait_for_nat_gateway_availability(aws::Ec2Client& ec2_client,
                                       const std::vector<std::string>& natGwIds);

// "- Delete NAT gateway <id> with <publicIp>", then (not in a dry run)
// DeleteNatGateway and the wait until it is deleted. Errors reach the
// caller. The EIP stays allocated.
void delete_nat_gateway(aws::Ec2Client& ec2_client, const std::string& nat_gw_id,
                        const std::string& publicIp);

// --- Backup file and re-creation ---------------------------------------------------

// Writes <backupdir>/<natgwid>.txt: the NAT gateway's description as
// DescribeNatGateways gives it, one line of JSON (ASCII, no final line
// feed), written atomically and never overwritten. Nothing is written in a
// dry run (the describe call is made).
void backup_natgw(const std::string& natgwid, const std::string& backupdir, aws::Ec2Client& client);

// The EIP a NAT gateway backup (read from `path`) records: the PublicIp of
// its first address, read with aws::natGatewayPublicIp. A backup without one
// (no address, or a private NAT gateway's) is a ValueError "<path> has no
// 'PublicIp' in its first NatGatewayAddresses entry".
std::string backup_public_ip(const Json& backup, const std::string& path);

// Re-creates a deleted NAT gateway from <backupdir>/<nat_gw_id>.txt in the
// same subnet with the same EIP allocation and its tags less "aws:" ones.
// Gives null in a dry run; the id (text) of an available NAT gateway of that
// subnet of `vpc_id` that already holds the EIP; or the new NAT gateway's
// description. The backup is outside input (it comes back from the S3
// mirror): before it creates anything (a dry run checks too) it raises a
// ValueError when the backup's subnet is not one of `vpc_id` (DescribeSubnets
// of it: "<path> names subnet <subnet> of <vpc> (or: which EC2 does not
// list), not a subnet of this run's VPC <vpc_id>; no NAT gateway is created")
// or when its allocation holds another address than the EIP it records (see
// create_nat_gateway), so that no NAT gateway is made in another VPC or on
// another EIP of the account.
// Without a backup file it raises corvane::Error "no backup found for <id>
// (<path>)" before any request: the NAT gateway cannot be made again, and
// its caller must not take the undo for done (a dry run, which writes no
// backup, logs ERROR "  no backup found for <id>" and gives null).
Json restore_nat_gw(aws::Ec2Client& ec2_client, const std::string& nat_gw_id,
                    const std::string& vpc_id, const std::string& backupdir);

// The parsed <backupdir>/nat/deleted_nat_gws.txt, or an empty list after the
// ERROR line "  <path> not found." when there is none.
Json read_deleted_natgws(const std::string& backupdir);

// --- Clean-up ---------------------------------------------------------------------

// Deletes every available public NAT gateway of the VPC (with `nat_gw_tag`:
// those carrying it), one after the other, each waited for: "- Delete NAT
// gateway <id>", DeleteNatGateway, the wait. A private one is left in place,
// with public_natgws' Alert line. A dry run logs the lines only. The
// first failure ends it; those deleted before stay deleted.
void delete_all_natgws(aws::Ec2Client& ec2_client, const Json& nat_gw_tag, const std::string& vpc);

// The clean-up as a command without memento: execute() runs
// delete_all_natgws; undo() does nothing. `region` is kept and not used.
class CleanupNatGwCmd : public core::AbstractCommand {
 public:
  CleanupNatGwCmd(aws::Ec2Client& ec2_client, Json nat_gw_tag, std::string vpc_id, std::string region)
      : ec2_client(ec2_client), nat_gw_tag(std::move(nat_gw_tag)), vpc_id(std::move(vpc_id)),
        region(std::move(region)) {}
  void execute() override;
  void undo() override {}

  aws::Ec2Client& ec2_client;
  Json nat_gw_tag;
  std::string vpc_id;
  std::string region;
};

// --- Spoke gateway subnets at the controller -----------------------------------------

// How a caller wants the lookup to speak: its logger, the level of a refusal
// line and the opening line (none when empty).
struct SpokeSubnetLookupStyle {
  std::string loggerName = kLoggerName;
  int refusalLevel = log::INFO;
  std::string openingLine = "- find subnet with spoke gateway";
};

// For each name, one GET to `controller_api_url` with the form body CID,
// action "get_gateway_info", gateway_name; the reply is read as JSON whatever
// its status. A reply whose "return" is false is logged ("  " + the reply's
// printed form) and the name left out; otherwise {"gw_name", "cidr"} from its
// results' gw_name and gw_subnet_cidr. Transport and reply errors reach the
// caller.
Json getSubnetWithSpokeGw(const std::string& CID, const std::string& controller_api_url,
                          const std::vector<std::string>& gw_names,
                          const SpokeSubnetLookupStyle& style = {});

}  // namespace corvane::lib::quorrel
