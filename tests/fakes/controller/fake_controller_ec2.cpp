// The stand-in's effects in AWS through an EC2 endpoint: a spoke gateway is
// a network interface holding an EIP, and single-IP SNAT points the VPC's
// private default routes (version 2: those not to an internet gateway;
// version 1: those to a NAT gateway) at that interface; switched off, or the
// gateway deleted, it deletes those it still holds.
#include <functional>
#include <map>
#include <mutex>

#include <pugixml.hpp>

#include "fakes/controller/fake_controller.hpp"
#include "fakes/controller/fake_controller_aws.hpp"
#include "platform/awssdk/aws_env.hpp"
#include "platform/awssdk/credentials.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/session.hpp"

namespace corvane::fakes {
namespace {

// Guards the map below. Both are function-local statics, built on first use, so registration works
// whatever the order in which other files' globals are initialised.
std::mutex& effectsMu() {
  static std::mutex mu;
  return mu;
}
// Keyed by the address of the state object, not its content: two equal states have separate
// effects, and an entry is found only through the very object it was registered with. The
// shared_ptr held here keeps the effects alive.
std::map<const Json*, std::shared_ptr<AwsEffects>>& effectsByState() {
  static std::map<const Json*, std::shared_ptr<AwsEffects>> map;
  return map;
}

// Searches the reply depth-first in document order and returns the text of the first element with
// that name, so an element that repeats further down yields its earliest value. When the body
// doesn't parse or has no such element, pugixml's null node makes the result "".
std::string firstText(const std::string& body, const char* name) {
  pugi::xml_document doc;
  doc.load_buffer(body.data(), body.size());
  return doc.find_node([&](pugi::xml_node n) { return std::string(name) == n.name(); }).child_value();
}

// Looks things up through ec2_, whose replies are JSON, and changes things through caller_, whose
// replies are raw XML read with firstText. It keeps no record of gateways itself: the ids needed
// to undo a placement or a route change live in the gateway record the caller passes in.
class Ec2Effects : public AwsEffects {
 public:
  // The parameter is copied into both members, so ec2_ and the direct calls go through the same
  // caller.
  explicit Ec2Effects(std::shared_ptr<aws::QueryCaller> caller) : caller_(caller), ec2_(caller) {}

  std::string placeGateway(Json& gw, const std::optional<std::string>& eip) override {
    const std::string vpc = gw.value("vpc_id", "");
    const std::string cidr = gw.value("gw_subnet_cidr", "");
    const Json subnets = ec2_.describeSubnets(
        {{"Filters", Json::array({Json{{"Name", "vpc-id"}, {"Values", {vpc}}},
                                  Json{{"Name", "cidr-block"}, {"Values", {cidr}}}})}});
    // Checked before anything is created, so a wrong CIDR or VPC leaves nothing behind in AWS.
    // Both filters must match: the CIDR has to be the subnet's exact block, not a range containing
    // it.
    if (subnets["Subnets"].empty()) return "Subnet " + cidr + " does not exist in " + vpc + ".";
    const std::string subnetId = subnets["Subnets"][0]["SubnetId"];

    std::string allocationId, publicIp;
    bool allocated = false;
    // A requested EIP must already be allocated and free: either an association or an interface id
    // on it counts as in use. If no address matches, allocationId stays empty, which is what the
    // check after the loop relies on.
    if (eip) {
      const Json addresses = ec2_.describeAddresses();
      for (const Json& a : addresses["Addresses"])
        if (a.value("PublicIp", "") == *eip) {
          if (!a.value("AssociationId", "").empty() || !a.value("NetworkInterfaceId", "").empty())
            return "EIP " + *eip + " is in use.";
          allocationId = a["AllocationId"];
          publicIp = *eip;
        }
      if (allocationId.empty()) return "EIP " + *eip + " is not allocated to this account.";
    } else {
      const std::string body = caller_->call("AllocateAddress", {{"Domain", "vpc"}}, false).body;
      allocationId = firstText(body, "allocationId");
      publicIp = firstText(body, "publicIp");
      // Remembered in the record as aws_allocated, so that removeGateway releases only an address
      // allocated here. An EIP the caller brought stays in the account.
      allocated = true;
    }
    // The interface has to exist first, because the association below needs its id. The same reply
    // also supplies the private address EC2 picked from the subnet.
    const std::string body = caller_->call("CreateNetworkInterface",
                                           {{"SubnetId", subnetId},
                                            {"Description", "spoke gateway " + gw.value("gw_name", "")}},
                                           false).body;
    const std::string eni = firstText(body, "networkInterfaceId");
    caller_->call("AssociateAddress", {{"AllocationId", allocationId}, {"NetworkInterfaceId", eni}}, false);
    // The record is filled in only after the calls have gone through, so a refusal returns with gw
    // unchanged.
    gw["gw_subnet_id"] = subnetId;
    gw["private_ip"] = firstText(body, "privateIpAddress");
    gw["public_ip"] = publicIp;
    gw["aws_interface_id"] = eni;
    gw["aws_allocation_id"] = allocationId;
    gw["aws_allocated"] = allocated;
    return "";
  }

  // Works backwards through the placement: routes, association, interface, address. EC2 won't
  // release a VPC address that is still associated, so the release comes last.
  void removeGateway(const Json& gw) override {
    // disableSnat erases a key from the record it is given, while gw is const here, so it works on
    // a copy.
    Json copy = gw;
    disableSnat(copy);
    const std::string eni = gw.value("aws_interface_id", "");
    // A record without an interface id, such as one loaded from a state file, has nothing in AWS
    // to delete.
    if (eni.empty()) return;
    const Json addresses = ec2_.describeAddresses();
    for (const Json& a : addresses["Addresses"])
      if (a.value("NetworkInterfaceId", "") == eni && !a.value("AssociationId", "").empty())
        caller_->call("DisassociateAddress", {{"AssociationId", a["AssociationId"].get<std::string>()}}, false);
    caller_->call("DeleteNetworkInterface", {{"NetworkInterfaceId", eni}}, false);
    if (gw.value("aws_allocated", false))
      caller_->call("ReleaseAddress", {{"AllocationId", gw.value("aws_allocation_id", "")}}, false);
  }

  void enableSnat(Json& gw) override {
    // SNAT takes over the private tables' egress: a default route that does
    // not go to an internet gateway. A table without a default route has no
    // egress to take, and stays without.
    takeDefaultRoutes(gw, [](const Json& route) { return route.value("GatewayId", "").rfind("igw-", 0) != 0; });
  }

  // Only the presence of NatGatewayId is tested, not the route's state, which is how blackhole
  // routes are included.
  void enableSnatOnNatRoutes(Json& gw) override {
    takeDefaultRoutes(gw, [](const Json& route) { return route.contains("NatGatewayId"); });
  }

  // Each recorded table is read again, since its default route may have been pointed elsewhere in
  // the meantime; such a route is left alone. The earlier target isn't put back, so the table ends
  // without a default route. Erasing the list makes a second call do nothing.
  void disableSnat(Json& gw) override {
    const std::string eni = gw.value("aws_interface_id", "");
    if (!gw.contains("snat_route_tables") || eni.empty()) return;
    for (const Json& id : gw["snat_route_tables"]) {
      const Json reply = ec2_.describeRouteTables({{"RouteTableIds", Json::array({id})}});
      if (reply["RouteTables"].empty()) continue;
      const Json* route = defaultRoute(reply["RouteTables"][0]);
      if (route && route->value("NetworkInterfaceId", "") == eni)
        caller_->call("DeleteRoute", {{"RouteTableId", id.get<std::string>()}, {"DestinationCidrBlock", "0.0.0.0/0"}},
                      false);
    }
    gw.erase("snat_route_tables");
  }

 private:
  // Points the 0.0.0.0/0 of each of the VPC's tables for which `takes`
  // says yes at the gateway's interface, and records those tables.
  void takeDefaultRoutes(Json& gw, const std::function<bool(const Json&)>& takes) {
    const std::string eni = gw.value("aws_interface_id", "");
    Json tables = Json::array();
    const Json reply = ec2_.describeRouteTables(
        {{"Filters", Json::array({Json{{"Name", "vpc-id"}, {"Values", {gw.value("vpc_id", "")}}}})}});
    for (const Json& table : reply["RouteTables"]) {
      const std::string id = table["RouteTableId"];
      const Json* route = defaultRoute(table);
      // ReplaceRoute works only on a route that exists, so a table without a default route is
      // skipped. For enableSnat, a route to "igw-1" is passed over, while one with a NatGatewayId
      // and no GatewayId is taken.
      if (!route || !takes(*route)) continue;
      caller_->call("ReplaceRoute",
                    {{"RouteTableId", id}, {"DestinationCidrBlock", "0.0.0.0/0"}, {"NetworkInterfaceId", eni}},
                    false);
      tables.push_back(id);
    }
    // Replaces any earlier list, and is an empty array when no table qualified.
    gw["snat_route_tables"] = tables;
  }

  // Returns a pointer into `table`, so the table must outlive it. Routes with another kind of
  // destination lack DestinationCidrBlock, read as "" and never match.
  static const Json* defaultRoute(const Json& table) {
    auto routes = table.find("Routes");
    if (routes == table.end() || !routes->is_array()) return nullptr;
    for (const Json& r : *routes)
      if (r.value("DestinationCidrBlock", "") == "0.0.0.0/0") return &r;
    return nullptr;
  }

  std::shared_ptr<aws::QueryCaller> caller_;
  aws::Ec2Client ec2_;
};

}  // namespace

// The lock covers the lookup only. The raw pointer returned stays valid as long as the entry is
// neither replaced nor erased.
AwsEffects* awsEffects(const Json& state) {
  std::lock_guard<std::mutex> lock(effectsMu());
  auto it = effectsByState().find(&state);
  return it == effectsByState().end() ? nullptr : it->second.get();
}

void registerAwsEffects(const Json& state, std::shared_ptr<AwsEffects> effects) {
  std::lock_guard<std::mutex> lock(effectsMu());
  if (effects) effectsByState()[&state] = std::move(effects);
  else effectsByState().erase(&state);
}

std::shared_ptr<AwsEffects> makeEc2Effects(std::shared_ptr<aws::QueryCaller> caller) {
  return std::make_shared<Ec2Effects>(std::move(caller));
}

std::shared_ptr<AwsEffects> makeEc2Effects(const std::string& endpoint, const std::string& region,
                                           const std::string& accessKey, const std::string& secretKey) {
  // This is process-wide, not per effects object: a later call with another endpoint replaces the
  // context. It is set before the session and its query caller are made.
  aws::setAwsContext({nullptr, aws::fixedEnvironment({{"AWS_ENDPOINT_URL_EC2", endpoint}})});
  auto session = aws::Session::fromCredentials(aws::Credentials{accessKey, secretKey, "", std::nullopt});
  return makeEc2Effects(session->queryCaller("ec2", region));
}

}  // namespace corvane::fakes
