// The HS spoke creation that first looks for the gateway an interrupted run
// created, so a resumed run never deploys a second one.
#include <set>

#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "lib/spoke.hpp"
#include "lib/spoke_cmd.hpp"
#include "lib/spoke_support.hpp"
#include "lib/zelphard_http.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"

namespace corvane::lib::spoke {

namespace {

// The gateway names that HsSpokeCreateMemento records hold: gateways that
// earlier records of this VPC already own.
std::set<std::string> spokeNamesOfRecords(const Json& records) {
  std::set<std::string> names;
  if (!records.is_array()) return names;
  for (const Json& record : records) {
    const Json* cls = core::findMember(record, "classname");
    if (cls == nullptr || *cls != Json(HsSpokeCreateMemento::kClassName)) continue;
    const Json* attributes = core::findMember(record, "attributes");
    const Json* info = attributes && attributes->is_object()
                           ? core::findMember(*attributes, "spoke_info")
                           : nullptr;
    const Json* name = info && info->is_object() ? core::findMember(*info, "gw_name") : nullptr;
    if (name && name->is_string()) names.insert(name->get<std::string>());
  }
  return names;
}

bool sitsInSubnetCidr(const Json& gateway, const std::string& subnet_cidr) {
  const Json* subnet = core::findMember(gateway, "public_subnet");
  return subnet != nullptr && *subnet == Json(subnet_cidr);
}

// Whether the listing places `gateway` in another VPC than `vpc_id` (never
// without a VPC to compare with, or when the listing names none).
bool elsewhere(const Json& gateway, const OptText& vpc_id) {
  if (!vpc_id) return false;
  const Json* vpc = core::findMember(gateway, "vpc_id");
  return vpc && vpc->is_string() && !vpc->get<std::string>().empty() && *vpc != Json(*vpc_id);
}

}  // namespace

std::vector<Json> spokesInSubnet(const std::string& spoke_gw_name, const std::string& subnet_cidr,
                                const OptText& vpc_id, bool refusalRaises) {
  std::vector<Json> found;
  const Json listing =
      parseReply(list_gateway_info(controllerUrlV2(), core::Globals::CID, "", "no", spoke_gw_name));
  const Json* ok = core::findMember(listing, "return");
  const Json* results = core::findMember(listing, "results");
  if (ok == nullptr || !(*ok == Json(true) || *ok == Json(1)) || results == nullptr || !results->is_array()) {
    // Refused for a primary the controller does not have (it names none
    // then), or for a cause: the whole listing tells which.
    if (refusalRaises && listedGateways(vpc_id.value_or("")).count(spoke_gw_name))
      throw Error("the controller did not list the gateways of " + spoke_gw_name +
                  " (list_vpcs_summary): " + refusalText(listing));
    return found;
  }
  for (const Json& entry : *results) {
    const Json* name = core::findMember(entry, "gw_name");
    if (name == nullptr || *name != Json(spoke_gw_name)) continue;
    if (sitsInSubnetCidr(entry, subnet_cidr) && !elsewhere(entry, vpc_id))
      found.push_back(getSpokeInfo(entry, subnet_cidr));
    const Json* ha = core::findMember(entry, "hagw_details_list");
    if (ha == nullptr || !ha->is_array()) continue;
    for (const Json& gateway : *ha)
      if (sitsInSubnetCidr(gateway, subnet_cidr) && !elsewhere(gateway, vpc_id))
        found.push_back(getSpokeInfo(gateway, subnet_cidr));
  }
  return found;
}

std::optional<Json> findSpokeInSubnet(const std::string& spoke_gw_name,
                                      const std::string& subnet_cidr) {
  const std::vector<Json> found = spokesInSubnet(spoke_gw_name, subnet_cidr);
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::optional<Json> findUnrecordedSpoke(const std::string& spoke_gw_name, bool primary, const std::string& subnet_cidr,
                                    const OptText& eip, const Json& mementoRecords, const OptText& vpc_id,
                                    bool refusalRaises) {
  const std::set<std::string> recorded = spokeNamesOfRecords(mementoRecords);
  for (const Json& listed : spokesInSubnet(spoke_gw_name, subnet_cidr, vpc_id, refusalRaises)) {
    const Json& name = core::member(listed, "gw_name");
    if (!name.is_string()) continue;
    // The primary is found by its name; an HA gateway by its subnet, never the
    // primary itself. A gateway that an earlier record owns belongs to that
    // record (two NAT gateways of one subnet get a gateway each), and one
    // that holds another address than the EIP asked for was not made for
    // this record.
    if ((name == Json(spoke_gw_name)) != primary) continue;
    if (recorded.count(name.get<std::string>())) continue;
    const Json* publicIp = core::findMember(listed, "gw_public_ip");
    if (eip && publicIp && publicIp->is_string() && *publicIp != Json(*eip)) continue;
    return listed;
  }
  return std::nullopt;
}

std::unique_ptr<HsSpokeCreateMemento> createSpokeOnce(HsSpokeCmd& cmd,
                                                      const std::string& subnet_cidr,
                                                      const OptText& eip, const OptText& gw_size,
                                                      const OptText& ha_gw_name, const OptText& tag,
                                                      const Json& mementoRecords,
                                                      const std::string& loggerName) {
  if (!cmd.spoke_gw_name) throw ValueError("spoke_gw_name has no value");
  if (auto listed = findUnrecordedSpoke(*cmd.spoke_gw_name, cmd.primary, subnet_cidr, eip, mementoRecords)) {
    log::getLogger(loggerName)
        .info("  spoke gateway " + core::textMember(*listed, "gw_name") + " already in " + subnet_cidr);
    return std::make_unique<HsSpokeCreateMemento>(*listed);
  }
  return cmd.create(subnet_cidr, eip, gw_size, ha_gw_name, tag);
}

}  // namespace corvane::lib::spoke
