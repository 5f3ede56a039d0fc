// The actions the controller stand-in answers by default: logins, account
// on-boarding (v2) and the spoke gateway calls of the single-VPC flow (v1).
#include "fakes/controller/fake_controller.hpp"
#include "fakes/controller/fake_controller_aws.hpp"

namespace corvane::fakes {
namespace {

// Looks in the body, then the query. A field that is absent and one sent empty both give "", so
// code that must tell them apart uses formValue() directly.
std::string field(const RecordedRequest& r, const std::string& name) {
  return r.formValue(name).value_or(r.queryValue(name).value_or(""));
}

// The pointer leads into the state's own array, so edits through it stick. It goes stale once a
// gateway is appended or eraseGateway() rebuilds the array.
Json* findGateway(Json& state, const std::string& name) {
  for (Json& g : state["gateways"])
    if (g.value("gw_name", "") == name) return &g;
  return nullptr;
}

// Rebuilds the list without the named gateway, keeping the order of the rest; an unknown name
// changes nothing.
void eraseGateway(Json& state, const std::string& name) {
  Json kept = Json::array();
  for (const Json& g : state["gateways"])
    if (g.value("gw_name", "") != name) kept.push_back(g);
  state["gateways"] = kept;
}

// The state is const here, and operator[] on a const object does not create a missing key, so
// "accounts" must be present.
bool hasAccount(const Json& state, const std::string& name) {
  for (const Json& a : state["accounts"])
    if (a.value("account_name", "") == name) return true;
  return false;
}

Json login(Json& state, const RecordedRequest& r) {
  const std::string user = field(r, "username");
  const Json& users = state["users"];
  // contains() has to come first: users is const, so looking up an unknown name would not insert
  // one and is not allowed.
  if (!users.contains(user) || users[user] != field(r, "password"))
    return refused("Invalid username or password.");
  // newSession() may add a key to the ordered state, which can move its entries, so the users
  // reference must not be read after this call.
  const std::string cid = newSession(state);
  // Built by hand instead of with accepted(), because CID sits beside "results", not inside it.
  return Json{{"return", true},
              {"results", "User login:" + user + " has been authorized successfully"},
              {"CID", cid}};
}

// "<cidr>~~<zone>" for a gateway in high-performance mode, else "<cidr>".
std::pair<std::string, std::string> splitSubnet(const std::string& subnet) {
  size_t sep = subnet.find("~~");
  if (sep == std::string::npos) return {subnet, ""};
  return {subnet.substr(0, sep), subnet.substr(sep + 2)};
}

// All checks come before the first change, so a refused request leaves the gateway list as it was.
// The HA suffix is not treated specially here.
Json createSpokeGw(Json& state, const RecordedRequest& r) {
  const std::string name = field(r, "gw_name");
  if (findGateway(state, name)) return refused("Gateway " + name + " already exists.");
  if (!hasAccount(state, field(r, "account_name")))
    return refused("Account " + field(r, "account_name") + " does not exist.");
  auto [cidr, zone] = splitSubnet(field(r, "public_subnet"));
  // Without a zone in the subnet the region's "a" zone is taken, so region us-east-1 gives
  // us-east-1a. A request without eip gets a fixed documentation address.
  Json gw = {{"gw_name", name},
             {"vpc_id", field(r, "vpc_id")},
             {"vpc_region", field(r, "region")},
             {"account_name", field(r, "account_name")},
             {"vpc_size", field(r, "gw_size")},
             {"high_perf", field(r, "insane_mode") == "on" ? "yes" : "no"},
             {"gw_subnet_cidr", cidr},
             {"gw_zone", zone.empty() ? field(r, "region") + "a" : zone},
             {"transit_gw_name", nullptr},
             {"enable_nat", "no"},
             {"public_ip", r.formValue("eip") ? Json(*r.formValue("eip")) : Json("198.51.100.10")},
             {"customized_cidr_list", Json::array()}};
  // With an AWS endpoint, the gateway's interface holds its EIP there.
  if (AwsEffects* aws = awsEffects(state))
    if (std::string reason = aws->placeGateway(gw, r.formValue("eip")); !reason.empty()) return refused(reason);
  // Stored only after placeGateway() has returned no reason, so a refusal from the AWS side leaves
  // no record behind.
  state["gateways"].push_back(gw);
  return accepted("Successfully created spoke gateway " + name + ".");
}

// The HA gateway is an ordinary entry named after its primary plus "-hagw"; that name is the only
// link between the two, and the other actions find it by it.
Json enableSpokeHa(Json& state, const RecordedRequest& r) {
  const std::string name = field(r, "gw_name");
  Json* gw = findGateway(state, name);
  if (!gw) return refused("Gateway " + name + " does not exist.");
  if (findGateway(state, name + "-hagw")) return refused("HA is already enabled on " + name + ".");
  auto [cidr, zone] = splitSubnet(field(r, "public_subnet"));
  // Starts as a copy, so VPC, account, size, transit attachment and NAT setting are those the
  // primary has now; later changes to the primary do not carry over.
  Json ha = *gw;
  ha["gw_name"] = name + "-hagw";
  ha["gw_subnet_cidr"] = cidr;
  // Without a zone of its own the HA gateway lands in the primary's zone.
  ha["gw_zone"] = zone.empty() ? (*gw)["gw_zone"] : Json(zone);
  ha["public_ip"] = r.formValue("eip") ? Json(*r.formValue("eip")) : Json("198.51.100.11");
  // These came with the copy and describe the primary, so they must go before placeGateway() sees
  // the record. Erasing a key that is not there does nothing.
  ha.erase("aws_interface_id");
  ha.erase("aws_allocation_id");
  ha.erase("aws_allocated");
  if (AwsEffects* aws = awsEffects(state))
    if (std::string reason = aws->placeGateway(ha, r.formValue("eip")); !reason.empty()) return refused(reason);
  state["gateways"].push_back(ha);
  return accepted("HA gateway " + name + "-hagw has been created.");
}

Json disableSpokeHa(Json& state, const RecordedRequest& r) {
  const std::string name = field(r, "gw_name");
  Json* ha = findGateway(state, name + "-hagw");
  if (!ha) return refused("HA is not enabled on " + name + ".");
  // The AWS side goes first because ha points into the list that eraseGateway() is about to
  // rebuild.
  if (AwsEffects* aws = awsEffects(state)) aws->removeGateway(*ha);
  eraseGateway(state, name + "-hagw");
  return accepted("HA gateway " + name + "-hagw has been deleted.");
}

// Teardown has an order: HA must be disabled and the transit detached first, otherwise the gateway
// stays and the refusal names the step to take.
Json deleteContainer(Json& state, const RecordedRequest& r) {
  const std::string name = field(r, "gw_name");
  Json* gw = findGateway(state, name);
  if (!gw) return refused("Gateway " + name + " does not exist.");
  if (findGateway(state, name + "-hagw")) return refused("Please disable HA on " + name + " first.");
  // Null means not attached. A gateway added without this key passes too, since operator[] creates
  // it as null.
  if (!(*gw)["transit_gw_name"].is_null())
    return refused("Please detach " + name + " from its transit gateway first.");
  if (AwsEffects* aws = awsEffects(state)) aws->removeGateway(*gw);
  eraseGateway(state, name);
  return accepted("Gateway " + name + " has been deleted.");
}

// The transit gateway is not looked up, so any name is accepted, and attaching again replaces the
// earlier name.
Json attachTransit(Json& state, const RecordedRequest& r) {
  Json* gw = findGateway(state, field(r, "spoke_gw"));
  if (!gw) return refused("Gateway " + field(r, "spoke_gw") + " does not exist.");
  (*gw)["transit_gw_name"] = field(r, "transit_gw");
  return accepted("Spoke " + field(r, "spoke_gw") + " is attached to " + field(r, "transit_gw") + ".");
}

Json detachTransit(Json& state, const RecordedRequest& r) {
  Json* gw = findGateway(state, field(r, "spoke_gw"));
  if (!gw) return refused("Gateway " + field(r, "spoke_gw") + " does not exist.");
  // The caller must name the transit the spoke is attached to. An unattached spoke holds null,
  // which equals no string, so it is refused as well.
  if ((*gw)["transit_gw_name"] != field(r, "transit_gw"))
    return refused(field(r, "spoke_gw") + " is not attached to " + field(r, "transit_gw") + ".");
  (*gw)["transit_gw_name"] = nullptr;
  return accepted("Spoke " + field(r, "spoke_gw") + " is detached.");
}

// The attachment is looked up by gateway name; the "domain" key appears on its record with the
// first association, and a later one overwrites it.
Json associateDomain(Json& state, const RecordedRequest& r) {
  Json* gw = findGateway(state, field(r, "attachment_name"));
  if (!gw) return refused("Attachment " + field(r, "attachment_name") + " does not exist.");
  (*gw)["domain"] = field(r, "domain_name");
  return accepted("Attachment associated with " + field(r, "domain_name") + ".");
}

Json enableSnat(Json& state, const RecordedRequest& r) {
  Json* gw = findGateway(state, field(r, "gateway_name"));
  if (!gw) return refused("Gateway " + field(r, "gateway_name") + " does not exist.");
  // Runs before the flag changes, so the AWS side still sees the old enable_nat. Only the named
  // record is updated; an HA partner keeps its own value.
  if (AwsEffects* aws = awsEffects(state)) aws->enableSnatOnNatRoutes(*gw);
  (*gw)["enable_nat"] = "yes";
  return accepted("SNAT is enabled on " + field(r, "gateway_name") + ".");
}

Json disableSnat(Json& state, const RecordedRequest& r) {
  Json* gw = findGateway(state, field(r, "gateway_name"));
  if (!gw) return refused("Gateway " + field(r, "gateway_name") + " does not exist.");
  // Same order as in enableSnat(): the record still shows the old setting while the AWS side
  // works. Disabling twice is accepted.
  if (AwsEffects* aws = awsEffects(state)) aws->disableSnat(*gw);
  (*gw)["enable_nat"] = "no";
  return accepted("SNAT is disabled on " + field(r, "gateway_name") + ".");
}

// One `cidr` field per custom route; none clears the list.
Json editGatewayCustomRoutes(Json& state, const RecordedRequest& r) {
  Json* gw = findGateway(state, field(r, "gateway_name"));
  if (!gw) return refused("Gateway " + field(r, "gateway_name") + " does not exist.");
  Json cidrs = Json::array();
  // Walks the body itself because formValue() would return just the first cidr. Two fields give a
  // list of two, which replaces the old list instead of adding to it.
  for (const auto& [k, v] : r.form)
    if (k == "cidr") cidrs.push_back(v);
  (*gw)["customized_cidr_list"] = cidrs;
  return accepted("Custom routes of " + field(r, "gateway_name") + " are updated.");
}

// Only marks the record, which get_gateway_info then shows; starting again is accepted and leaves
// the same mark.
Json startFqdnDiscovery(Json& state, const RecordedRequest& r) {
  Json* gw = findGateway(state, field(r, "gateway_name"));
  if (!gw) return refused("Gateway " + field(r, "gateway_name") + " does not exist.");
  (*gw)["fqdn_discovery"] = "running";
  return accepted("Egress FQDN discovery started on " + field(r, "gateway_name") + ".");
}

Json listSpokeGws(Json& state, const RecordedRequest&) {
  Json names = Json::array();
  for (const Json& g : state["gateways"]) {
    const std::string name = g.value("gw_name", "");
    // Leaves HA gateways out: "spoke1" is listed, "spoke1-hagw" is not. The length test keeps
    // size() - 5 from wrapping round on names shorter than the suffix.
    if (name.size() < 5 || name.compare(name.size() - 5, 5, "-hagw") != 0) names.push_back(name);
  }
  return accepted(names);
}

// Returns the whole record with whatever other actions have added to it. An HA gateway can be
// asked for by its full "-hagw" name.
Json getGatewayInfo(Json& state, const RecordedRequest& r) {
  Json* gw = findGateway(state, field(r, "gateway_name"));
  if (!gw) return refused("Gateway " + field(r, "gateway_name") + " does not exist.");
  return accepted(*gw);
}

// Needs no session, as handle() exempts it: a client fetches the token here and sends it in the
// header that loginV2() checks.
Json getApiToken(Json& state, const RecordedRequest&) {
  if (state["api_token"].is_null()) return refused("API token is not available.");
  return accepted(Json{{"api_token", state["api_token"]}});
}

// The key is checked before the credentials, so a wrong key gets this refusal whatever the
// password. After that it is the v1 login, with the same users and the same session list.
Json loginV2(Json& state, const RecordedRequest& r) {
  if (state["api_token"].is_null() || r.header("X-Access-Key") != state["api_token"])
    return refused("Invalid or missing access key.");
  return login(state, r);
}

Json listAccounts(Json& state, const RecordedRequest&) {
  Json list = Json::array();
  for (const Json& a : state["accounts"]) list.push_back(a);
  // The list is wrapped in an object under "account_list", unlike list_spoke_gws, whose results
  // are a bare array.
  return accepted(Json{{"account_list", list}});
}

Json setupAccountProfile(Json& state, const RecordedRequest& r) {
  const std::string name = field(r, "account_name");
  if (hasAccount(state, name)) return refused("Account " + name + " already exists.");
  Json account = Json::object();
  // Keeps every other body field under the name it was sent with, as a string, so list_accounts
  // returns just what the client sent. If a field is repeated, the last value stays.
  for (const auto& [k, v] : r.form)
    if (k != "action" && k != "CID") account[k] = v;
  state["accounts"].push_back(account);
  return accepted("An access account " + name + " has been created.");
}

}  // namespace

// handle() looks actions up by version and name together, so the two logins are separate entries,
// and a v2 action sent to /v1/api is refused as unknown unless it is set there too.
void installDefaultActions(FakeController& c) {
  c.setAction("v1", "login", login);
  c.setAction("v1", "create_spoke_gw", createSpokeGw);
  c.setAction("v1", "enable_spoke_ha", enableSpokeHa);
  c.setAction("v1", "disable_spoke_ha", disableSpokeHa);
  c.setAction("v1", "delete_container", deleteContainer);
  c.setAction("v1", "attach_spoke_to_transit_gw", attachTransit);
  c.setAction("v1", "detach_spoke_from_transit_gw", detachTransit);
  c.setAction("v1", "associate_attachment_to_multi_cloud_security_domain", associateDomain);
  c.setAction("v1", "enable_snat", enableSnat);
  c.setAction("v1", "start_fqdn_discovery", startFqdnDiscovery);
  c.setAction("v1", "disable_snat", disableSnat);
  c.setAction("v1", "edit_gateway_custom_routes", editGatewayCustomRoutes);
  c.setAction("v1", "list_spoke_gws", listSpokeGws);
  c.setAction("v1", "get_gateway_info", getGatewayInfo);
  c.setAction("v2", "get_api_token", getApiToken);
  c.setAction("v2", "login", loginV2);
  // Reads the state on each request, so setControllerAccountNumber() takes effect from the next
  // call on.
  c.setAction("v2", "get_ctrl_aws_acct_num", [](Json& state, const RecordedRequest&) {
    return accepted(state["controller_account_number"]);
  });
  c.setAction("v2", "list_accounts", listAccounts);
  c.setAction("v2", "setup_account_profile", setupAccountProfile);
  // setAction() overwrites, so an action set here under a version and name used above would take
  // its place.
  installSpokeActions(c);
}

}  // namespace corvane::fakes
