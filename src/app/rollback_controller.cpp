// rollback's own controller calls: SNAT off and the custom routes of the
// rebuilt spoke gateway.
#include "app/rollback.hpp"
#include "app/single_vpc_request.hpp"
#include "lib/zelphard_http.hpp"

namespace corvane::app {

// Sends the controller two requests about a spoke gateway: SNAT off, and its custom routes. Both
// build a form with v1::callForm from the CID, the login and the action name, then return what
// v1::sendAction gives for it, under the same timeout.
bool disable_single_ip_snat(const std::string& controller_api_url, const std::string& CID,
                            const std::string& username, const std::string& password,
                            const std::string& gateway) {
  return v1::sendAction(
      controller_api_url,
      v1::callForm(CID, username, password, "disable_snat", {{"gateway_name", gateway}}),
      {"Disabling SNAT on spoke gateway", gateway}, lib::kControllerRequestTimeout);
}

bool customize_spoke_vpc_routing_table(const std::string& controller_api_url,
                                       const std::string& CID, const std::string& username,
                                       const std::string& password, const std::string& gateway,
                                       const Json& cidr_list) {
  lib::Form form = v1::callForm(CID, username, password, "edit_gateway_custom_routes",
                                {{"gateway_name", gateway}});
  // A list adds one "cidr" field per element, so two CIDRs give two fields of the same name. Null
  // or an empty list adds none, and the request is still sent.
  if (cidr_list.is_array()) {
    for (const Json& cidr : cidr_list) form.emplace_back("cidr", text::str(cidr));
  } else if (!cidr_list.is_null()) {
    form.emplace_back("cidr", text::str(cidr_list));
  }
  return v1::sendAction(controller_api_url, form, {"Customizing spoke VPC route table"},
                        lib::kControllerRequestTimeout);
}

}  // namespace corvane::app
