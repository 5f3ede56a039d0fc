/*
 * Turns each step of the spoke gateway's life into one form POST to the controller. The login
 * comes first, since the session id it returns is the CID that the other calls take. Those calls
 * share one path: callForm builds the form from the credentials, the action name and the action's
 * own fields, and sendAction sends it and gives back the controller's verdict as a bool. No state
 * is kept between calls, so the caller passes the URL, CID and credentials each time and decides
 * what a false result means.
 */
#include "app/single_vpc_controller.hpp"

#include <chrono>

#include "app/single_vpc_request.hpp"
#include "core/record_access.hpp"
#include "lib/zelphard_http.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::app {

using lib::Form;
using v1::callForm;
using v1::printProgress;
using v1::sendAction;

// Builds its own URL from the controller's address, while the other calls are handed a ready one.
// It also bypasses callForm and sendAction, because no CID exists yet to put in the form.
std::string get_tessaro_cid(const std::string& controller_ip, const std::string& username,
                            const std::string& password) {
  const std::string url = "https://" + controller_ip + "/v1/api";
  const Form form = {{"action", "login"}, {"username", username}, {"password", password}};
  // Sent outside the try block, so a transport error reaches the caller as it is and is not
  // reported as a failed login.
  const http::Response response =
      lib::controllerTransport().send(lib::formPostRequest(url, form));
  try {
    const Json reply = lib::parseReply(response);
    // A reply that is valid JSON but not an object, such as a list, is treated like an object
    // without CID and falls through to the failure below.
    const Json* cid = reply.is_object() ? core::findMember(reply, "CID") : nullptr;
    if (cid != nullptr) return text::str(*cid);
  } catch (const ValueError&) {
    // not JSON: the login failed like any reply without a session id
  }
  // Both ways of failing meet here: a reply that is not JSON and one without a CID. The status is
  // 0, so a caller that must count this as an error wraps the call in stoppingWithError.
  printProgress({"Login failed"});
  throw ProcessExit{0};
}

// The optional arguments go into the form unchecked, so it is the controller that judges a missing
// size, subnet or region. A refusal comes back as false, not as an exception.
bool create_spoke_gw(const std::string& controller_api_url, const std::string& CID,
                     const std::string& username, const std::string& password,
                     const Arg& account_name, const Arg& gw_name, const Arg& gw_size,
                     const Arg& public_subnet, const Arg& vpc_id, const Arg& region,
                     const Arg& eip, const Arg& insane_mode) {
  // reuse_eip goes with an EIP only; an empty EIP is still an EIP.
  const Arg reuseEip = eip ? Arg("on") : std::nullopt;
  // reuse_eip and eip appear or vanish together: without an eip both are left out, while an eip of
  // "" still sends reuse_eip=on beside the empty field.
  return sendAction(controller_api_url,
                    callForm(CID, username, password, "create_spoke_gw",
                             {{"account_name", account_name},
                              {"gw_name", gw_name},
                              {"gw_size", gw_size},
                              {"public_subnet", public_subnet},
                              {"vpc_id", vpc_id},
                              {"region", region},
                              {"reuse_eip", reuseEip},
                              {"eip", eip},
                              {"cloud_type", "1"},
                              {"insane_mode", insane_mode}}),
                    {"Deploying new spoke gateway", gw_name}, lib::kControllerGatewayTimeout);
}

// The spoke goes into the field spoke_gw here, not gw_name as at creation;
// detach_spoke_from_transit_gw uses the same pair of fields, so the two calls mirror each other.
bool attach_spoke_to_transit_gw(const std::string& controller_api_url, const std::string& CID,
                                const std::string& username, const std::string& password,
                                const Arg& gw_name, const Arg& transit_gw) {
  return sendAction(controller_api_url,
                    callForm(CID, username, password, "attach_spoke_to_transit_gw",
                             {{"spoke_gw", gw_name}, {"transit_gw", transit_gw}}),
                    {"Attaching spoke gateway", gw_name, "to transit gateway", transit_gw},
                    lib::kControllerGatewayTimeout);
}

// The action knows the spoke as an attachment, so its name travels as attachment_name. This call
// waits for kControllerRequestTimeout, unlike the attach to the transit gateway, which uses
// kControllerGatewayTimeout.
bool attach_spoke_to_domain(const std::string& controller_api_url, const std::string& CID,
                            const std::string& username, const std::string& password,
                            const Arg& gw_name, const Arg& domain) {
  return sendAction(controller_api_url,
                    callForm(CID, username, password,
                             "associate_attachment_to_multi_cloud_security_domain",
                             {{"domain_name", domain}, {"attachment_name", gw_name}}),
                    {"Attaching spoke", gw_name, "to network domain", domain},
                    lib::kControllerRequestTimeout);
}

// Undoes attach_spoke_to_transit_gw for the same two names. It leaves the gateway itself in place;
// delete_existing_spoke is a separate call.
bool detach_spoke_from_transit_gw(const std::string& controller_api_url, const std::string& CID,
                                  const std::string& username, const std::string& password,
                                  const Arg& spoke, const Arg& transit) {
  return sendAction(controller_api_url,
                    callForm(CID, username, password, "detach_spoke_from_transit_gw",
                             {{"spoke_gw", spoke}, {"transit_gw", transit}}),
                    {"Detaching spoke gateway", spoke, "from transit gateway", transit},
                    lib::kControllerGatewayTimeout);
}

// Takes an eip as create_spoke_gw does, but sends no reuse_eip with it: the field is not part of
// this form.
bool enable_spoke_ha(const std::string& controller_api_url, const std::string& CID,
                     const std::string& username, const std::string& password,
                     const Arg& account_name, const Arg& gw_name, const Arg& public_subnet,
                     const Arg& eip) {
  return sendAction(controller_api_url,
                    callForm(CID, username, password, "enable_spoke_ha",
                             {{"account_name", account_name},
                              {"gw_name", gw_name},
                              {"public_subnet", public_subnet},
                              {"eip", eip}}),
                    {"Enabling HA on spoke gateway", gw_name}, lib::kControllerGatewayTimeout);
}

// Needs the gateway's name alone, sent as gw_name; enable_spoke_ha also sends the account, the
// subnet and the eip.
bool disable_spoke_ha(const std::string& controller_api_url, const std::string& CID,
                      const std::string& username, const std::string& password,
                      const Arg& spoke) {
  return sendAction(controller_api_url,
                    callForm(CID, username, password, "disable_spoke_ha", {{"gw_name", spoke}}),
                    {"Disabling HA on spoke gateway", spoke}, lib::kControllerGatewayTimeout);
}

bool enable_single_ip_snat(const std::string& controller_api_url, const std::string& CID,
                           const std::string& username, const std::string& password,
                           const Arg& account_name, const Arg& gw_name) {
  // The controller's action is enable_snat, and it reads the name from gateway_name. A field
  // called gw_name, as in the HA calls, would be a different field.
  return sendAction(controller_api_url,
                    callForm(CID, username, password, "enable_snat",
                             {{"account_name", account_name}, {"gateway_name", gw_name}}),
                    {"Enabling Single IP SNAT on spoke gateway", gw_name},
                    lib::kControllerRequestTimeout);
}

// The action name start_fqdn_discovery differs from the function's name, so a search for one will
// not find the other. The gateway's name goes into gateway_name, as for SNAT.
bool enable_egress_fqdn_discovery(const std::string& controller_api_url, const std::string& CID,
                                  const std::string& username, const std::string& password,
                                  const Arg& gw_name) {
  return sendAction(controller_api_url,
                    callForm(CID, username, password, "start_fqdn_discovery",
                             {{"gateway_name", gw_name}}),
                    {"Enabling Egress FQDN Discovery on spoke gateway", gw_name},
                    lib::kControllerRequestTimeout);
}

bool delete_existing_spoke(const std::string& controller_api_url, const std::string& CID,
                           const std::string& username, const std::string& password,
                           const Arg& spoke) {
  // cloud_type has the same fixed value as in create_spoke_gw; keep the two alike, so that a
  // gateway is deleted under the type it was created with.
  return sendAction(controller_api_url,
                    callForm(CID, username, password, "delete_container",
                             {{"cloud_type", "1"}, {"gw_name", spoke}}),
                    {"Deleting existing spoke gateway", spoke}, lib::kControllerGatewayTimeout);
}

}  // namespace corvane::app
