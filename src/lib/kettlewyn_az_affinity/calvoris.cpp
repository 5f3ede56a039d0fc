// The AZ clone command, its change records and its memento.
#include "lib/kettlewyn_az_affinity/calvoris.hpp"

#include <exception>
#include <set>

#include "core/Globals.hpp"
#include "core/aws_clients.hpp"
#include "core/record_access.hpp"
#include "lib/haverlock.hpp"
#include "lib/kettlewyn_az_affinity/lindquell.hpp"
#include "lib/kettlewyn_az_affinity/model_support.hpp"
#include "lib/kettlewyn_az_affinity/sindraval.hpp"
#include "lib/kettlewyn_az_affinity/tamborel.hpp"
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
    if (change.rtbId != rtbId || !change.associations.empty() || takenUp.count(i)) continue;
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
        named = named || (tag.value("Key", "") == "Name" && tag.value("Value", "") == cloneName);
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

void RouteTableAzCloneCmd::clone(const std::string& vpcId, CloneRecordStore& store) {
  auto& logger = cloneLog();
  bool completed = true;
  auto record = [&](bool done) { return RouteTableAzCloneMemento(rtbChangesJson(rtbChanges), done); };

  if (auto earlier = store.read()) {
    if (earlier->completed) return;
    // An unfinished record is taken up where it stands: it keeps every
    // change made so far until this run rewrites it.
    rtbChanges = rtbChangesOf(earlier->rtbChanges);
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
        } else {
          cloneRtbId = create_route_table(ec2_client, vpcId, *cloneRtb);
          if (core::Globals::dry_run) copy_routes(ec2_client, cloneRtbId, *cloneRtb);
          if (!cloneRtbId) continue;
          rtbChanges.push_back(RtbChange{rtb->id, *cloneRtbId, {}});
          changeIndex = rtbChanges.size() - 1;
          store.replace_last(record(false));
        }
        copy_routes(ec2_client, cloneRtbId, *cloneRtb, present);
        for (const std::string& subnetId : group->getSubnetIds()) {
          const auto assocId = cloneRtb->getAssociation(subnetId);
          logger.info("  re-associate " + subnetId + " to " + *cloneRtbId);
          const auto newAssocId = associate_route_table(ec2_client, *cloneRtbId, assocId, subnetId);
          if (!newAssocId) continue;
          rtbChanges[changeIndex].associations.push_back(
              CloneAssociation{*newAssocId, subnetId, assocId.has_value()});
          store.replace_last(record(false));
        }
      } catch (const std::exception&) {
        completed = false;
      }
    }
  }
  store.replace_last(record(completed));
}

void RouteTableAzCloneCmd::restore(const std::vector<RtbChange>& changes) {
  auto& logger = cloneLog();
  Common::logOperation("RouteTableAzCloneCmd");
  for (const auto& change : changes) {
    for (const auto& a : change.associations) {
      if (a.explicit_) {
        logger.info("  re-associate " + a.subnetId + " to " + change.rtbId);
        associate_route_table(ec2_client, change.rtbId, a.assocId, a.subnetId);
      } else {
        logger.info("  re-associate " + a.subnetId + " implicitly to main " + change.rtbId);
        disassociate_route_table(ec2_client, a.assocId);
      }
    }
    try {
      logger.info("  delete clone " + change.cloneRtbId);
      if (core::Globals::dry_run) continue;
      Json request = Json::object();
      request["RouteTableId"] = change.cloneRtbId;
      ec2_client.deleteRouteTable(request);
    } catch (const std::exception& e) {
      logger.warning(std::string("  **Alert** ") + e.what());
    }
  }
}

}  // namespace corvane::lib::kettlewyn_az_affinity
