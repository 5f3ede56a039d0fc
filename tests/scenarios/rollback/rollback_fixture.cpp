/*
 * Turns the state of a test VPC and of the controller's gateway records into plain values that
 * compare equal once rollback has restored them. picture() reads NAT gateways and route tables
 * through the EC2 client, while spokePicture() copies chosen fields of the controller's records.
 * migrateFreshVpc() takes both before it runs the flow, so that a test can take them again later
 * and compare. The PrintTo overloads make a mismatch readable in GoogleTest output.
 */
#include "scenarios/rollback/rollback_fixture.hpp"

#include "platform/awssdk/ec2_filters.hpp"

namespace corvane::scenarios {

void PrintTo(const VpcPicture& p, std::ostream* os) {
  Json j;
  for (const auto& [t, r] : p.routes) j["routes"][t] = r;
  for (const auto& [t, g] : p.propagation) j["propagation"][t] = g;
  j["natGateways"] = Json::array();
  for (const auto& n : p.natGateways) j["natGateways"].push_back(n);
  *os << j.dump(1);
}

void PrintTo(const SpokePicture& p, std::ostream* os) {
  *os << p.spoke.dump() << "\n" << p.ha.dump();
}

VpcPicture RollbackScenario::picture(const SeededVpc& v) {
  VpcPicture p;
  std::map<std::string, std::string> allocationOf;
  const Json all = ec2_->describeNatGateways(Json{
      {"Filter", Json::array({Json{{"Name", "vpc-id"}, {"Values", Json::array({v.vpcId})}}})}});
  for (const Json& n : all["NatGateways"]) {
    const std::string allocation = n["NatGatewayAddresses"][0].value("AllocationId", "");
    // Recorded before the state check below, so a route to a deleted or temporary NAT gateway is
    // still named by its allocation.
    allocationOf[n["NatGatewayId"]] = "nat@" + allocation;
    if (n["State"] != "available") continue;
    Json tags = n.value("Tags", Json::array());
    bool temporary = false;
    for (const Json& t : tags)
      temporary = temporary || (t["Key"] == "Name" && (t["Value"] == "temp-gw1" ||
                                                        t["Value"] == "temp-gw2"));
    // Tags go in as dumped text, so a lost or changed tag makes two pictures differ.
    if (!temporary)
      p.natGateways.insert(n["SubnetId"].get<std::string>() + " " + allocation + " " +
                           tags.dump());
  }
  // Every table of the VPC, so that a route table the seed added beside the
  // usual ones counts too.
  const Json tables = ec2_->describeRouteTables(aws::inVpc(v.vpcId));
  for (const Json& table : tables["RouteTables"]) {
    const std::string t = table["RouteTableId"];
    std::map<std::string, std::string> routes;
    for (const Json& r : table["Routes"]) {
      std::string target = r.value("NatGatewayId", "");
      // The first non-empty key wins; a route with none of these keeps an empty target.
      for (const char* key : {"GatewayId", "EgressOnlyInternetGatewayId", "TransitGatewayId"})
        if (target.empty()) target = r.value(key, "");
      // This comes before the suffixes because the lookup needs the bare id: a blackhole route to
      // a NAT gateway holding eipalloc-1 ends as "nat@eipalloc-1 (blackhole)".
      if (allocationOf.count(target)) target = allocationOf[target];
      // A propagated route is not the same as a static one to the same place.
      if (r.value("Origin", "") == "EnableVgwRoutePropagation") target += " (propagated)";
      if (r.value("State", "") == "blackhole") target += " (blackhole)";
      std::string destination;
      for (const char* key :
           {"DestinationCidrBlock", "DestinationIpv6CidrBlock", "DestinationPrefixListId"})
        if (destination.empty()) destination = r.value(key, "");
      routes[destination] = target;
    }
    p.routes[t] = routes;
    p.propagation[t] = table.value("PropagatingVgws", Json::array());
  }
  return p;
}

SpokePicture RollbackScenario::spokePicture(const std::string& name) {
  auto pick = [](const std::optional<Json>& gw, bool zone) {
    // A missing gateway becomes null, not an object of null fields, so it never equals the record
    // of an existing one.
    if (!gw) return Json();
    Json out;
    for (const char* key : {"gw_name", "vpc_id", "vpc_region", "account_name", "vpc_size",
                            "high_perf", "gw_subnet_cidr", "transit_gw_name"})
      out[key] = gw->value(key, Json());
    // The stand-in gives a gateway without a zone in its subnet its own
    // default; only a high-performance gateway's zone is its subnet's.
    if (zone) out["gw_zone"] = gw->value("gw_zone", Json());
    return out;
  };
  const auto spoke = controller_->gateway(name);
  const bool hpe = spoke && spoke->value("high_perf", "") == "yes";
  SpokePicture p{pick(spoke, hpe), pick(controller_->gateway(name + "-hagw"), hpe)};
  // The stand-in copies the spoke gateway's attachment into the HA record
  // only when HA is enabled; the spoke gateway's record is the one that counts.
  if (p.ha.is_object()) p.ha.erase("transit_gw_name");
  // Indexing a null Json would turn it into an object, so these fields are added only when the
  // gateway exists.
  if (spoke) {
    p.spoke["customized_cidr_list"] = spoke->value("customized_cidr_list", Json());
    p.spoke["domain"] = spoke->value("domain", Json());
  }
  return p;
}

std::vector<std::string> RollbackScenario::changingActions() const {
  std::vector<std::string> out;
  // Whatever is not named here counts as a change, so a further read-only action has to be added.
  // Order and repeats are kept for tests that match the exact sequence.
  for (const std::string& a : actions())
    if (a != "login" && a != "get_gateway_info" && a != "list_spoke_gws") out.push_back(a);
  return out;
}

std::string RollbackScenario::motoCall(const std::string& action,
                                       const aws::QueryParams& params) {
  return caller_->call(action, params, false).body;
}

RollbackScenario::Migrated RollbackScenario::migrateFreshVpc() {
  Migrated m{seedVpc(2, /*privateSubnets=*/true), {}, {}};
  addExistingSpoke(m.v.vpcId);
  // Both pictures need the spoke gateway in place and the flow not yet started.
  m.before = picture(m.v);
  m.spokeBefore = spokePicture();
  m.flowStatus = runFlow(m.v.vpcId, {}).status;
  rollbackVpc_ = m.v.vpcId;
  return m;
}

std::function<bool()> RollbackScenario::holdAt(const std::string& motoAction, int nth,
                                               const std::string& controllerAction) {
  if (!motoAction.empty()) {
    // The hold is set up here, before the returned wait is called. That wait captures this, so it
    // must not outlive the fixture.
    const int count = holdAtMoto(motoAction, nth);
    return [this, count] { return waitHeldAtMoto(count); };
  }
  controller_->holdNext(controllerAction);
  return [this] { return controller_->waitUntilHeld(1, std::chrono::seconds(60)); };
}

}  // namespace corvane::scenarios
