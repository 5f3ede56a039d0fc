// NAT gateways 1 and 2 brought back on their EIPs, by what holds each EIP now.
#include "app/rollback.hpp"
#include "app/single_vpc_ec2.hpp"
#include "app/single_vpc_ec2_support.hpp"
#include "app/single_vpc_flow_checks.hpp"
#include "app/single_vpc_request.hpp"
#include "core/record_access.hpp"
#include "platform/awssdk/aws_error.hpp"
#include "platform/awssdk/ec2_filters.hpp"

namespace corvane::app {
namespace {

using core::listOrEmpty;
using core::textMember;
using core::textOr;
using v1::printProgress;

// Decides whether a backed-up NAT gateway is still there to be used or must be created again on
// its saved EIP, and then does it. planNatGateway only reads from EC2 and returns a plan, which
// provideNatGateway carries out, so a caller can plan before it changes anything. Separately,
// temporaryNatGatewaysOf records the VPC's temporary NAT gateways and the subnets of the backups,
// from which takerOf picks the temporary one that stands in for a saved one.
bool holdsAllocation(const Json& natgw, const std::string& allocation) {
  for (const Json& address : listOrEmpty(natgw, "NatGatewayAddresses"))
    if (textOr(address, "AllocationId", "") == allocation) return true;
  return false;
}

// The instance or network interface an address is associated with.
std::string holderOf(const Json& address) {
  // InstanceId is tried first, so an address that has both is reported by its instance.
  for (const char* key : {"InstanceId", "NetworkInterfaceId"}) {
    const std::string id = textOr(address, key, "");
    if (!id.empty()) return id;
  }
  return "something else";
}

}  // namespace

NatGatewayPlan planNatGateway(aws::Ec2Client& client, const NatGatewayBackup& backup,
                              bool spokeWillBeDeleted) {
  Json address;
  try {
    const Json reply =
        client.describeAddresses({{"AllocationIds", Json::array({backup.allocation})}});
    const Json addresses = listOrEmpty(reply, "Addresses");
    if (!addresses.empty()) address = addresses[0];
  } catch (const aws::AwsError& e) {
    // Only this code means that the allocation is gone. It leaves `address` null, as an empty
    // reply does, and both end in the BackupError below; any other AWS error says nothing about
    // the EIP and goes on to the caller.
    if (e.code() != "InvalidAllocationID.NotFound") throw;
  }
  if (!address.is_object())
    throw BackupError("The EIP allocation " + backup.allocation + " of " + backup.path +
                      " does not exist any more (released?); nothing was changed");

  const Json reply = client.describeNatGatewaysPage(aws::NatGatewayQuery()
                                                     .subnet(backup.subnet)
                                                     .states({"pending", "available", "deleting"})
                                                     .params());
  for (const Json& natgw : listOrEmpty(reply, "NatGateways")) {
    // Subnet and EIP must both match: a NAT gateway in the same subnet on another EIP is passed
    // over.
    if (textOr(natgw, "SubnetId", "") != backup.subnet || !holdsAllocation(natgw, backup.allocation))
      continue;
    const std::string state = textOr(natgw, "State", "");
    // A pending one counts as well, since it already has the EIP and a second could not be created
    // on it.
    if (state == "pending" || state == "available")
      return {NatGatewayPlan::Kind::Reuse, textMember(natgw, "NatGatewayId")};
    if (state == "deleting")
      return {NatGatewayPlan::Kind::WaitDeletedThenCreate, textMember(natgw, "NatGatewayId")};
  }
  // Reached when no NAT gateway found in the subnet has the EIP. An association then stops the
  // plan, unless the spoke gateway is going to be deleted.
  if (core::presentText(address, "AssociationId") && !spokeWillBeDeleted)
    throw Error("The EIP " + textOr(address, "PublicIp", backup.allocation) + " (" +
                backup.allocation + ") is in use by " + holderOf(address) +
                ", so NAT gateway " + backup.path + " cannot be rebuilt on it; free it first. "
                "Nothing was changed");
  return {};
}

Json provideNatGateway(aws::Ec2Client& client, const NatGatewayBackup& backup,
                       const NatGatewayPlan& plan) {
  switch (plan.kind) {
    case NatGatewayPlan::Kind::Reuse:
      printProgress({"NAT gateway " + plan.natGatewayId + " already holds " + backup.allocation +
                     " in " + backup.subnet + "; using it"});
      // Holds the two members update_routes_to_nat_gateway reads, so a reused NAT gateway can be
      // passed on like a new one.
      return Json{{"NatGatewayId", plan.natGatewayId}, {"SubnetId", backup.subnet}};
    case NatGatewayPlan::Kind::WaitDeletedThenCreate:
      printProgress({"Waiting for NAT gateway " + plan.natGatewayId + " to be deleted"});
      // The EIP stays taken until the deletion has finished, so creating before this wait would
      // fail.
      client.waitNatGatewayDeleted({{"NatGatewayIds", Json::array({plan.natGatewayId})}});
      break;
    case NatGatewayPlan::Kind::Create:
      break;
  }
  return create_nat_gateway(client, backup.subnet, backup.allocation, backup.tags);
}

std::optional<std::string> TemporaryNatGateways::takerOf(const std::string& natGatewayId) const {
  const auto backedUp = backedUpSubnets.find(natGatewayId);
  // With temporaries in subnets A and B, a NAT gateway backed up in B gets the second. One from A,
  // an unknown id, or both temporaries in one subnet gives the first, which may be empty.
  const bool secondOne = backedUp != backedUpSubnets.end() && backedUp->second == secondSubnet &&
                         backedUp->second != firstSubnet;
  return secondOne ? second : first;
}

TemporaryNatGateways temporaryNatGatewaysOf(aws::Ec2Client& client, const std::string& vpc,
                                            const std::vector<NatGatewayBackup>& backups) {
  TemporaryNatGateways temps;
  for (const NatGatewayBackup& backup : backups)
    temps.backedUpSubnets[backup.natGatewayId] = backup.subnet;
  const Json reply = client.describeNatGatewaysPage(
      aws::NatGatewayQuery().vpc(vpc).states({"available"}).params());
  for (const Json& natgw : listOrEmpty(reply, "NatGateways")) {
    const std::optional<std::string> name = temporaryName(natgw);
    if (!name) continue;
    // Any temporary name other than "temp-gw1" fills the second slot. A slot with no match stays
    // empty, and keepDefaultRouteLive sends nothing when takerOf returns it.
    const bool first = *name == "temp-gw1";
    (first ? temps.first : temps.second) = textMember(natgw, "NatGatewayId");
    (first ? temps.firstSubnet : temps.secondSubnet) = textOr(natgw, "SubnetId", "");
  }
  return temps;
}

}  // namespace corvane::app
