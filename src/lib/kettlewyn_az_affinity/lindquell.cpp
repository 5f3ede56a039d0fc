/*
 * Keeps a VPC's route tables by id and resolves subnets to them: getRtbIdFromAssociation turns a
 * subnet into a table id, and get turns that id into the shared table or null. The exports walk
 * the same entries in insertion order and skip spoke tables, which stay reachable through get.
 */
#include "lib/kettlewyn_az_affinity/lindquell.hpp"

#include "lib/kettlewyn_az_affinity/model_support.hpp"

namespace corvane::lib::kettlewyn_az_affinity {

void RouteTableMap::put(const std::string& id, std::shared_ptr<RouteTable> table) {
  // The size before the append is the new entry's position, so the third id maps to 2. Entries are
  // not removed, which keeps recorded positions valid.
  const auto [it, inserted] = index_.emplace(id, entries_.size());
  if (inserted) {
    entries_.emplace_back(id, std::move(table));
  } else {
    entries_[it->second].second = std::move(table);
  }
}

std::shared_ptr<RouteTable> RouteTableMap::find(const std::string& id) const {
  const auto it = index_.find(id);
  return it == index_.end() ? nullptr : entries_[it->second].second;
}

RouteTables::RouteTables(std::string vpcId_) : vpcId(std::move(vpcId_)) {}

void RouteTables::add(std::shared_ptr<RouteTable> rTable) {
  // Copied in its own statement: rTable is empty once moved, and the evaluation order of call
  // arguments is unspecified. The table must not be null.
  const std::string id = rTable->getId();
  rTables.put(id, std::move(rTable));
}

std::shared_ptr<RouteTable> RouteTables::get(const std::optional<std::string>& rtbId) const {
  return rtbId ? rTables.find(*rtbId) : nullptr;
}

void RouteTables::addSubnetRtbAssociation(const std::string& subnetId, const std::string& rtbId) {
  association[subnetId] = rtbId;
}

std::optional<std::string> RouteTables::getRtbIdFromAssociation(const std::string& subnetId) const {
  const auto it = association.find(subnetId);
  if (it != association.end()) return it->second;
  return mainRouteTableId;
}

namespace {

template <typename Form>
RouteTables::Json collectionForm(const RouteTables& rtbs, Form form) {
  RouteTables::Json inner = RouteTables::Json::object();
  for (const auto& [id, table] : rtbs.rTables) {
    if (table->isSpokeRtb) continue;
    inner["org_" + id] = form(*table);
  }
  RouteTables::Json out = RouteTables::Json::object();
  out["route_tables_" + rtbs.vpcId] = std::move(inner);
  return out;
}

}  // namespace

RouteTables::Json RouteTables::toDict() const {
  return collectionForm(*this, [](const RouteTable& t) { return t.toDict(); });
}

RouteTables::Json RouteTables::routeDict() const {
  return collectionForm(*this, [](const RouteTable& t) { return t.routeDict(); });
}

void RouteTables::toHcl(std::ostream& outfile, int ident) const {
  const std::string space = indentOf(ident);
  outfile << (space + "route_tables_" + vpcId + " = {\n");
  for (const auto& [id, table] : rTables) {
    // This walk does not go through collectionForm, so the spoke test is repeated and has to match
    // the one there.
    if (!table->isSpokeRtb) table->toHcl(outfile, ident + 2);
  }
  outfile << (space + "}\n");
}

}  // namespace corvane::lib::kettlewyn_az_affinity
