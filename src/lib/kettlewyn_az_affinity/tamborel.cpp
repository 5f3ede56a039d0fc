/*
 * Splits route tables into per-AZ groups and writes their clones as HCL. createRtbAzGroup passes
 * each subnet of a NAT-reaching table to addRtbAzGroup, which finds or makes the group in one
 * process-wide map. toHcl walks that same map, so the groups must exist before it is called.
 */
#include "lib/kettlewyn_az_affinity/tamborel.hpp"

#include <cctype>

#include "lib/kettlewyn_az_affinity/model_support.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"
#include "platform/log/logging.hpp"

namespace corvane::lib::kettlewyn_az_affinity {
namespace {

// Characters, not bytes: a UTF-8 continuation byte starts no character.
std::size_t characterCount(const std::string& s) {
  std::size_t n = 0;
  // For the bytes C3 A9, one character: C3 & C0 is C0 and counts, A9 & C0 is 80 and does not, so n
  // is 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

void tamborel::addSubnet(const nlohmann::ordered_json& subnetId) {
  subnetIds.push_back(requireTextArgument(subnetId, "subnetId"));
}

void RtbAzGroupMap::put(const std::string& key, std::shared_ptr<tamborel> group) {
  // For a known key emplace changes nothing and returns the stored position. Positions stay valid
  // because entries are appended, replaced in place or cleared together with the index, not erased
  // singly.
  const auto [it, inserted] = index_.emplace(key, entries_.size());
  if (inserted) {
    entries_.emplace_back(key, std::move(group));
  } else {
    entries_[it->second].second = std::move(group);
  }
}

std::shared_ptr<tamborel> RtbAzGroupMap::find(const std::string& key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : entries_[it->second].second;
}

void RtbAzGroupMap::clear() {
  entries_.clear();
  index_.clear();
}

RtbAzGroupMap& RouteTableAzManager::getRtbAzGroup() {
  static RtbAzGroupMap groups;
  // Initialised on the first call only, so the reset hook is registered once.
  static const bool registered = [] {
    registerResetHook("kettlewyn_az_affinity.rtb_az_group", [] { groups.clear(); });
    return true;
  }();
  (void)registered;
  return groups;
}

void RouteTableAzManager::addRtbAzGroup(const vosparin* info, const std::shared_ptr<RouteTable>& rtb) {
  auto& registry = getRtbAzGroup();
  const std::string rtbId = rtb->getId();
  if (info == nullptr) {
    auto group = std::make_shared<tamborel>(rtbId);
    registry.put(rtbId, group);
    group->addRouteTable(rtb->deepCopy());
    rtb->rtb_clones.push_back(rtbId);
    return;
  }
  const std::string key = info->az + ":" + rtbId;
  if (auto known = registry.find(key)) {
    known->addSubnet(info->subnetId);
    return;
  }
  auto group = std::make_shared<tamborel>(key);
  registry.put(key, group);
  group->addSubnet(info->subnetId);
  auto clone = rtb->deepCopy();
  clone->setMain(false);
  if (const auto name = clone->getName()) {
    std::string suffix;
    // An AZ ending in "a" gives "A"; an empty AZ gives an empty suffix. The unsigned char cast
    // keeps toupper's argument in its defined range.
    if (!info->az.empty()) suffix = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(info->az.back()))));
    const std::string newName = "tessaro-" + *name + "-" + suffix;
    if (characterCount(newName) > kMaxCloneNameLength) {
      log::getLogger(kTamborelLogger).error("**Error** route table name " + newName + " exceeds 256 character");
      throw ProcessExit{1};
    }
    clone->setName(newName);
  }
  clone->setAz(info->az);
  group->addRouteTable(std::move(clone));
  rtb->rtb_clones.push_back(key);
}

void RouteTableAzManager::toHcl(const std::string& vpcId, std::ostream& outfile, int ident) {
  const std::string space = indentOf(ident);
  outfile << (space + "route_tables_" + vpcId + " = {\n");
  for (const auto& [key, group] : getRtbAzGroup()) {
    const auto& table = group->getRouteTable();
    // A group enters the registry before its clone is attached, so one whose clone name was
    // refused holds no table and is passed over.
    if (table && !table->isSpokeRtb) table->toHcl(outfile, ident + 2);
  }
  outfile << (space + "}\n");
}

void RouteTableAzManager::createRtbAzGroup(RouteTables& rtbs) {
  for (const auto& [id, table] : rtbs.rTables) {
    if (!table->isAccessNatGw()) continue;
    for (const vosparin& info : table->getSubnetAzInfos()) addRtbAzGroup(&info, table);
  }
}

}  // namespace corvane::lib::kettlewyn_az_affinity
