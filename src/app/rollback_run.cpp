// The rollback run, start to end.
#include "app/rollback.hpp"
#include "app/single_vpc_controller.hpp"
#include "app/single_vpc_flow_plan.hpp"
#include "app/single_vpc_flow_settings.hpp"
#include "app/single_vpc_request.hpp"
#include "core/record_access.hpp"
#include "lib/zelphard_http.hpp"
#include "platform/awssdk/aws_error.hpp"
#include "platform/awssdk/session.hpp"

namespace corvane::app {
namespace {

using v1::printProgress;

std::string gwText(const Json& record, const char* key) { return record[key].get<std::string>(); }

// "<cidr>" or, for a gateway in high-performance mode, "<cidr>~~<zone>".
std::string publicSubnetOf(const Json& gw) {
  std::string subnet = gwText(gw, "gw_subnet_cidr");
  if (gw["high_perf"] == "yes") subnet += "~~" + gwText(gw, "gw_zone");
  return subnet;
}

// Every saved table must still be there, in this VPC: a table that is not
// gets no half-done restore.
void checkRouteTablesExist(aws::Ec2Client& client, const std::vector<std::string>& ids,
                           const std::string& vpc) {
  for (const std::string& id : ids) {
    Json tables = Json::array();
    try {
      const Json reply = client.describeRouteTablesPage({{"RouteTableIds", Json::array({id})}});
      tables = core::listOrEmpty(reply, "RouteTables");
    } catch (const aws::AwsError& e) {
      if (e.code() != "InvalidRouteTableID.NotFound") throw;
    }
    if (tables.empty())
      throw BackupError("Route table " + id +
                        " of the backups does not exist in EC2; nothing was changed");
    const std::string inVpc = core::textOr(tables[0], "VpcId", "");
    if (inVpc != vpc)
      throw BackupError("Route table " + id + " of the backups lies in " + inVpc + ", not in " +
                        vpc + "; nothing was changed");
  }
}

// A NAT gateway is rebuilt in its backup's subnet only after the spoke
// gateway is gone: a subnet that is not this VPC's would leave the VPC
// with neither, so it is checked first.
void checkNatGatewaySubnet(aws::Ec2Client& client, const NatGatewayBackup& backup,
                           const std::string& vpc) {
  Json subnets = Json::array();
  try {
    const Json reply = client.describeSubnetsPage({{"SubnetIds", Json::array({backup.subnet})}});
    subnets = core::listOrEmpty(reply, "Subnets");
  } catch (const aws::AwsError& e) {
    if (e.code() != "InvalidSubnetID.NotFound") throw;
  }
  const std::string inVpc = subnets.empty() ? "" : core::textOr(subnets[0], "VpcId", "");
  if (inVpc == vpc) return;
  throw BackupError(
      "The subnet " + backup.subnet + " of " + backup.path +
      (inVpc.empty() ? " does not exist in EC2" : " lies in " + inVpc + ", not in " + vpc) +
      "; nothing was changed");
}

// The transit gateway the spoke gateway is attached to now: the controller's
// record, or the backup's when the controller has none. A gateway of that
// name that the controller places in another VPC is not this VPC's to
// detach, delete and rebuild: BackupError.
std::optional<std::string> currentTransit(const std::string& url, const std::string& CID,
                                          const std::string& username, const std::string& password,
                                          const RollbackBackups& b, const std::string& vpc,
                                          std::optional<Json>& info) {
  const std::string name = gwText(b.gw, "gw_name");
  info = find_gateway_info(url, CID, username, password, name);
  if (!info) return core::optionalText(b.gw, "transit_gw_name");
  if (!info->is_object()) return std::nullopt;
  const Json* found = core::findMember(*info, "vpc_id");
  const Json placed = found ? *found : Json();
  if (placed != vpc)
    throw BackupError("The controller places spoke gateway " + name + " of " + b.gwPath + " in " +
                      text::str(placed) + ", not in " + vpc + "; nothing was changed");
  return core::optionalText(*info, "transit_gw_name");
}

void requireRebuildAccepted(bool accepted, const std::string& action, const std::string& gateway) {
  if (accepted) return;
  throw Error("The controller refused " + action + " for " + gateway +
              "; the run stops here and nothing after it was done");
}

// "(a, b)" of a backup's custom route list, "()" for none.
std::string cidrsText(const Json& cidrs) {
  std::string out;
  if (cidrs.is_array()) {
    for (const Json& cidr : cidrs) out += (out.empty() ? "" : ", ") + text::str(cidr);
  } else if (!cidrs.is_null()) {
    out = text::str(cidrs);
  }
  return "(" + out + ")";
}

// The spoke gateway and its HA gateway built again as the backup describes
// them. A refused creation stops the run at once. A refused setting (SNAT
// off, the custom routes) leaves the rebuilt gateway unlike its backup but
// the VPC routable, so the NAT routes and the transit still go back: each
// comes back as a text naming the gateway and what is left, for the run's
// end (requireNothingLeft).
std::vector<std::string> rebuildSpoke(const std::string& url, const std::string& CID,
                                      const std::string& username, const std::string& password,
                                      const RollbackBackups& b, const std::string& name) {
  const Json& gw = b.gw;
  const std::string account = gwText(gw, "account_name");
  requireRebuildAccepted(
      create_spoke_gw(url, CID, username, password, account, name, gwText(gw, "vpc_size"),
                      publicSubnetOf(gw), gwText(gw, "vpc_id"), gwText(gw, "vpc_region"),
                      std::nullopt, gw["high_perf"] == "yes" ? "on" : "off"),
      "create_spoke_gw", name);
  requireRebuildAccepted(enable_spoke_ha(url, CID, username, password, account, name,
                                         publicSubnetOf(b.hagw), std::nullopt),
                         "enable_spoke_ha", name);
  const std::string enable_nat = core::textOr(gw, "enable_nat", "no");
  printProgress(
      {"Checking the backup to see if SNAT was enabled on the original spoke gateway:", enable_nat});
  std::vector<std::string> left;
  if (enable_nat == "no" && !disable_single_ip_snat(url, CID, username, password, name))
    left.push_back("disable_snat for " + name + ": its SNAT is still on");
  if (!customize_spoke_vpc_routing_table(url, CID, username, password, name,
                                         gw["customized_cidr_list"]))
    left.push_back("edit_gateway_custom_routes for " + name + ": its custom routes " +
                   cidrsText(gw["customized_cidr_list"]) + " are not set");
  return left;
}

// The rebuilt spoke gateway attached as its backup says: to its transit
// gateway, then to its network domain, as the flow attaches its own. Each
// refusal comes back as a text for the run's end (requireNothingLeft); the
// domain association builds on the transit attachment and is not asked for
// after a refused one.
std::vector<std::string> reattachSpoke(const std::string& url, const std::string& CID,
                                       const std::string& username, const std::string& password,
                                       const std::string& name,
                                       const std::optional<std::string>& transit,
                                       const std::optional<std::string>& domain) {
  const bool toDomain = domain && !domain->empty();
  const std::string inDomain = toDomain ? " and in network domain " + *domain : "";
  if (transit && !attach_spoke_to_transit_gw(url, CID, username, password, name, transit))
    return {"attach_spoke_to_transit_gw for " + name + ": it is not attached to transit gateway " +
            *transit + inDomain};
  if (toDomain && !attach_spoke_to_domain(url, CID, username, password, name, domain))
    return {"associate_attachment_to_multi_cloud_security_domain for " + name +
            ": it is not in network domain " + *domain};
  return {};
}

void requireNothingLeft(const std::vector<std::string>& refused) {
  if (refused.empty()) return;
  std::string what;
  for (const std::string& r : refused) what += (what.empty() ? "" : "; ") + r;
  throw Error("The controller refused " + what +
              ". The rest of the rollback was done; run rollback again once the cause is cleared");
}

}  // namespace

int runRollback(const std::vector<std::string>& words) {
  const RollbackOptions o = parseRollbackCommandLine(words);
  applyFlowTestSettings();
  const RollbackBackups b = readRollbackBackups(o.backupdir, o.vpc);

  // --- Controller ----------------------------------------------------------------
  const std::string& controller_ip = o.controller_ip;
  const std::string& username = o.controller_user;
  const std::string password = given(o.controller_password)
                                   ? *o.controller_password
                                   : askWithoutEcho("Enter Tessaro Controller Password: ");
  const std::string controller_api_url = "https://" + controller_ip + "/v1/api";
  const std::string CID =
      stoppingWithError([&] { return get_tessaro_cid(controller_ip, username, password); });
  if (!b.spoke_backups_found) printProgress({"No spoke backups found"});

  // --- Look-ups before the first change ----------------------------------------------
  aws::Ec2Client client(aws::Session::fromProfile(o.profile)->queryCaller("ec2", o.region));
  checkRouteTablesExist(client, b.list_of_rts, o.vpc);
  // Routes saved on a private NAT gateway were never the flow's to move.
  const PrivateNatGateways privateNats = privateNatGatewaysOf(client, o.vpc);
  // Where a default route the spoke gateway's SNAT took goes when no NAT
  // gateway of its table's AZ is there: back where the flow had moved it.
  const TemporaryNatGateways temps = temporaryNatGatewaysOf(client, o.vpc, b.natgws);
  for (const NatGatewayBackup& natgw : b.natgws) checkNatGatewaySubnet(client, natgw, o.vpc);
  const NatGatewayPlan plan1 = planNatGateway(client, b.natgws[0], b.spoke_backups_found);
  const NatGatewayPlan plan2 = planNatGateway(client, b.natgws[1], b.spoke_backups_found);
  std::optional<std::string> spoke_gw_name, transitNow, transit_gw_name;
  std::vector<std::string> leftUndone;  // refused settings of the rebuilt gateway
  if (b.spoke_backups_found) {
    spoke_gw_name = gwText(b.gw, "gw_name");
    transit_gw_name = core::optionalText(b.gw, "transit_gw_name");
    std::optional<Json> info;
    transitNow = currentTransit(controller_api_url, CID, username, password, b, o.vpc, info);
    // The default routes its SNAT took go with it: each must be one that
    // the restore below puts back.
    const std::optional<std::string> publicIp =
        info && info->is_object() && info->contains("public_ip") && (*info)["public_ip"].is_string()
            ? std::optional<std::string>((*info)["public_ip"].get<std::string>())
            : std::nullopt;
    requireSpokeRoutesSaved(client, o.vpc, *spoke_gw_name, publicIp, b.list_of_rts);
  }

  // --- Spoke gateway off, route tables back -------------------------------------------
  if (spoke_gw_name && transitNow)
    detach_spoke_from_transit_gw(controller_api_url, CID, username, password, spoke_gw_name,
                                 transitNow);
  bool complete = true;
  restore_route_tables(b.list_of_rts, b.rtDir, client, privateNats, temps);
  if (spoke_gw_name) {
    disable_spoke_ha(controller_api_url, CID, username, password, spoke_gw_name);
    delete_existing_spoke(controller_api_url, CID, username, password, spoke_gw_name);
  }

  // --- NAT gateways and the previous spoke gateway -------------------------------------
  const Json new_nat_gateway1 = provideNatGateway(client, b.natgws[0], plan1);
  const Json new_nat_gateway2 = provideNatGateway(client, b.natgws[1], plan2);

  if (spoke_gw_name)
    leftUndone = rebuildSpoke(controller_api_url, CID, username, password, b, *spoke_gw_name);

  // --- Saved NAT routes on the rebuilt NAT gateways ------------------------------------
  const std::string id1 = gwText(new_nat_gateway1, "NatGatewayId");
  const std::string id2 = gwText(new_nat_gateway2, "NatGatewayId");
  printProgress({"Waiting for NAT gateways " + id1 + " & " + id2 + " to be available"});
  client.waitNatGatewayAvailable({{"NatGatewayIds", Json::array({id1, id2})}});
  update_routes_to_nat_gateway(b.list_of_rts, b.rtDir, new_nat_gateway1, b.natgws[0].natGatewayId,
                               client, privateNats);
  update_routes_to_nat_gateway(b.list_of_rts, b.rtDir, new_nat_gateway2, b.natgws[1].natGatewayId,
                               client, privateNats);
  report_tables_kept_on_their_nat_routes(b.list_of_rts, b.rtDir,
                                         {new_nat_gateway1, new_nat_gateway2},
                                         {b.natgws[0].natGatewayId, b.natgws[1].natGatewayId},
                                         client, privateNats);

  // --- Transit and network domain ---------------------------------------------------------
  if (spoke_gw_name) {
    std::vector<std::string> refused =
        reattachSpoke(controller_api_url, CID, username, password, *spoke_gw_name, transit_gw_name,
                      core::optionalText(b.gw, "domain"));
    leftUndone.insert(leftUndone.end(), refused.begin(), refused.end());
  }
  // The routes it was to put back, read from the tables as they are now: one
  // that a refused or passed-over request left out ends the run with 1.
  for (const std::string& route : routes_not_put_back(b.list_of_rts, b.rtDir, client, privateNats)) {
    printProgress({"Route " + route + " was not put back"});
    complete = false;
  }
  requireNothingLeft(leftUndone);
  return complete ? 0 : 1;
}

}  // namespace corvane::app
