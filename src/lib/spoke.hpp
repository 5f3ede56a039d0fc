#pragma once
// The spoke gateway library: the controller operations on spoke gateways
// (look-ups, HS primary and HA deployment, deletion, sets of HS gateways,
// classic gateways, single-IP SNAT, resize). The commands and mementos built
// on them are in spoke_cmd.hpp.
//
// Requests follow the controller's conventions: "https://<controller>/v2/api"
// ("/v1/api" for the classic actions), the fields `action` and `CID` in
// every request, a field without a value left out, TLS verified. Only the
// gateway listing (list_vpcs_summary) goes through the retrying sender;
// every other request is sent once, since resending a creation after a
// timeout could deploy a second gateway. Changing actions are not sent in a
// dry run; queries are. Everything logs on "corvane.lib.spoke".
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/undo_plan.hpp"
#include "lib/quorrel.hpp"
#include "lib/zelphard.hpp"

namespace corvane::lib::spoke {

using Json = lib::Json;
using OptText = std::optional<std::string>;

// "https://" + Globals::controller_ip + "/v2/api" (or "/v1/api").
std::string controllerUrlV2();
std::string controllerUrlV1();

// --- Look-ups ------------------------------------------------------------------

// list_vpcs_summary as a GET with the query action, CID, account_name,
// acx_gw_only and gateway_name (left out without a value), through the
// retrying sender (five attempts, "    " indent). Returns the status-200
// reply; TessaroException when no attempt got one.
http::Response list_gateway_info(const std::string& api_endpoint_url = "",
                                 const std::string& CID = "",
                                 const std::string& vpc_access_account_name = "",
                                 const std::string& acx_gw_only = "no",
                                 const OptText& gw_name = std::nullopt,
                                 const std::string& keyword_for_log = kDefaultKeywordForLog);

// The SpokeInfo of the gateway of one list_vpcs_summary record that sits in
// `subnet_cidr`: the primary when its public_subnet matches, else the first
// entry of hagw_details_list that does; {"gw_name": null} when none does.
// A SpokeInfo holds gw_private_ip, gw_name, gw_public_ip, gw_subnet_id and
// gw_subnet_cidr, in this order. KeyError when a read key is absent.
Json getSpokeInfo(const Json& info, const std::string& subnet_cidr);

// {"gw_name": null}: no gateway was found.
Json notFoundSpokeInfo();

// For each name, one get_gateway_info GET with a form body; a refusal is
// logged at ERROR and the name left out; otherwise {"gw_name", "cidr"}.
Json getSubnetWithSpokeGw(const std::string& CID, const std::string& controller_api_url,
                          const std::vector<std::string>& gw_names);

// Adds to `plan` the gateways the controller lists under the primary
// `spoke_gw_name` (list_vpcs_summary for that name, retried): the primary
// and each gateway of its hagw_details_list, by gw_name and public_ip, those
// the listing places in another VPC than `vpc_id` left out. A listing that
// names no gateway adds nothing (they are gone already).
void addFamilyToUndoPlan(const std::string& spoke_gw_name, const std::string& vpc_id, core::UndoPlan& plan);

// Every gateway the controller lists (one list_vpcs_summary of all of them,
// retried): each primary and each of its hagw_details_list by gw_name with
// its public_ip, those the listing places in another VPC than `vpc_id` left
// out. A refused listing raises: a gateway that cannot be looked up is not
// taken for gone.
std::map<std::string, std::optional<std::string>> listedGateways(const std::string& vpc_id);

// --- HS deployment ----------------------------------------------------------------

// Asks for the primary gateway (create_multicloud_primary_gateway) and looks
// it up: its SpokeInfo in subnet_cidr, the not-found record, or, in a dry
// run where the listing has no entry, the dry-run record {"gw_name": name}.
Json deployPrimaryHsSpoke(const std::string& CID, const std::string& controller_api_url,
                          const OptText& account_name, const std::string& spoke_gw_name,
                          const std::string& gw_size, const OptText& vpc, const OptText& region,
                          const std::string& subnet_cidr, const OptText& eip = std::nullopt,
                          const OptText& tag = std::nullopt);

// Asks for an HA gateway of `spoke_gw_name` (create_multicloud_ha_gateway)
// and looks the new gateway up. A dry run sends nothing and returns
// {"gw_name": ha_gw_name}.
Json deployHaHsSpoke(const std::string& CID, const std::string& controller_api_url,
                     const std::string& spoke_gw_name, const std::string& gw_size,
                     const std::string& subnet_cidr, const OptText& eip = std::nullopt,
                     const OptText& ha_gw_name = std::nullopt, const OptText& tag = std::nullopt);

// --- HS deletion and the family of a primary -----------------------------------------

// delete_multicloud_gateway for one gateway; nothing at all in a dry run. A
// refusal is logged at ERROR and raises TessaroException "the controller
// refused to delete spoke gateway <name>: <reason>".
void deleteHsSpoke(const std::string& CID, const std::string& controller_api_url,
                   const std::string& spoke_gw_name);

// What the controller holds of gateway `gw_name`, asked before an undo
// touches it: no value when list_primary_and_ha_spoke_gateways lists no
// gateway of that name (it is gone: a delete, SNAT or resize undo is done
// already); otherwise its get_gateway_info `results`. Both are sent in a
// dry run too. When quorrel::runVpc() is set, the gateway must lie in that
// VPC (the results' vpc_id, else the listed one); otherwise it raises
// corvane::Error "spoke gateway <name> lies in <its VPC>, not in this run's
// VPC <run VPC>: it is left alone" ("in no VPC the controller names" when
// neither tells). A refused listing or look-up raises TessaroException.
std::optional<Json> gatewayForUndo(const std::string& CID, const std::string& controller_api_url,
                                   const std::string& gw_name);

// The same for a classic gateway, which that HS listing leaves out: gone
// when the list_vpcs_summary of every gateway (listedGateways of the run's
// VPC, whose refusal raises) does not name it.
std::optional<Json> classicGatewayForUndo(const std::string& CID, const std::string& controller_api_url,
                                          const std::string& gw_name);


// The names of list_primary_and_ha_spoke_gateways `results` that belong to
// the primary `spoke_gw_name`: the primary itself, and every gateway whose
// name begins with the primary's name and whose listed vpc_id equals the
// primary's listed vpc_id (else `vpc_id`, when given). A gateway whose name
// begins with the primary's but whose VPC cannot be told (no vpc_id listed
// for it, or nothing to compare with) is left out, with one WARNING line
// "  **Alert** ..." naming it. Answer order is kept.
std::vector<std::string> familyOf(const Json& listed, const std::string& spoke_gw_name,
                                  const OptText& vpc_id);

// Lists the gateways (also in a dry run; a refusal raises TessaroException
// before anything is deleted), deletes the primary's HA gateways of its
// family in answer order, then the primary, last, when the listing holds it
// (else it is gone already: one INFO line, nothing sent). A refused deletion
// raises TessaroException "the controller refused to delete spoke gateway
// <name>: <reason>" at once: the gateways not yet deleted stay.
void deleteAllHsSpokes(const std::string& CID, const std::string& controller_api_url,
                       const std::string& spoke_gw_name, const OptText& vpc_id = std::nullopt);

// --- A set of HS gateways -------------------------------------------------------------

// Deploys the primary in the subnet of record 0 and HA gateways in the
// subnets of records 1 .. num_of_spoke-1, leaving out the subnets that a
// gateway of the family already occupies. Refuses (ValueError, nothing sent)
// when there are fewer records than max(num_of_spoke, 1) or a deployed
// record has no size (no spoke_gw_size and no plumetta). A refused listing
// raises TessaroException before any deployment.
void deployHsSpoke(const std::string& CID, const std::string& controller_api_url,
                   const OptText& account_name, const std::string& spoke_gw_name,
                   const OptText& spoke_gw_size, const OptText& vpc, const OptText& region,
                   const quorrel::NatGwInfoList& natGwInfos, int num_of_spoke);

// --- Classic (v1) ------------------------------------------------------------------------

// create_spoke_gw in the subnet of record 0 and, with two or more records,
// enable_spoke_ha in the subnet of record 1. A refusal raises
// TessaroException. Refuses (ValueError, nothing sent) without records or
// without a size.
void deployClassicSpoke(const std::string& CID, const std::string& controller_api_url,
                        const OptText& account_name, const std::string& spoke_gw_name,
                        const OptText& spoke_gw_size, const OptText& vpc, const OptText& region,
                        const quorrel::NatGwInfoList& natGwInfos);

// disable_spoke_ha, then delete_container, whatever the first answered;
// without `disableHa` only delete_container.
void deleteSpoke(const std::string& CID, const std::string& controller_api_url,
                 const std::string& spoke_gw_name, bool disableHa = true);

// --- SNAT and resize ----------------------------------------------------------------------

// "enable_snat" for the gateway; its "  Returned: " line on success. A
// refusal is logged at ERROR (with its "  Returned: " line when it carries
// results) and raises TessaroException "the controller refused to enable
// SNAT on spoke gateway <name>: <reason>", so no step records SNAT the
// controller did not turn on. Nothing is sent in a dry run.
void enableSNAT(const std::string& spoke_gw_name, const std::string& controller_api_url,
                const std::string& CID);
// disable_snat; a refusal is logged at ERROR and not raised. Gives the
// refusal answer, or null when accepted (and in a dry run, sending nothing).
Json disable_snat(const std::string& CID, const std::string& controller_api_url,
                  const std::string& spoke_gw_name);

// get_gateway_info (a query GET, sent in a dry run too), then, unless in a
// dry run, refused, or already at that size (case-sensitive),
// change_gateway_size. With `raiseOnRefusal`, a refusal of either raises
// TessaroException "the controller refused to set spoke gateway <name> to
// <size>: <reason>" (an undo must not be taken for done); without it a
// refused look-up is logged at ERROR and ends the call.
void changeSpokeSize(const std::string& CID, const std::string& controller_api_url,
                     const std::string& spoke_gw_name, const std::string& spoke_gw_size,
                     bool raiseOnRefusal = false);

}  // namespace corvane::lib::spoke
