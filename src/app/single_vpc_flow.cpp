// The single-VPC flow: hands a VPC's egress over from its NAT gateways to a
// spoke gateway that takes over their EIPs.
//
//  1. checks, controller login, the VPC's spoke gateway and NAT gateways;
//  2. two temporary NAT gateways ("temp-gw1", "temp-gw2") on new EIPs take
//     every route of the VPC's public NAT gateways, so that egress never
//     stops (private NAT gateways and their routes are left as they are);
//  3. the NAT gateways are backed up and deleted, freeing their EIPs;
//  4. the old spoke gateway is backed up and removed, and the new one is
//     deployed on the first freed EIP with its HA gateway on the second;
//     its single-IP SNAT takes every default route to a NAT gateway (a table
//     whose default route goes to a private NAT gateway is backed up for
//     rollback before the first change, and a blackhole one stops the run
//     there: SNAT would make it live);
//  5. after the operator types "yes", the RFC1918 routes and the VGW route
//     propagation go and the spoke gateway is attached.
//
// Every change is backed up first into <backupdir>/<vpc>/{rt,natgw,gw}/, which
// rollback reads. Before the first change the flow makes sure it can finish
// what it starts: backup file names, a writable backup folder, no temporary
// NAT gateways of an earlier run. Nothing is undone on a failure: the run
// stops where it is, with status 1, says why, and names the EIPs and
// temporary NAT gateways it made and leaves; it releases nothing.
#include <exception>
#include <iostream>
#include <vector>

#include "app/program_modes.hpp"
#include "app/single_vpc_controller.hpp"
#include "app/single_vpc_ec2.hpp"
#include "app/single_vpc_flow_checks.hpp"
#include "app/single_vpc_flow_plan.hpp"
#include "app/single_vpc_flow_settings.hpp"
#include "app/single_vpc_request.hpp"
#include "core/record_access.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/ec2_filters.hpp"
#include "platform/awssdk/ec2_records.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/base/error.hpp"

namespace corvane::app {
namespace {

using core::textMember;
using v1::printProgress;

// A controller that refuses a step of the deployment stops the run there:
// nothing that builds on that step may follow.
void requireAccepted(bool accepted, const std::string& action, const std::string& gateway) {
  if (accepted) return;
  throw Error("The controller refused " + action + " for " + gateway +
              "; the run stops here and nothing after it was done");
}

// ['a', 'b']
std::string listText(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item);
  return text::repr(list);
}

Json nameTag(const std::string& name) {
  return Json::array({Json{{"Key", "Name"}, {"Value", name}}});
}

// What the run has made in AWS, in the order it was made. When the run stops
// before its end (an error, a refusal, or a declined confirmation: anything
// thrown while this lives) it names all of it on one line, since the flow
// releases nothing and the operator must find it.
class LeftInPlace {
 public:
  LeftInPlace() = default;
  LeftInPlace(const LeftInPlace&) = delete;
  LeftInPlace& operator=(const LeftInPlace&) = delete;
  ~LeftInPlace() {
    if (items_.empty() || std::uncaught_exceptions() <= unwinding_) return;
    std::string line = "Left in place by this run, nothing released:";
    for (size_t i = 0; i < items_.size(); ++i) line += (i ? ", " : " ") + items_[i];
    try {
      printProgress({line});
    } catch (...) {
      // the stop's own error is the one to report
    }
  }
  void add(std::string item) { items_.push_back(std::move(item)); }

 private:
  std::vector<std::string> items_;
  int unwinding_ = std::uncaught_exceptions();
};

// Creates a temporary NAT gateway on a new EIP in `subnet`; returns its id.
// Each of the two is in `left` as soon as it exists.
std::string createTemporaryNatGateway(aws::Ec2Client& client, const std::string& subnet,
                                      const std::string& name, LeftInPlace& left) {
  const Json address = client.allocateAddress();
  const std::string allocation = textMember(address, "AllocationId");
  const std::optional<std::string> ip = core::optionalText(address, "PublicIp");
  left.add("EIP " + allocation + (ip ? " (" + *ip + ")" : ""));
  const Json natGateway = create_nat_gateway(client, subnet, allocation, nameTag(name));
  const std::string id = textMember(natGateway, "NatGatewayId");
  left.add("NAT gateway " + id + " (" + name + ")");
  return id;
}

// "a", "a and b", "a, b and c".
std::string spokenList(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i)
    out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return out;
}

// The stop after a refused attachment: the routes are cut over already, so
// the operator learns what was done and what is still to do.
[[noreturn]] void refusedAttachment(const std::string& action, const std::string& gateway,
                                    const std::vector<std::string>& done,
                                    const std::string& toDo) {
  throw Error("The controller refused " + action + " for " + gateway + " after " +
              spokenList(done) + "; left to do by hand: attach " + gateway + " " + toDo);
}

// The public IP of an available NAT gateway, read as every mode reads it
// (aws::natGatewayPublicIp); Error when it is no longer available or has no
// public IP, before anything deletes it. Private NAT gateways were set aside
// before the first change: this guards a NAT gateway changed since.
std::string publicIpOf(aws::Ec2Client& client, const std::string& natGatewayId) {
  const Json reply = client.describeNatGatewaysPage(
      aws::NatGatewayQuery().id(natGatewayId).states({"available"}).params());
  const Json& natGateways = core::listOrEmpty(reply, "NatGateways");
  if (natGateways.empty())
    throw Error("NAT gateway " + natGatewayId + " is no longer available; it was not deleted");
  const std::optional<std::string> ip = aws::natGatewayPublicIp(natGateways[0]);
  if (!ip || ip->empty())
    throw Error("NAT gateway " + natGatewayId + " has no public IP; it was not deleted");
  return *ip;
}

}  // namespace

int runSingleVpcFlow(const FullOptions& args) {
  applyFlowTestSettings();
  checkGreenfieldOptions(args);

  // --- Controller ------------------------------------------------------------
  const std::string& controller_ip = args.controller_ip;
  const std::string& username = args.controller_user;
  const std::string password = controllerPassword(args);
  const std::string controller_api_url = "https://" + controller_ip + "/v1/api";
  const std::string CID =
      stoppingWithError([&] { return get_tessaro_cid(controller_ip, username, password); });

  printProgress({args.fqdn ? "Egress FQDN Discovery" : "Single IP SNAT"});

  std::optional<ExistingGwInfo> existing;
  std::optional<SpokeGatewayPlan> plan;
  if (!args.replace_nat_gw_only && !args.greenfield) {
    existing = stoppingWithError([&] {
      return get_existing_gw_info(controller_api_url, CID, username, password, args.vpc);
    });
    requireBackupName(existing->spoke_to_detach, "The controller's spoke gateway name",
                      "; nothing was changed");
    plan = planReplacingExisting(args, *existing);
  }

  // --- NAT gateways ---------------------------------------------------------
  aws::Ec2Client client(aws::Session::fromProfile(args.profile)->queryCaller("ec2", args.region));
  const Json listed_nat_gws = get_nat_gws(client, args.nat_gw_tag, args.vpc);
  // An earlier run that stopped (or ended) left its temporary NAT gateways;
  // this run would take them for the VPC's own and delete them.
  const std::vector<std::string> leftovers = temporaryNatGatewaysIn(client, args.vpc);
  if (!leftovers.empty()) {
    printProgress({"Temporary NAT gateways of an earlier run are in " + args.vpc + ": " +
                   listText(leftovers) +
                   ". Undo that run with rollback or by hand, then delete them and release "
                   "their EIPs, before running again"});
    throw ProcessExit{1};
  }
  // A private NAT gateway has no EIP to hand on: it is set aside before the
  // first change, its routes stay on it, and only the public ones count.
  Json existing_nat_gws = Json::array();
  std::vector<std::string> set_aside;
  if (listed_nat_gws.is_array()) {
    for (const Json& natGateway : listed_nat_gws) {
      if (!aws::natGatewayIsPrivate(natGateway)) {
        existing_nat_gws.push_back(natGateway);
        continue;
      }
      set_aside.push_back(textMember(natGateway, "NatGatewayId"));
      printProgress({"  **Alert** private NAT gateway " + set_aside.back() + " left in place"});
    }
  }
  if (existing_nat_gws.size() < 2) {
    printProgress({"No available NAT gateways found in", args.vpc});
    throw ProcessExit{1};
  }
  std::vector<std::string> existing_nat_gw_ids;
  for (const Json& natGateway : existing_nat_gws)
    existing_nat_gw_ids.push_back(textMember(natGateway, "NatGatewayId"));
  // The first two are backed up under their ids.
  for (size_t i = 0; i < 2; ++i)
    requireBackupName(existing_nat_gw_ids[i], "The NAT gateway id", "; nothing was changed");
  const std::string vpcBackupDir = args.backupdir + "/" + args.vpc;
  if (existing)
    requireWritableBackupFolder(vpcBackupDir, {"rt", "natgw", "gw"});
  else
    requireWritableBackupFolder(vpcBackupDir, {"rt", "natgw"});
  // Each route to these NAT gateways is one that the moves below carry and
  // rollback puts back, or the run stops here.
  requireMovableNatRoutes(client, args.vpc, existing_nat_gw_ids);
  // Single-IP SNAT will take every default route to a NAT gateway: a
  // blackhole one stops the run, and so does one on a public NAT gateway
  // that the run leaves in place; a table whose default route goes to a
  // private NAT gateway is backed up like the moved ones, so that rollback
  // puts that route back on its private NAT gateway.
  if (!args.fqdn && !args.replace_nat_gw_only) {
    const Json tables = client.describeRouteTables(aws::inVpc(args.vpc));
    refuseDefaultRoutesSnatWouldMakeLive(tables);
    std::vector<std::string> privateNats = set_aside;
    // --nat-gw-tag lists only the NAT gateways it selects: the private ones
    // it leaves out are looked up in the whole VPC.
    if (args.nat_gw_tag && !args.nat_gw_tag->empty())
      privateNats = privateNatGatewaysIn(client, args.vpc);
    refuseDefaultRoutesOfNatGatewaysLeftInPlace(tables, existing_nat_gw_ids, privateNats);
    for (const std::string& table : tablesWithDefaultRouteTo(tables, privateNats))
      backup_rt(table, client, vpcBackupDir + "/rt");
  }

  // --- Changes ----------------------------------------------------------------
  LeftInPlace left;
  const std::string temp1 = createTemporaryNatGateway(
      client, textMember(existing_nat_gws[0], "SubnetId"), "temp-gw1", left);
  const std::string temp2 = createTemporaryNatGateway(
      client, textMember(existing_nat_gws[1], "SubnetId"), "temp-gw2", left);
  printProgress({"Waiting for NAT gateways " + temp1 + " & " + temp2 + " to be available"});
  client.waitNatGatewayAvailable(Json{{"NatGatewayIds", Json::array({temp1, temp2})}});

  // Every route of every NAT gateway moves before any is deleted: the second
  // NAT gateway's to "temp-gw2", all the others' to "temp-gw1".
  const Json routeTables =
      core::listOrEmpty(client.describeRouteTablesPage(aws::inVpc(args.vpc)), "RouteTables");
  for (size_t i = 0; i < existing_nat_gw_ids.size(); ++i)
    update_routes_to_new_natgw(routeTables, existing_nat_gw_ids[i], i == 1 ? temp2 : temp1,
                               vpcBackupDir + "/rt", client);

  // --- NAT gateway removal ----------------------------------------------------
  // rollback recreates the first two NAT gateways from these backups.
  const std::string natgw_backup_dir = vpcBackupDir + "/natgw/";
  backup_natgw(existing_nat_gw_ids[0], natgw_backup_dir, client);
  backup_natgw(existing_nat_gw_ids[1], natgw_backup_dir, client);

  std::vector<std::string> eip_list;
  for (const std::string& id : existing_nat_gw_ids) {
    eip_list.push_back(publicIpOf(client, id));
    printProgress({"Deleting existing NAT gateway", id});
    client.deleteNatGateway(Json{{"NatGatewayId", id}});
  }
  if (args.greenfield) {
    printProgress({"Waiting for NAT gateways " + listText(existing_nat_gw_ids) + " to be deleted"});
    Json ids = Json::array();
    for (const auto& id : existing_nat_gw_ids) ids.push_back(id);
    client.waitNatGatewayDeleted(Json{{"NatGatewayIds", ids}});
  }
  printProgress({"Saving EIPs", listText(eip_list)});
  if (args.replace_nat_gw_only) return 0;

  // --- Spoke gateway replacement ---------------------------------------------
  if (existing) {
    const std::string& spoke = existing->spoke_to_detach;
    backup_spoke_gw(controller_api_url, CID, username, password, spoke, vpcBackupDir + "/gw/");
    const bool detached = detach_spoke_from_transit_gw(controller_api_url, CID, username,
                                                       password, spoke,
                                                       existing->transit_to_detach_from);
    // A gateway attached to no transit gateway has nothing to detach; the
    // controller's refusal then says only that.
    if (given(existing->transit_to_detach_from))
      requireAccepted(detached, "detach_spoke_from_transit_gw", spoke);
    disable_spoke_ha(controller_api_url, CID, username, password, spoke);
    requireAccepted(delete_existing_spoke(controller_api_url, CID, username, password, spoke),
                    "delete_container", spoke);
  }

  const std::string& eip = eip_list[0];
  const std::string& ha_eip = eip_list[1];
  if (!plan) {
    plan = planForGreenfield(args, eip, ha_eip, [&](const std::string& address) {
      return get_az_from_nat_gw(address, vpcBackupDir + "/natgw", client);
    });
  }
  requireAccepted(create_spoke_gw(controller_api_url, CID, username, password, plan->account_name,
                                  plan->gw_name, plan->gw_size, plan->public_subnet, plan->vpc_id,
                                  plan->region, eip, plan->insane_mode),
                  "create_spoke_gw", plan->gw_name);
  requireAccepted(enable_spoke_ha(controller_api_url, CID, username, password, plan->account_name,
                                  plan->gw_name, plan->ha_public_subnet, ha_eip),
                  "enable_spoke_ha", plan->gw_name);
  if (args.fqdn) {
    requireAccepted(
        enable_egress_fqdn_discovery(controller_api_url, CID, username, password, plan->gw_name),
        "start_fqdn_discovery", plan->gw_name);
  } else {
    requireAccepted(enable_single_ip_snat(controller_api_url, CID, username, password,
                                          plan->account_name, plan->gw_name),
                    "enable_snat", plan->gw_name);
  }

  // --- Cut-over, once the operator confirms -----------------------------------
  prompt_attach_spoke(std::cin);

  const Json routetables =
      core::listOrEmpty(client.describeRouteTablesPage(aws::inVpc(args.vpc)), "RouteTables");
  delete_rfc1918_routes(routetables, args.backupdir, args.vpc, client, set_aside);
  disable_vgw_propagation(routetables, args.backupdir, args.vpc, client);
  std::vector<std::string> done = {"the RFC1918 routes were deleted",
                                   "VGW route propagation was switched off"};
  // The network domain association builds on the transit attachment: after a
  // refused attachment it is left to the operator as well.
  if (given(plan->transit_gw)) {
    if (!attach_spoke_to_transit_gw(controller_api_url, CID, username, password, plan->gw_name,
                                    plan->transit_gw))
      refusedAttachment("attach_spoke_to_transit_gw", plan->gw_name, done,
                        "to transit gateway " + *plan->transit_gw +
                            (given(plan->domain) ? " and to network domain " + *plan->domain
                                                 : ""));
    done.push_back(plan->gw_name + " was attached to transit gateway " + *plan->transit_gw);
  }
  if (given(plan->domain) &&
      !attach_spoke_to_domain(controller_api_url, CID, username, password, plan->gw_name,
                              plan->domain))
    refusedAttachment("associate_attachment_to_multi_cloud_security_domain", plan->gw_name, done,
                      "to network domain " + *plan->domain);
  return 0;
}

}  // namespace corvane::app
