// NAT gateway lookups and the NatGwInfo records.
#include "lib/quorrel.hpp"

#include <map>
#include <set>

#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/ec2_filters.hpp"
#include "platform/awssdk/ec2_records.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::lib::quorrel {
namespace {

log::Logger& quorrelLog() { return log::getLogger(kLoggerName); }

Json optionalAt(const Json& record, const std::string& key, Json absent = nullptr) {
  const Json* value = core::findMember(record, key);
  return value ? *value : absent;
}

// A record of a virtual NAT gateway ("nat-virtual-..."): nothing in EC2.
bool isVirtualRecord(const Json& record) {
  // Only a text id starting with the virtual prefix counts; a record whose id is null is looked up
  // like a real one.
  const Json& id = core::member(record, "nat_gw_id");
  return id.is_string() && id.get<std::string>().rfind(core::Globals::VIRTUAL_NATGW, 0) == 0;
}

// subnet id -> {CidrBlock, AvailabilityZone} for the named subnets.
std::map<std::string, Json> describeSubnetsOf(aws::Ec2Client& client,
                                              const std::vector<std::string>& subnetIds) {
  std::map<std::string, Json> out;
  // DescribeSubnets without ids describes every subnet, so callers return before this when they
  // have none. A subnet the reply leaves out has no entry in the map.
  const Json reply = client.describeSubnets({{"SubnetIds", subnetIds}});
  for (const Json& subnet : core::member(reply, "Subnets")) out[core::textMember(subnet, "SubnetId")] = subnet;
  return out;
}

}  // namespace

// Looks at available NAT gateways only, narrowed by tag when one is given. Private ones stay in
// the result, unlike in get_natgw_by_subnet.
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

// An empty loggerName drops private NAT gateways without a log line; input that is not a list
// gives an empty list.
Json public_natgws(const Json& natgws, const std::string& loggerName) {
  Json kept = Json::array();
  if (!natgws.is_array()) return kept;
  for (const Json& natgw : natgws) {
    if (!aws::natGatewayIsPrivate(natgw)) {
      kept.push_back(natgw);
      continue;
    }
    if (loggerName.empty()) continue;
    const Json* id = core::findMember(natgw, "NatGatewayId");
    log::getLogger(loggerName)
        .warning("  **Alert** private NAT gateway " + (id ? text::str(*id) : std::string("?")) + " left in place");
  }
  return kept;
}

Json get_natgw_by_subnet(aws::Ec2Client& ec2_client, const std::string& subnet_id,
                         const std::string& vpc, const std::optional<std::string>& eip) {
  const Json reply = ec2_client.describeNatGateways(
      aws::NatGatewayQuery().vpc(vpc).states({"available"}).subnet(subnet_id).params());
  Json natgws = public_natgws(optionalAt(reply, "NatGateways", Json::array()));
  // Without an EIP every public candidate is returned, which can be several, as a subnet may hold
  // more than one NAT gateway.
  if (!eip) return natgws;
  Json kept = Json::array();
  for (const Json& natgw : natgws) {
    if (aws::natGatewayPublicIp(natgw) == eip) kept.push_back(natgw);
  }
  if (kept.empty()) quorrelLog().info("  NAT gateway not found in " + vpc + "/" + subnet_id + " with " + *eip);
  return kept;
}

std::optional<Json> natgw_by_subnet(aws::Ec2Client& ec2_client, const std::string& subnet_id,
                                    const std::string& vpc_id, const std::string& loggerName) {
  const Json found = get_natgw_by_subnet(ec2_client, subnet_id, vpc_id);
  if (!found.is_array() || found.empty()) {
    log::getLogger(loggerName).info("  No Natgw found in " + vpc_id + "::" + subnet_id);
    return std::nullopt;
  }
  // With several in the subnet, the first one of the reply stands for it; the others are not
  // reported.
  return found.front();
}

std::optional<std::string> natgw_id_by_subnet(aws::Ec2Client& ec2_client, const std::string& subnet_id,
                                              const std::string& vpc_id, const std::string& loggerName) {
  const std::optional<Json> natgw = natgw_by_subnet(ec2_client, subnet_id, vpc_id, loggerName);
  if (!natgw) return std::nullopt;
  return core::textMember(*natgw, "NatGatewayId");
}

// Expects a NAT gateway as EC2 describes it, with its id, subnet and addresses under EC2's key
// names; the records of refresh_natgw_records use other keys, such as nat_gw_id. A missing bps
// starts at 0.0, other missing extras at null.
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

// Wraps the addresses in a one-member record to suit natGatewayPublicIp, so the answer follows the
// addresses field rather than natgw.
std::optional<std::string> NatGwInfo::eip() const {
  return aws::natGatewayPublicIp(Json{{"NatGatewayAddresses", addresses}});
}

// Groups by subnet so that one request covers all subnets and the result keeps each subnet's
// records together. A in s1, B in s2 and C in s1 come out as A, C, B.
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

// Keeps one record per subnet: a later NAT gateway replaces an earlier one but takes the earlier
// one's place in the order. A in s1, B in s2 and C in s1 give C, B.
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

// Works in three passes: look up the candidates of each record, let records keep a NAT gateway
// they already name, then share out the rest. Records are written only in the last pass, so a
// failed look-up leaves them untouched.
Json& refresh_natgw_records(aws::Ec2Client& ec2_client, const std::string& vpc_id, Json& records,
                            EipMatch match, const std::string& loggerName) {
  if (!records.is_array()) throw TypeError("NAT gateway records are " + core::kindOf(records) + ", not a list");
  // Every look-up first, then the choice. Without EIP matching the records
  // of one subnet share one answer; with it each record asks with its EIP.
  std::vector<Json> candidates(records.size(), Json::array());
  std::map<std::string, Json> bySubnet;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Json& record = records[i];
    if (isVirtualRecord(record)) continue;
    const std::string subnet = core::textMember(record, "subnet_id");
    if (match == EipMatch::AnySubnetNatgw) {
      auto known = bySubnet.find(subnet);
      if (known == bySubnet.end()) known = bySubnet.emplace(subnet, get_natgw_by_subnet(ec2_client, subnet, vpc_id)).first;
      candidates[i] = known->second;
    } else {
      const Json& eipValue = core::member(record, "eip");
      std::optional<std::string> eip;
      // A record whose eip is null asks without one, so any available public NAT gateway of its
      // subnet is a candidate.
      if (!eipValue.is_null()) eip = core::textMember(record, "eip");
      candidates[i] = get_natgw_by_subnet(ec2_client, subnet, vpc_id, eip);
    }
  }
  // A record whose NAT gateway is still a candidate keeps it (the first such
  // record, when two name one), so that another record of the same subnet
  // cannot take it first.
  std::set<std::string> held;
  // These point into candidates, which must not be resized or changed from here on.
  std::vector<const Json*> kept(records.size(), nullptr);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Json& id = core::member(records[i], "nat_gw_id");
    // A second record naming an id already held is skipped here and competes for a free NAT
    // gateway in the next pass.
    if (isVirtualRecord(records[i]) || !id.is_string() || held.count(id.get<std::string>())) continue;
    for (const Json& natgw : candidates[i]) {
      if (core::member(natgw, "NatGatewayId") == id) {
        kept[i] = &natgw;
        held.insert(id.get<std::string>());
        break;
      }
    }
  }
  // Say records 1 and 2 share a subnet, record 1 names a NAT gateway that is gone, record 2 names
  // X, and the look-up gives X, then Y. Record 2 already holds X, so record 1 gets Y; without Y it
  // would stay as it was.
  for (std::size_t i = 0; i < records.size(); ++i) {
    Json& record = records[i];
    if (isVirtualRecord(record)) continue;
    const Json* chosen = kept[i];
    for (std::size_t k = 0; chosen == nullptr && k < candidates[i].size(); ++k) {
      const std::string id = core::textMember(candidates[i][k], "NatGatewayId");
      // insert reports true only for an id not yet in the set, so test and claim are one step and
      // no NAT gateway goes to two records.
      if (held.insert(id).second) chosen = &candidates[i][k];
    }
    if (chosen == nullptr) {
      // The record keeps its old values. With EIP matching no line is written here;
      // get_natgw_by_subnet logs the case where no NAT gateway has the EIP.
      if (match == EipMatch::AnySubnetNatgw)
        log::getLogger(loggerName).info("  No Natgw found in " + vpc_id + "::" + core::textMember(record, "subnet_id"));
      continue;
    }
    const Json& addresses = core::listMember(*chosen, "NatGatewayAddresses");
    const Json* privateIp = addresses.empty() ? nullptr : core::findMember(addresses.front(), "PrivateIp");
    const std::optional<std::string> publicIp = aws::natGatewayPublicIp(*chosen);
    // Records that kept their NAT gateway pass through here too, so changed addresses are picked
    // up. A missing address is written as null, so that no old one lingers.
    record["nat_gw_id"] = core::member(*chosen, "NatGatewayId");
    record["private_ip"] = privateIp ? *privateIp : Json(nullptr);
    record["eip"] = publicIp ? Json(*publicIp) : Json(nullptr);
  }
  return records;
}

}  // namespace corvane::lib::quorrel
