// Creating, deleting and re-creating NAT gateways, their backup files and the
// clean-up of a VPC's NAT gateways.
#include <filesystem>
#include <system_error>

#include "core/record_access.hpp"
#include "lib/quorrel.hpp"
#include "lib/run_files.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/ec2_filters.hpp"
#include "platform/awssdk/ec2_records.hpp"
#include "platform/awssdk/ec2_tags.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/error.hpp"
#include "platform/base/files.hpp"
#include "platform/log/trace.hpp"
#include "platform/text/json_text.hpp"
#include "platform/text/stored_json.hpp"

namespace corvane::lib::quorrel {
namespace {

// The loggers of this library share kLoggerName, so delete_all_natgws can pass the same name to
// public_natgws and have its lines appear under it.
log::Logger& natLog() { return log::getLogger(kLoggerName); }

// Refuses a backup whose subnet is not one of the run's VPC: the NAT gateway
// would be made in another VPC, on this VPC's EIP.
void requireSubnetInVpc(aws::Ec2Client& client, const std::string& subnet, const std::string& vpc_id,
                        const std::string& path) {
  const Json reply = client.describeSubnets({{"SubnetIds", Json::array({subnet})}});
  // Stays unset when the reply does not list the subnet. An unset optional equals no string, so
  // that case is refused below just as a subnet of another VPC is, only with a different text.
  std::optional<std::string> vpc;
  for (const Json& described : core::listOrEmpty(reply, "Subnets"))
    if (core::textOr(described, "SubnetId", "") == subnet) vpc = core::textOr(described, "VpcId", "");
  if (vpc == vpc_id) return;
  throw ValueError(path + " names subnet " + subnet + (vpc ? " of " + *vpc : ", which EC2 does not list") +
                   ", not a subnet of this run's VPC " + vpc_id + "; no NAT gateway is created");
}

}  // namespace

// Looks up the IP behind the allocation first, so a mismatch with the recorded EIP stops the call
// before anything is created. The result is unset when the create request was not sent. Otherwise
// it is the record from the create reply, taken before the wait, so its state is not refreshed
// afterwards.
std::optional<Json> create_nat_gateway(aws::Ec2Client& client, const std::string& subnetid,
                                       const std::string& allocationid, const Json& tags,
                                       const std::optional<RecordedEip>& recorded) {
  natLog().info("- Create NAT gateway");
  const Json addresses = client.describeAddresses({{"AllocationIds", Json::array({allocationid})}});
  const std::string ip = core::textMember(core::itemOf(core::member(addresses, "Addresses"), 0), "PublicIp");
  // Only a restore passes `recorded`. An allocation id alone does not show that it still stands
  // for the address the backup was made with, so the two IPs are compared.
  if (recorded && ip != recorded->ip)
    throw ValueError(recorded->backup + " names allocation " + allocationid + ", which holds " + ip +
                     ", not the EIP " + recorded->ip + " it records; no NAT gateway is created");
  Json params = {{"SubnetId", subnetid}, {"AllocationId", allocationid}};
  // With a null or empty tag list the request carries no TagSpecifications at all.
  if (tags.is_array() && !tags.empty())
    params["TagSpecifications"] = Json::array({Json{{"ResourceType", "natgateway"}, {"Tags", tags}}});
  const Json reply = client.createNatGateway(params);
  // Without a created gateway there is no id to log or wait for.
  if (aws::Ec2Client::notSent(reply)) return std::nullopt;
  Json natgw = core::member(reply, "NatGateway");
  const std::string id = core::textMember(natgw, "NatGatewayId");
  natLog().info("  Create NAT gateway " + id + " using " + allocationid + " with IP " + ip);
  wait_for_nat_gateway_availability(client, {id});
  return natgw;
}

// A failed or timed-out wait is logged and traced but not rethrown, so create_nat_gateway still
// returns its record. A caller therefore cannot take a normal return as proof that the gateway is
// available.
void wait_for_nat_gateway_availability(aws::Ec2Client& ec2_client,
                                       const std::vector<std::string>& natGwIds) {
  log::Logger& logger = natLog();
  try {
    ec2_client.waitNatGatewayAvailable({{"NatGatewayIds", natGwIds}});
  } catch (const std::exception& e) {
    logger.error(std::string("  ") + e.what());
    log::writeTrace(e);
  }
}

// `publicIp` only feeds the log line. Unlike the wait after a creation, a failure here reaches the
// caller. The wait matters because a public NAT gateway holds its EIP until it is deleted, and a
// new gateway on that EIP needs it free.
void delete_nat_gateway(aws::Ec2Client& ec2_client, const std::string& nat_gw_id,
                        const std::string& publicIp) {
  natLog().info("- Delete NAT gateway " + nat_gw_id + " with " + publicIp);
  ec2_client.deleteNatGateway({{"NatGatewayId", nat_gw_id}});
  ec2_client.waitNatGatewayDeleted({{"NatGatewayIds", Json::array({nat_gw_id})}});
}

// Writes the file that restore_nat_gw later reads: gateway nat-1 with folder /b goes to
// /b/nat-1.txt. The look-up and its log line also happen in a dry run.
void backup_natgw(const std::string& natgwid, const std::string& backupdir, aws::Ec2Client& client) {
  const Json reply = client.describeNatGatewaysPage(aws::NatGatewayQuery().ids({natgwid}).params());
  const Json natgw = core::itemOf(core::member(reply, "NatGateways"), 0);
  log::Logger& logger = natLog();
  logger.info("- Backup NAT gateway information for " + natgwid);
  // A dry run keeps no backup, nor says where it would.
  if (!run_files::written()) return;
  if (!existsAt(backupdir)) {
    logger.info("  Backup directory " + backupdir + " doesn't exist, creating.");
    const std::error_code ec = run_files::makeFolders(backupdir);
    if (ec) throw Error("cannot create the folder " + backupdir + ": " + ec.message());
  }
  const std::string path = joinPath(backupdir, natgwid + ".txt");
  // The first backup wins, so a repeated run cannot replace the record with one taken after the
  // gateway changed.
  if (existsAt(path)) {
    logger.info("  File " + path + " already exists. Skipping backup.");
    return;
  }
  logger.info("  save NAT gateway backup to " + path);
  run_files::writeOnce(path, text::dumpJson(natgw));
}

std::string backup_public_ip(const Json& backup, const std::string& path) {
  const std::optional<std::string> ip = aws::natGatewayPublicIp(backup);
  if (!ip) throw ValueError(path + " has no 'PublicIp' in its first NatGatewayAddresses entry");
  return *ip;
}

// The result has three shapes: a string id when a gateway already uses the backup's EIP, the
// created gateway's record, or null when a dry run has no backup or the create request was not
// sent. Looking for an existing gateway first lets the restore be repeated without making a second
// one.
Json restore_nat_gw(aws::Ec2Client& ec2_client, const std::string& nat_gw_id,
                    const std::string& vpc_id, const std::string& backupdir) {
  log::Logger& logger = natLog();
  logger.info("- Restore NAT gateway " + nat_gw_id);
  const std::string path = joinPath(backupdir, nat_gw_id + ".txt");
  if (!existsAt(path)) {
    // A dry run deleted nothing and wrote no backup: nothing to make again.
    if (!run_files::written()) {
      logger.error("  no backup found for " + nat_gw_id);
      return nullptr;
    }
    throw Error("no backup found for " + nat_gw_id + " (" + path + ")");
  }
  logger.info("  found backup " + path);
  const Json backup = text::loadStoredJson(path);
  const std::string subnet =
      core::readStored(path, [&] { return core::textMember(backup, "SubnetId"); });
  const std::string backupIp = backup_public_ip(backup, path);
  // Only available gateways in the backup's own subnet are considered, so one that is pending or
  // being deleted does not count as already restored.
  const Json reply = ec2_client.describeNatGateways(
      aws::NatGatewayQuery().vpc(vpc_id).states({"available"}).subnet(subnet).params());
  auto natgws = reply.find("NatGateways");
  if (natgws != reply.end() && natgws->is_array() && !natgws->empty()) {
    for (const Json& natgw : *natgws) {
      // A NAT gateway without address or without PublicIp (a private one)
      // does not hold the EIP.
      if (aws::natGatewayPublicIp(natgw) != backupIp) continue;
      const std::string id = core::textMember(natgw, "NatGatewayId");
      logger.info("  Existing Natgw found - Natgw " + id + " is already using " + backupIp);
      return id;
    }
  }
  // The list is returned by reference into `backup`, which lives until the end of the function.
  // The Key look-ups discard their result; they are made only to check each tag before anything is
  // created.
  const Json& backupTags = core::readStored(path, [&]() -> const Json& {
    const Json& tags = core::member(backup, "Tags");
    for (const Json& tag : tags) (void)core::member(tag, "Key");
    return tags;
  });
  // EC2 reserves tag keys beginning with "aws:" and refuses them in a request, so sending the
  // backup's tags unchanged could fail the creation.
  const Json tags = aws::withoutAwsTags(backupTags);
  const std::string allocation = core::readStored(path, [&] {
    return core::textMember(core::itemOf(core::member(backup, "NatGatewayAddresses"), 0),
                            "AllocationId");
  });
  // Reached only when a gateway has to be made; an existing one has already been returned above.
  requireSubnetInVpc(ec2_client, subnet, vpc_id, path);
  std::optional<Json> created =
      create_nat_gateway(ec2_client, subnet, allocation, tags, RecordedEip{backupIp, path});
  return created ? *created : Json(nullptr);
}

// A missing file is logged and gives an empty list, so a caller that loops over the result does
// nothing.
Json read_deleted_natgws(const std::string& backupdir) {
  const std::string path = backupdir + "/nat/deleted_nat_gws.txt";
  if (!existsAt(path)) {
    natLog().error("  " + path + " not found.");
    return Json::array();
  }
  return text::loadStoredJson(path);
}

// The ids are collected before the first deletion. Gateways then go one at a time, each waited
// for, and a failure ends the loop with the later ones untouched.
void delete_all_natgws(aws::Ec2Client& ec2_client, const Json& nat_gw_tag, const std::string& vpc) {
  std::vector<std::string> ids;
  for (const Json& natgw : public_natgws(get_existing_natgws(ec2_client, nat_gw_tag, vpc), kLoggerName))
    ids.push_back(core::textMember(natgw, "NatGatewayId"));
  for (const std::string& id : ids) {
    natLog().info("- Delete NAT gateway " + id);
    ec2_client.deleteNatGateway({{"NatGatewayId", id}});
    ec2_client.waitNatGatewayDeleted({{"NatGatewayIds", Json::array({id})}});
  }
}

void CleanupNatGwCmd::execute() { delete_all_natgws(ec2_client, nat_gw_tag, vpc_id); }

}  // namespace corvane::lib::quorrel
