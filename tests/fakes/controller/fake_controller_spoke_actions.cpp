// The version-2 spoke gateway actions of the controller stand-in: HS primary
// and HA gateways, their listing and deletion, single-IP SNAT and resize.
// They work on the same gateway records as the version-1 actions: gw_name,
// vpc_id, vpc_size, gw_subnet_cidr, gw_subnet_id, private_ip, public_ip,
// primary_gw_name (an HA gateway's primary), enable_nat, transit_gw_name.
#include "fakes/controller/fake_controller.hpp"
#include "fakes/controller/fake_controller_aws.hpp"

namespace corvane::fakes {
namespace {

// A form field that is present wins over a query parameter of the same name. Missing from both
// gives "", so the actions can't tell an absent field from an empty one through this helper.
std::string spokeField(const RecordedRequest& r, const std::string& name) {
  return r.formValue(name).value_or(r.queryValue(name).value_or(""));
}

// The pointer goes straight into the state's gateways array, so edits through it change the state,
// and it dangles once a record is appended or the array is replaced. If there is no gateways key
// yet, operator[] adds a null, over which the loop runs zero times.
Json* spokeGateway(Json& state, const std::string& name) {
  for (Json& g : state["gateways"])
    if (g.value("gw_name", "") == name) return &g;
  return nullptr;
}

// A primary names itself: gw_name "spoke-1" with primary_gw_name "spoke-1" is not HA, while
// "spoke-1-hagw" with "spoke-1" is. A missing or null primary_gw_name also counts as a primary.
bool isHa(const Json& gw) {
  return gw.contains("primary_gw_name") && gw["primary_gw_name"].is_string() &&
         gw["primary_gw_name"] != gw["gw_name"];
}

// The pointers follow the same rule as spokeGateway's: use them before the gateways array changes.
std::vector<Json*> haOf(Json& state, const std::string& primary) {
  std::vector<Json*> out;
  for (Json& g : state["gateways"])
    if (isHa(g) && g["primary_gw_name"] == primary) out.push_back(&g);
  return out;
}

// A refusal of a creation: the reason also under results, as the controller
// answers those.
Json refusedCreation(const std::string& reason) {
  Json reply = refused(reason);
  reply["results"] = reason;
  return reply;
}

// "10.0.1.0/24" -> "10.0.1.<10 + n>": an address inside the subnet.
std::string addressIn(const std::string& cidr, int n) {
  const std::string base = cidr.substr(0, cidr.find('/'));
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos) return base;
  return base.substr(0, dot + 1) + std::to_string(std::stoi(base.substr(dot + 1)) + 10 + n);
}

// The counter is kept in the state itself, so it is saved and loaded with it. The first number is
// 1, and deleting a gateway doesn't lower it, so a later gateway gets new made-up addresses.
int nextNumber(Json& state, const char* counter) {
  const int n = state.value(counter, 0) + 1;
  state[counter] = n;
  return n;
}

// Places a new gateway: in AWS when the stand-in has an endpoint, else in
// state alone. Returns a refusal reason, or "" when placed.
std::string place(Json& state, Json& gw, const std::optional<std::string>& eip) {
  if (AwsEffects* aws = awsEffects(state)) return aws->placeGateway(gw, eip);
  const int n = nextNumber(state, "gateway_counter");
  gw["gw_subnet_id"] = "subnet-standin" + std::to_string(n);
  gw["private_ip"] = addressIn(gw["gw_subnet_cidr"].get<std::string>(), n);
  gw["public_ip"] = eip ? *eip : "198.51.100." + std::to_string(100 + n);
  return "";
}

// Every key appears in the reply, with null for what the record lacks; only gw_name must be there.
// The record's gw_subnet_cidr goes out as public_subnet.
Json summaryOf(const Json& gw) {
  return Json{{"gw_name", gw["gw_name"]},
              {"vpc_id", gw.value("vpc_id", Json(nullptr))},
              {"vpc_size", gw.value("vpc_size", Json(nullptr))},
              {"public_subnet", gw.value("gw_subnet_cidr", Json(nullptr))},
              {"private_ip", gw.value("private_ip", Json(nullptr))},
              {"public_ip", gw.value("public_ip", Json(nullptr))},
              {"gw_subnet_id", gw.value("gw_subnet_id", Json(nullptr))}};
}

// The HA gateways are nested as plain summaries; a primary without any gets an empty array rather
// than no key.
Json primarySummary(Json& state, Json& gw) {
  Json record = summaryOf(gw);
  Json ha = Json::array();
  for (Json* h : haOf(state, gw["gw_name"].get<std::string>())) ha.push_back(summaryOf(*h));
  record["hagw_details_list"] = ha;
  return record;
}

// With gateway_name the result is a list of one, and an HA gateway can be asked for directly.
// Without it only primaries are listed, each carrying its HA gateways, so none is shown twice. The
// name is read from the query alone, not from the form.
Json listVpcsSummary(Json& state, const RecordedRequest& r) {
  const std::optional<std::string> name = r.queryValue("gateway_name");
  Json results = Json::array();
  if (name) {
    Json* gw = spokeGateway(state, *name);
    if (!gw) return refused("Gateway " + *name + " does not exist.");
    results.push_back(isHa(*gw) ? summaryOf(*gw) : primarySummary(state, *gw));
    return accepted(results);
  }
  for (Json& g : state["gateways"])
    if (!isHa(g)) results.push_back(primarySummary(state, g));
  return accepted(results);
}

// The name and account checks come before place, so these refusals create nothing in AWS. The name
// must be unused among primaries and HA gateways alike.
Json createPrimary(Json& state, const RecordedRequest& r) {
  const std::string name = spokeField(r, "gw_name");
  if (spokeGateway(state, name)) return refusedCreation("Gateway " + name + " already exists.");
  bool known = false;
  for (const Json& a : state["accounts"]) known = known || a.value("account_name", "") == spokeField(r, "account_name");
  if (!known) return refusedCreation("Account " + spokeField(r, "account_name") + " does not exist.");
  // Naming itself as primary_gw_name is what makes isHa treat this record as a primary. The null
  // transit_gw_name means not attached, which deleteMulticloud requires.
  Json gw = {{"gw_name", name},
             {"vpc_id", spokeField(r, "vpc_id")},
             {"vpc_region", spokeField(r, "vpc_region")},
             {"account_name", spokeField(r, "account_name")},
             {"vpc_size", spokeField(r, "gw_size")},
             {"gw_subnet_cidr", spokeField(r, "gw_subnet")},
             {"primary_gw_name", name},
             {"transit_gw_name", nullptr},
             {"enable_nat", "no"}};
  if (r.formValue("tag")) gw["tag"] = *r.formValue("tag");
  // gw is still a local record here and joins the state only once placed, so a refused placement
  // leaves no gateway in the list.
  if (std::string reason = place(state, gw, r.formValue("eip")); !reason.empty()) return refusedCreation(reason);
  state["gateways"].push_back(gw);
  return accepted("Successfully created gateway " + name + ".");
}

// The primary must exist and be a primary itself: an HA gateway can't have HA gateways of its own.
Json createHa(Json& state, const RecordedRequest& r) {
  const std::string primaryName = spokeField(r, "primary_gw_name");
  Json* primary = spokeGateway(state, primaryName);
  if (!primary || isHa(*primary)) return refusedCreation("Primary gateway " + primaryName + " does not exist.");
  std::string name;
  if (r.formValue("ha_gw_name")) {
    name = *r.formValue("ha_gw_name");
    if (spokeGateway(state, name)) return refusedCreation("Gateway " + name + " already exists.");
  } else {
    // Takes the first free name: for "spoke-1" that is "spoke-1-hagw", then "spoke-1-hagw-2",
    // "spoke-1-hagw-3" and so on. A name freed by a deletion is used again.
    name = primaryName + "-hagw";
    for (int k = 2; spokeGateway(state, name); ++k) name = primaryName + "-hagw-" + std::to_string(k);
  }
  // Starting from a copy carries over what the pair shares, such as vpc_id, vpc_region and
  // account_name. What belongs to one gateway alone is then overwritten or erased.
  Json gw = *primary;
  gw["gw_name"] = name;
  gw["primary_gw_name"] = primaryName;
  gw["vpc_size"] = spokeField(r, "gw_size");
  gw["gw_subnet_cidr"] = spokeField(r, "gw_subnet");
  gw["enable_nat"] = "no";
  gw["transit_gw_name"] = nullptr;
  // These keys describe the primary's interface, address and routes. place sets new ids when it
  // acts in AWS but never touches snat_route_tables, so a copied list would stay on the HA record.
  gw.erase("aws_interface_id");
  gw.erase("aws_allocation_id");
  gw.erase("snat_route_tables");
  if (std::string reason = place(state, gw, r.formValue("eip")); !reason.empty()) return refusedCreation(reason);
  state["gateways"].push_back(gw);
  Json reply = accepted("Successfully created HA gateway " + name + ".");
  // The caller may not have chosen the name, so the reply states it.
  reply["ha_gw_name"] = name;
  return reply;
}

// A flat list of primaries and HA gateways; a record without primary_gw_name is reported as its
// own primary.
Json listPrimaryAndHa(Json& state, const RecordedRequest&) {
  Json results = Json::array();
  for (const Json& g : state["gateways"])
    results.push_back(Json{{"name", g["gw_name"]},
                           {"vpc_id", g.value("vpc_id", Json(nullptr))},
                           {"primary_gw_name", g.value("primary_gw_name", g["gw_name"])}});
  return accepted(results);
}

// Builds a new array and swaps it in, which invalidates every pointer obtained from spokeGateway
// or haOf.
void removeGateway(Json& state, const std::string& name) {
  Json kept = Json::array();
  for (const Json& g : state["gateways"])
    if (g.value("gw_name", "") != name) kept.push_back(g);
  state["gateways"] = kept;
}

// Refuses a primary that still has HA gateways, then any gateway still attached to a transit
// gateway. HA gateways therefore go first and their primary last.
Json deleteMulticloud(Json& state, const RecordedRequest& r) {
  const std::string name = spokeField(r, "gw_name");
  Json* gw = spokeGateway(state, name);
  if (!gw) return refused("Gateway " + name + " does not exist.");
  if (!isHa(*gw) && !haOf(state, name).empty())
    return refused("Please delete the HA gateways of " + name + " first.");
  if (gw->contains("transit_gw_name") && !(*gw)["transit_gw_name"].is_null())
    return refused("Please detach " + name + " from its transit gateway first.");
  // AWS is cleaned up while the record still exists, because its ids are needed for that. If a
  // call throws, the record stays in the state. gw isn't used after the next line, which
  // invalidates it.
  if (AwsEffects* aws = awsEffects(state)) aws->removeGateway(*gw);
  removeGateway(state, name);
  return accepted("Gateway " + name + " has been deleted.");
}

// Accepted also when SNAT is already on, unlike disableSnatV2, which refuses when it is off. The
// effects write the changed route tables into the same record, where disabling finds them;
// enable_nat changes only after they return.
Json enableSnatV2(Json& state, const RecordedRequest& r) {
  const std::string name = spokeField(r, "gateway_name");
  Json* gw = spokeGateway(state, name);
  if (!gw) return refused("Gateway " + name + " does not exist.");
  if (AwsEffects* aws = awsEffects(state)) aws->enableSnat(*gw);
  (*gw)["enable_nat"] = "yes";
  return accepted("SNAT is enabled on " + name + ".");
}

// A record without enable_nat counts as off and is refused.
Json disableSnatV2(Json& state, const RecordedRequest& r) {
  const std::string name = spokeField(r, "gateway_name");
  Json* gw = spokeGateway(state, name);
  if (!gw) return refused("Gateway " + name + " does not exist.");
  if ((*gw).value("enable_nat", "no") != "yes") return refused("SNAT is not enabled on " + name + ".");
  if (AwsEffects* aws = awsEffects(state)) aws->disableSnat(*gw);
  (*gw)["enable_nat"] = "no";
  return accepted("SNAT is disabled on " + name + ".");
}

// Changes the record only, even with an EC2 endpoint: the gateway there is an interface, which has
// no size. The new value is stored as given, without a check.
Json changeGatewaySize(Json& state, const RecordedRequest& r) {
  const std::string name = spokeField(r, "gw_name");
  Json* gw = spokeGateway(state, name);
  if (!gw) return refused("Gateway " + name + " does not exist.");
  (*gw)["vpc_size"] = spokeField(r, "gw_size");
  return accepted("Gateway " + name + " is resized to " + spokeField(r, "gw_size") + ".");
}

// Returns the record as stored, under its own field names, including any aws_ keys and
// snat_route_tables.
Json gatewayInfoV2(Json& state, const RecordedRequest& r) {
  Json* gw = spokeGateway(state, spokeField(r, "gateway_name"));
  if (!gw) return refused("Gateway " + spokeField(r, "gateway_name") + " does not exist.");
  return accepted(*gw);
}

}  // namespace

// The handlers keep nothing between calls: each works on the state passed to it, so the actions
// see one another's changes only through the gateway records.
void installSpokeActions(FakeController& c) {
  c.setAction("v2", "list_vpcs_summary", listVpcsSummary);
  c.setAction("v2", "get_gateway_info", gatewayInfoV2);
  c.setAction("v2", "create_multicloud_primary_gateway", createPrimary);
  c.setAction("v2", "create_multicloud_ha_gateway", createHa);
  c.setAction("v2", "list_primary_and_ha_spoke_gateways", listPrimaryAndHa);
  c.setAction("v2", "delete_multicloud_gateway", deleteMulticloud);
  c.setAction("v2", "enable_snat", enableSnatV2);
  c.setAction("v2", "disable_snat", disableSnatV2);
  c.setAction("v2", "change_gateway_size", changeGatewaySize);
}

}  // namespace corvane::fakes
