// NAT gateway lookups and the NatGwInfo records.
#include "lib/quorrel.hpp"

#include <map>
#include <set>

#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/ec2_filters.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::lib::quorrel {
namespace {

log::Logger& quorrelLog() { return log::getLogger(kLoggerName); }

Json optionalAt(const Json& record, const std::string& key, Json absent = nullptr) {
  const Json* value = core::findMember(record, key);
  return value ? *value : absent;
}

// The PublicIp of a NAT gateway's first address, when it has one.
std::optional<std::string> firstPublicIp(const Json& natgw) {
  if (!natgw.is_object()) return std::nullopt;
  auto addresses = natgw.find("NatGatewayAddresses");
  if (addresses == natgw.end() || !addresses->is_array() || addresses->empty()) return std::nullopt;
  const Json& first = addresses->front();
  if (!first.is_object()) return std::nullopt;
  auto ip = first.find("PublicIp");
  if (ip == first.end() || !ip->is_string()) return std::nullopt;
  return ip->get<std::string>();
}

bool isVirtual(const std::string& id) { return id.rfind(core::Globals::VIRTUAL_NATGW, 0) == 0; }

// subnet id -> {CidrBlock, AvailabilityZone} for the named subnets.
std::map<std::string, Json> describeSubnetsOf(aws::Ec2Client& client,
                                              const std::vector<std::string>& subnetIds) {
  std::map<std::string, Json> out;
  const Json reply = client.describeSubnets({{"SubnetIds", subnetIds}});
  for (const Json& subnet : core::member(reply, "Subnets")) out[core::textMember(subnet, "SubnetId")] = subnet;
  return out;
}

}  // namespace

Json get_existing_natgws(aws::Ec2Client& ec2_client, const Json& nat_gw_tag, const std::string& vpc) {
  aws::NatGatewayQuery query;
  query.vpc(vpc).states({"available"});
  if (!nat_gw_tag.is_null() && !nat_gw_tag.empty()) {
    quorrelLog().info("  NAT gateway tag specified " + text::repr(nat_gw_tag));
    const std::string key = core::textMember(nat_gw_tag, "key");
    const std::string value = core::textMember(nat_gw_tag, "value");
    query.tag(key, value);
  }
  const Json reply = ec2_client.describeNatGateways(query.params());
  return optionalAt(reply, "NatGateways", Json::array());
}

Json get_natgw_by_subnet(aws::Ec2Client& ec2_client, const std::string& subnet_id,
                         const std::string& vpc, const std::optional<std::string>& eip) {
  const Json reply = ec2_client.describeNatGateways(
      aws::NatGatewayQuery().vpc(vpc).states({"available"}).subnet(subnet_id).params());
  Json natgws = optionalAt(reply, "NatGateways", Json::array());
  if (!eip) return natgws;
  Json kept = Json::array();
  for (const Json& natgw : natgws) {
    // A private NAT gateway, or one without address, never holds an EIP.
    if (firstPublicIp(natgw) == eip) kept.push_back(natgw);
  }
  if (kept.empty()) quorrelLog().info("  NAT gateway not found in " + vpc + "/" + subnet_id + " with " + *eip);
  return kept;
}

NatGwInfo::NatGwInfo(const Json& record)
    : natgw(record),
      nat_gw_id(core::textMember(record, "NatGatewayId")),
      subnet_id(core::textMember(record, "SubnetId")),
      addresses(core::member(record, "NatGatewayAddresses")),
      subnet_cidr(optionalAt(record, "subnet_cidr")),
      plumetta(optionalAt(record, "plumetta")),
      initial_gateway_size(optionalAt(record, "initial_plumetta")),
      bps(optionalAt(record, "bps", 0.0)),
      az(optionalAt(record, "az")) {}

void NatGwInfo::setTargetSpoke(std::shared_ptr<NatGwInfo> target) { target_spoke = std::move(target); }

std::optional<std::string> NatGwInfo::eip() const {
  return firstPublicIp(Json{{"NatGatewayAddresses", addresses}});
}

NatGwInfoList extract_natgw_infos(aws::Ec2Client& ec2_client, const Json& nat_gws) {
  std::vector<std::string> order;
  std::map<std::string, NatGwInfoList> groups;
  for (const Json& natgw : nat_gws) {
    auto info = std::make_shared<NatGwInfo>(natgw);
    if (!groups.count(info->subnet_id)) order.push_back(info->subnet_id);
    groups[info->subnet_id].push_back(std::move(info));
  }
  if (order.empty()) return {};
  for (const auto& [id, subnet] : describeSubnetsOf(ec2_client, order)) {
    auto group = groups.find(id);
    if (group == groups.end()) continue;
    for (auto& info : group->second) {
      info->subnet_cidr = optionalAt(subnet, "CidrBlock");
      info->az = optionalAt(subnet, "AvailabilityZone");
    }
  }
  NatGwInfoList out;
  for (const auto& id : order)
    for (auto& info : groups[id]) out.push_back(info);
  return out;
}

NatGwInfoList get_natgw_infos(aws::Ec2Client& ec2_client, const std::string& vpc) {
  std::vector<std::string> order;
  std::map<std::string, std::shared_ptr<NatGwInfo>> bySubnet;
  for (const Json& natgw : get_existing_natgws(ec2_client, nullptr, vpc)) {
    auto info = std::make_shared<NatGwInfo>(natgw);
    if (!bySubnet.count(info->subnet_id)) order.push_back(info->subnet_id);
    bySubnet[info->subnet_id] = std::move(info);
  }
  if (order.empty()) return {};
  for (const auto& [id, subnet] : describeSubnetsOf(ec2_client, order)) {
    auto it = bySubnet.find(id);
    if (it != bySubnet.end()) it->second->subnet_cidr = optionalAt(subnet, "CidrBlock");
  }
  NatGwInfoList out;
  for (const auto& id : order) out.push_back(bySubnet[id]);
  return out;
}

Json& NatGwInfoManager::refresh_natgw_infos(aws::Ec2Client& ec2_client, const std::string& vpc_id,
                                            Json& natGwInfos) {
  // First every lookup, then the choice: a record whose NAT gateway is still
  // available keeps it, so that another record of the same subnet cannot
  // take it first and leave two records on one NAT gateway.
  std::vector<std::optional<Json>> found(natGwInfos.size());
  std::set<std::string> taken;
  for (std::size_t i = 0; i < natGwInfos.size(); ++i) {
    Json& rec = natGwInfos[i];
    const std::string id = core::textMember(rec, "nat_gw_id");
    if (isVirtual(id)) continue;
    const std::string subnet = core::textMember(rec, "subnet_id");
    const Json& eipValue = core::member(rec, "eip");
    std::optional<std::string> eip;
    if (!eipValue.is_null()) eip = core::textMember(rec, "eip");
    found[i] = get_natgw_by_subnet(ec2_client, subnet, vpc_id, eip);
    for (const Json& natgw : *found[i])
      if (natgw.value("NatGatewayId", "") == id) taken.insert(id);
  }
  for (std::size_t i = 0; i < natGwInfos.size(); ++i) {
    if (!found[i] || found[i]->empty()) continue;
    Json& rec = natGwInfos[i];
    const std::string id = rec["nat_gw_id"].get<std::string>();
    const Json* chosen = nullptr;
    for (const Json& natgw : *found[i])
      if (natgw.value("NatGatewayId", "") == id) chosen = &natgw;
    if (!chosen) {
      for (const Json& natgw : *found[i]) {
        if (taken.count(natgw.value("NatGatewayId", ""))) continue;
        chosen = &natgw;
        break;
      }
      if (!chosen) continue;
      taken.insert(core::textMember(*chosen, "NatGatewayId"));
    }
    const Json& address = core::itemOf(core::member(*chosen, "NatGatewayAddresses"), 0);
    rec["nat_gw_id"] = core::textMember(*chosen, "NatGatewayId");
    rec["private_ip"] = optionalAt(address, "PrivateIp");
    rec["eip"] = optionalAt(address, "PublicIp");
  }
  return natGwInfos;
}

}  // namespace corvane::lib::quorrel
