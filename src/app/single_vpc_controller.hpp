#pragma once
// The controller calls of the single-VPC flow, over the controller's
// version-1 API. Every call is one form POST, sent once, whose fields begin
// with CID, username, password and action. The calls print their progress on
// the standard output, each line led by the current date and time.
//
// An argument without a value leaves its field out of the form and shows as
// None in a printed line.
#include <optional>
#include <string>

#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::app {

using Json = text::Json;
using Arg = std::optional<std::string>;

// Logs in and returns the session id. A reply without a session id prints
// "Login failed" and ends the run with status 0; a request that cannot be
// completed throws the transport's error.
std::string get_tessaro_cid(const std::string& controller_ip, const std::string& username,
                            const std::string& password);

// The login and the spoke gateway look-up end the run themselves, with status
// 0, when they find nothing; for the single-VPC flow and rollback that is a
// stop on an error. Runs `call` and turns such a stop into one with status 1.
template <class Call>
auto stoppingWithError(Call&& call) {
  try {
    return call();
  } catch (const ProcessExit& exit) {
    throw ProcessExit{exit.status == 0 ? 1 : exit.status};
  }
}

// --- Action calls ---------------------------------------------------------
// Each prints its progress line, sends its request, prints the controller's
// reply on one line, and returns whether the controller accepted the action
// (the reply's `return` is true). A refusal is printed like any other reply.
// A request that cannot be completed, or a reply that is not JSON, throws
// after the progress line.

// With no eip, neither reuse_eip nor eip is sent.
bool create_spoke_gw(const std::string& controller_api_url, const std::string& CID,
                     const std::string& username, const std::string& password,
                     const Arg& account_name, const Arg& gw_name, const Arg& gw_size,
                     const Arg& public_subnet, const Arg& vpc_id, const Arg& region,
                     const Arg& eip, const Arg& insane_mode);
bool attach_spoke_to_transit_gw(const std::string& controller_api_url, const std::string& CID,
                                const std::string& username, const std::string& password,
                                const Arg& gw_name, const Arg& transit_gw);
bool attach_spoke_to_domain(const std::string& controller_api_url, const std::string& CID,
                            const std::string& username, const std::string& password,
                            const Arg& gw_name, const Arg& domain);
bool detach_spoke_from_transit_gw(const std::string& controller_api_url, const std::string& CID,
                                  const std::string& username, const std::string& password,
                                  const Arg& spoke, const Arg& transit);
// With no eip, the eip field is not sent.
bool enable_spoke_ha(const std::string& controller_api_url, const std::string& CID,
                     const std::string& username, const std::string& password,
                     const Arg& account_name, const Arg& gw_name, const Arg& public_subnet,
                     const Arg& eip);
bool disable_spoke_ha(const std::string& controller_api_url, const std::string& CID,
                      const std::string& username, const std::string& password,
                      const Arg& spoke);
bool enable_single_ip_snat(const std::string& controller_api_url, const std::string& CID,
                           const std::string& username, const std::string& password,
                           const Arg& account_name, const Arg& gw_name);
bool enable_egress_fqdn_discovery(const std::string& controller_api_url, const std::string& CID,
                                  const std::string& username, const std::string& password,
                                  const Arg& gw_name);
bool delete_existing_spoke(const std::string& controller_api_url, const std::string& CID,
                           const std::string& username, const std::string& password,
                           const Arg& spoke);

// --- Look-ups -------------------------------------------------------------
// A look-up whose reply lacks `results` (an HTTP 500 page, a refusal of an
// unknown gateway) stops the run with an Error that says which action's
// reply lacked them and why, e.g. "The controller's reply to get_gateway_info
// for spoke-a has no results (HTTP status 500, reason: 'Internal error')".

// The controller's description of gateway `name` (the `results` of
// get_gateway_info), as received; the Error above when the reply has none.
Json get_gateway_info(const std::string& controller_api_url, const std::string& CID,
                      const std::string& username, const std::string& password,
                      const std::string& name);

// The same, or no value when the reply has no `results`, as for a gateway the
// controller does not know.
std::optional<Json> find_gateway_info(const std::string& controller_api_url,
                                      const std::string& CID, const std::string& username,
                                      const std::string& password, const std::string& name);

// The spoke gateway that serves a VPC, as the controller describes it.
struct ExistingGwInfo {
  std::string spoke_to_detach;
  std::optional<std::string> transit_to_detach_from;  // none when not attached
  Json existing_spoke_gw_info;    // `results` of get_gateway_info, as received
  Json existing_spoke_hagw_info;  // the same for "<spoke_to_detach>-hagw"
};

// Walks the controller's spoke gateways; the last one in list order whose
// vpc_id equals `vpc` wins. Prints which gateway and transit gateway it found.
// When none lies in the VPC it says so and ends the run with status 0.
ExistingGwInfo get_existing_gw_info(const std::string& controller_api_url,
                                    const std::string& CID, const std::string& username,
                                    const std::string& password, const std::string& vpc);

// Saves the controller's description of `spoke_gw` and of its HA gateway as
// "<spoke_gw>.txt" and "<spoke_gw>-hagw.txt" in gw_backupdir (created when
// missing), each one line of JSON. An existing file is never overwritten. A
// name holding "/", ".." or NUL is refused with an Error before any request.
void backup_spoke_gw(const std::string& controller_api_url, const std::string& CID,
                     const std::string& username, const std::string& password,
                     const std::string& spoke_gw, const std::string& gw_backupdir);

}  // namespace corvane::app
