// The AZ clone command, its change records and its memento.
#include "lib/kettlewyn_az_affinity/calvoris.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <set>

#include "core/Globals.hpp"
#include "core/aws_clients.hpp"
#include "core/record_access.hpp"
#include "lib/haverlock.hpp"
#include "lib/kettlewyn_az_affinity/lindquell.hpp"
#include "lib/kettlewyn_az_affinity/model_support.hpp"
#include "lib/kettlewyn_az_affinity/sindraval.hpp"
#include "lib/kettlewyn_az_affinity/tamborel.hpp"
#include "platform/awssdk/ec2_filters.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"

namespace corvane::lib::kettlewyn_az_affinity {
namespace {

log::Logger& cloneLog() { return log::getLogger(kCalvorisLogger); }

bool boolMember(const Json& record, const std::string& key) {
  const Json& value = core::member(record, key);
  if (!value.is_boolean()) throw TypeError("'" + key + "' is not a boolean");
  return value.get<bool>();
}

Json tablesWhere(aws::Ec2Client& ec2_client, const std::string& filter, const std::string& value) {
  return core::listMember(ec2_client.describeRouteTables(aws::oneFilter(filter, value)), "RouteTables");
}

// The route table as EC2 describes it now; no value when it does not exist
// (a filter, not RouteTableIds, so that a missing table is no error).
std::optional<Json> liveRouteTable(aws::Ec2Client& ec2_client, const std::string& rtbId) {
  const Json tables = tablesWhere(ec2_client, "route-table-id", rtbId);
  if (tables.empty()) return std::nullopt;
  return tables[0];
}

// Subnet -> the id of its association with the table, for every subnet the
// table now holds explicitly.
std::map<std::string, std::string> subnetAssociationsOf(const Json& table) {
  std::map<std::string, std::string> bySubnet;
  if (const Json* associations = core::findMember(table, "Associations"))
    for (const Json& a : *associations)
      if (const auto subnet = core::presentText(a, "SubnetId"))
        bySubnet[*subnet] = textMember(a, "RouteTableAssociationId");
  return bySubnet;
}

bool holdsMainAssociation(const Json& table) {
  if (const Json* associations = core::findMember(table, "Associations"))
    for (const Json& a : *associations)
      if (core::booleanOr(a, "Main", false)) return true;
  return false;
}

std::optional<std::string> nameTagOf(const Json& table) {
  if (const Json* tags = core::findMember(table, "Tags"))
    for (const Json& tag : *tags)
      if (core::textOr(tag, "Key", "") == "Name")
        if (const Json* value = core::findMember(tag, "Value"); value && value->is_string())
          return value->get<std::string>();
  return std::nullopt;
}

// A table of the source's VPC that carries the name of one of the source's
// AZ copies ("tessaro-<source name>-<AZ letter>", the model naming a table
// without a Name by its id), holds no subnet and is none of `recorded`: the
// table of a creation whose answer never came back. No value when there is
// none, or when the source is gone.
std::optional<std::string> unrecordedAzCopy(aws::Ec2Client& ec2_client, const std::string& sourceRtbId,
                                            const std::set<std::string>& recorded) {
  const auto source = liveRouteTable(ec2_client, sourceRtbId);
  if (!source) return std::nullopt;
  const std::string prefix = "tessaro-" + nameTagOf(*source).value_or(sourceRtbId) + "-";
  for (const Json& table : tablesWhere(ec2_client, "vpc-id", textMember(*source, "VpcId"))) {
    const std::string id = textMember(table, "RouteTableId");
    const auto name = nameTagOf(table);
    if (id == sourceRtbId || recorded.count(id) || !name) continue;
    if (name->size() != prefix.size() + 1 || !name->starts_with(prefix)) continue;
    if (subnetAssociationsOf(table).empty()) return id;
  }
  return std::nullopt;
}

}  // namespace

// --- Records --------------------------------------------------------------------

Json CloneAssociation::toJson() const {
  Json r = Json::object();
  r["assocId"] = assocId;
  r["subnetId"] = subnetId;
  r["explicit"] = explicit_;
  return r;
}

CloneAssociation CloneAssociation::fromJson(const Json& record) {
  return {textMember(record, "assocId"), textMember(record, "subnetId"), boolMember(record, "explicit")};
}

Json RtbChange::toJson() const {
  Json r = Json::object();
  r["rtbId"] = rtbId;
  r["cloneRtbId"] = cloneRtbId;
  r["associations"] = Json::array();
  for (const auto& a : associations) r["associations"].push_back(a.toJson());
  return r;
}

RtbChange RtbChange::fromJson(const Json& record) {
  RtbChange change{textMember(record, "rtbId"), textMember(record, "cloneRtbId"), {}};
  for (const Json& a : core::listMember(record, "associations")) change.associations.push_back(CloneAssociation::fromJson(a));
  return change;
}

Json rtbChangesJson(const std::vector<RtbChange>& changes) {
  Json list = Json::array();
  for (const auto& c : changes) list.push_back(c.toJson());
  return list;
}

std::vector<RtbChange> rtbChangesOf(const Json& records) {
  if (!records.is_array()) throw TypeError("'rtbChanges' is not a list");
  std::vector<RtbChange> changes;
  for (const Json& r : records) changes.push_back(RtbChange::fromJson(r));
  return changes;
}

// --- Memento --------------------------------------------------------------------

std::unique_ptr<RouteTableAzCloneMemento> RouteTableAzCloneMemento::fromDict(const Json& attributes) {
  core::MementoArgs args(kClassName, attributes);
  Json changes = args.take("rtbChanges");
  const Json completed = args.take("completed");
  args.finish();
  rtbChangesOf(changes);  // refuses a record the undo could not read
  if (!completed.is_boolean()) throw TypeError(std::string(kClassName) + ": 'completed' is not a boolean");
  return std::make_unique<RouteTableAzCloneMemento>(std::move(changes), completed.get<bool>());
}

Json RouteTableAzCloneMemento::toDict() const {
  Json d = Json::object();
  d["rtbChanges"] = rtbChanges;
  d["completed"] = completed;
  return d;
}

Json RouteTableAzCloneMemento::restore() {
  if (!core::Globals::aws_client_manager) throw Error("RouteTableAzCloneMemento: no AWS client manager is set");
  auto ec2 = core::Globals::aws_client_manager->getEc2Client();
  RouteTableAzCloneCmd cmd(*ec2);
  cmd.restore(rtbChangesOf(rtbChanges));
  return nullptr;
}

// --- Command --------------------------------------------------------------------

std::optional<std::size_t> RouteTableAzCloneCmd::takeUpRecordedClone(const std::string& rtbId,
                                                                     const std::string& cloneName,
                                                                     std::size_t earlier,
                                                                     std::set<std::size_t>& takenUp,
                                                                     std::vector<std::string>& present) {
  for (std::size_t i = 0; i < earlier; ++i) {
    const RtbChange& change = rtbChanges[i];
    // A table that already holds some of the group's subnets is the group's
    // table all the same: the subnets still on the source join it.
    if (change.rtbId != rtbId || change.cloneRtbId.empty() || takenUp.count(i)) continue;
    Json table;
    try {
      Json request = Json::object();
      request["RouteTableIds"] = Json::array({change.cloneRtbId});
      table = core::firstOf(core::listMember(ec2_client.describeRouteTables(request), "RouteTables"));
    } catch (const std::exception&) {
      continue;  // gone: the undo finds that out for itself
    }
    bool named = false;
    if (const Json* tags = core::findMember(table, "Tags"))
      for (const Json& tag : *tags)
        named = named || (core::textOr(tag, "Key", "") == "Name" && core::textOr(tag, "Value", "") == cloneName);
    if (!named) continue;
    present.clear();
    if (const Json* routes = core::findMember(table, "Routes"))
      for (const Json& r : *routes)
        for (const char* key : {"DestinationPrefixListId", "DestinationIpv6CidrBlock", "DestinationCidrBlock"})
          if (r.contains(key) && r[key].is_string()) {
            present.push_back(r[key].get<std::string>());
            break;
          }
    takenUp.insert(i);
    return i;
  }
  return std::nullopt;
}

bool RouteTableAzCloneCmd::settleRecord() {
  bool changed = false;
  std::set<std::string> recorded;
  for (const auto& change : rtbChanges)
    if (!change.cloneRtbId.empty()) recorded.insert(change.cloneRtbId);
  for (std::size_t i = 0; i < rtbChanges.size();) {
    RtbChange& change = rtbChanges[i];
    if (change.cloneRtbId.empty()) {
      changed = true;
      const auto copy = unrecordedAzCopy(ec2_client, change.rtbId, recorded);
      if (!copy) {
        rtbChanges.erase(rtbChanges.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      change.cloneRtbId = *copy;
      recorded.insert(*copy);
    }
    auto& associations = change.associations;
    const bool unanswered = std::any_of(associations.begin(), associations.end(),
                                        [](const CloneAssociation& a) { return a.assocId.empty(); });
    if (unanswered) {
      changed = true;
      const auto live = liveRouteTable(ec2_client, change.cloneRtbId);
      const auto onClone = live ? subnetAssociationsOf(*live) : std::map<std::string, std::string>{};
      for (auto a = associations.begin(); a != associations.end();) {
        if (!a->assocId.empty()) {
          ++a;
        } else if (const auto found = onClone.find(a->subnetId); found != onClone.end()) {
          a->assocId = found->second;
          ++a;
        } else {
          a = associations.erase(a);  // the move never happened: the subnet is still on the source
        }
      }
    }
    ++i;
  }
  return changed;
}

bool RouteTableAzCloneCmd::clone(const std::string& vpcId, CloneRecordStore& store) {
  auto& logger = cloneLog();
  bool completed = true;
  auto record = [&](bool done) { return RouteTableAzCloneMemento(rtbChangesJson(rtbChanges), done); };
  auto save = [&] { store.replace_last(record(false)); };

  if (auto earlier = store.read()) {
    if (earlier->completed) return true;
    // An unfinished record is taken up where it stands: it keeps every
    // change made so far until this run rewrites it.
    rtbChanges = rtbChangesOf(earlier->rtbChanges);
    if (settleRecord()) save();
  } else {
    // Stored before the first change, so that a stop at any later point
    // leaves a record of what was changed.
    store.append(record(false));
  }

  const std::size_t earlier = rtbChanges.size();
  std::set<std::size_t> takenUp;
  Common::logOperation("RouteTableAzCloneCmd");
  RouteTables rtbs(vpcId);
  DiscoveryLib::discoverRouteTables(ec2_client, vpcId, rtbs, {});
  RouteTableAzManager::createRtbAzGroup(rtbs);
  auto& groups = RouteTableAzManager::getRtbAzGroup();

  for (const auto& [rtbId, rtb] : rtbs.rTables) {
    for (std::size_t index = 0; index < rtb->rtb_clones.size(); ++index) {
      const std::string& rtb_az = rtb->rtb_clones[index];
      const std::string az = rtb_az.substr(0, rtb_az.find(':'));
      const std::string rtbName = rtb->getName().value_or("");
      if (index == 0) {
        logger.info("- Reuse " + rtbId + " (" + rtbName + ") in " + az);
        continue;
      }
      const auto group = groups.find(rtb_az);
      const auto& cloneRtb = group->getRouteTable();
      logger.info("- Clone " + rtbId + " (" + rtbName + ") into " + az + " (" + cloneRtb->getName().value_or("") +
                  ")");
      try {
        std::optional<std::string> cloneRtbId;
        std::size_t changeIndex = 0;
        std::vector<std::string> present;
        if (const auto earlierChange = takeUpRecordedClone(rtb->id, cloneRtb->getName().value_or(""), earlier,
                                                           takenUp, present)) {
          changeIndex = *earlierChange;
          cloneRtbId = rtbChanges[changeIndex].cloneRtbId;
          logger.info("  resumed " + *cloneRtbId);
        } else if (!ec2_client.sendsChanges()) {
          // Nothing is sent: the routes are walked for their unsupported-route
          // lines only.
          copy_routes(ec2_client, std::nullopt, *cloneRtb);
          continue;
        } else {
          // In the record before the request: a stop before the answer
          // leaves the table findable (settleRecord, restore).
          rtbChanges.push_back(RtbChange{rtb->id, "", {}});
          changeIndex = rtbChanges.size() - 1;
          save();
          cloneRtbId = create_route_table(ec2_client, vpcId, *cloneRtb);
          if (!cloneRtbId) {
            rtbChanges.pop_back();
            save();
            completed = false;
            continue;
          }
          rtbChanges[changeIndex].cloneRtbId = *cloneRtbId;
          save();
        }
        // A subnet on a table that lacks some of the source's routes would
        // lose them: the group's subnets stay until a re-run has copied all.
        if (!copy_routes(ec2_client, cloneRtbId, *cloneRtb, present)) {
          completed = false;
          continue;
        }
        for (const std::string& subnetId : group->getSubnetIds()) {
          const auto assocId = cloneRtb->getAssociation(subnetId);
          logger.info("  re-associate " + subnetId + " to " + *cloneRtbId);
          // Nothing is sent, so nothing goes in the record either.
          if (!ec2_client.sendsChanges()) continue;
          auto& associations = rtbChanges[changeIndex].associations;
          // In the record before the request, as the table is.
          associations.push_back(CloneAssociation{"", subnetId, assocId.has_value()});
          save();
          const auto newAssocId = associate_route_table(ec2_client, *cloneRtbId, assocId, subnetId);
          if (!newAssocId) {
            associations.pop_back();
            save();
            completed = false;
            continue;
          }
          associations.back().assocId = *newAssocId;
          save();
        }
      } catch (const std::exception&) {
        completed = false;
      }
    }
  }
  store.replace_last(record(completed));
  return completed;
}

void RouteTableAzCloneCmd::restore(const std::vector<RtbChange>& changes) {
  auto& logger = cloneLog();
  Common::logOperation("RouteTableAzCloneCmd");
  std::set<std::string> recorded;
  for (const auto& change : changes)
    if (!change.cloneRtbId.empty()) recorded.insert(change.cloneRtbId);
  int refused = 0;
  for (const auto& change : changes) {
    std::string cloneRtbId = change.cloneRtbId;
    if (cloneRtbId.empty()) {
      const auto copy = unrecordedAzCopy(ec2_client, change.rtbId, recorded);
      if (!copy) continue;  // the creation never happened
      cloneRtbId = *copy;
      recorded.insert(cloneRtbId);
    }
    // What EC2 holds now decides: a subnet whose move was never answered is
    // on the clone all the same, and one put back by an earlier attempt is
    // not any more.
    const auto live = liveRouteTable(ec2_client, cloneRtbId);
    auto onClone = live ? subnetAssociationsOf(*live) : std::map<std::string, std::string>{};
    auto putBack = [&](const std::string& subnetId, const std::string& assocId, bool explicit_) {
      if (explicit_) {
        logger.info("  re-associate " + subnetId + " to " + change.rtbId);
        if (!associate_route_table(ec2_client, change.rtbId, assocId, subnetId) && ec2_client.sendsChanges())
          ++refused;
      } else {
        logger.info("  re-associate " + subnetId + " implicitly to main " + change.rtbId);
        if (!disassociate_route_table(ec2_client, assocId)) ++refused;
      }
    };
    for (const auto& a : change.associations) {
      const auto found = onClone.find(a.subnetId);
      if (found == onClone.end()) continue;
      putBack(a.subnetId, found->second, a.explicit_);
      onClone.erase(found);
    }
    if (!onClone.empty()) {
      // Subnets the record lacks: only the main table serves subnets
      // without an association of their own.
      const auto source = liveRouteTable(ec2_client, change.rtbId);
      const bool sourceIsMain = source && holdsMainAssociation(*source);
      for (const auto& [subnetId, assocId] : onClone) putBack(subnetId, assocId, !sourceIsMain);
    }
    try {
      logger.info("  delete clone " + cloneRtbId);
      if (!ec2_client.sendsChanges()) continue;
      if (!live) {
        logger.warning("  **Alert** " + cloneRtbId + " does not exist (any more)");
        continue;
      }
      Json request = Json::object();
      request["RouteTableId"] = cloneRtbId;
      ec2_client.deleteRouteTable(request);
    } catch (const std::exception& e) {
      logger.warning(std::string("  **Alert** ") + e.what());
      ++refused;
    }
  }
  if (refused > 0)
    throw Error("the AZ clone is not fully undone (" + std::to_string(refused) +
                " request(s) refused); its record stays for another revert");
}

}  // namespace corvane::lib::kettlewyn_az_affinity
