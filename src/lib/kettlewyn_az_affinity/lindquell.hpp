#pragma once
// The route tables of one VPC in the AZ-affinity model, keyed by id in the
// order they were added, with the VPC's explicit subnet associations and its
// main route table, so that any subnet resolves to its route table. Tables
// are held, never copied: a change made through get() or a walk is seen by
// every later reader.
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/kettlewyn_az_affinity/mabrenth.hpp"

namespace corvane::lib::kettlewyn_az_affinity {

// A map from route-table id to table that walks in insertion order; storing
// under a present id replaces the table and keeps its position.
class RouteTableMap {
 public:
  using Entry = std::pair<std::string, std::shared_ptr<RouteTable>>;
  void put(const std::string& id, std::shared_ptr<RouteTable> table);
  std::shared_ptr<RouteTable> find(const std::string& id) const;
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

class RouteTables {
 public:
  using Json = nlohmann::ordered_json;

  explicit RouteTables(std::string vpcId);

  void add(std::shared_ptr<RouteTable> rTable);
  // The stored table, or null for an id never added (or no id).
  std::shared_ptr<RouteTable> get(const std::optional<std::string>& rtbId) const;
  void addSubnetRtbAssociation(const std::string& subnetId, const std::string& rtbId);
  // The explicitly associated table, else the main table recorded so far.
  std::optional<std::string> getRtbIdFromAssociation(const std::string& subnetId) const;
  void setMainRouteTable(const std::string& rtbId) { mainRouteTableId = rtbId; }
  const std::optional<std::string>& getMainRouteTable() const { return mainRouteTableId; }
  void setTgwId(const std::string& id) { tgwId = id; }
  const std::optional<std::string>& getTgwId() const { return tgwId; }
  // No value gives a new empty list.
  void setTgwList(const Json& list) { tgwList = list.is_null() ? Json::array() : list; }
  const Json& getTgwList() const { return tgwList; }
  void setFilterCidrs(const Json& cidrs) { filterCidrs = cidrs; }
  const Json& getFilterCidrs() const { return filterCidrs; }
  void setExpectedCidrs(const Json& cidrs) { expectedCidrs = cidrs; }
  const Json& getExpectedCidrs() const { return expectedCidrs; }

  // Exports: {"route_tables_<vpc>": {"org_<id>": table form, ...}}, spoke
  // tables left out; the HCL block wraps each table's block at ident + 2.
  Json toDict() const;
  Json routeDict() const;
  void toHcl(std::ostream& outfile, int ident = 0) const;

  RouteTableMap rTables;
  std::string vpcId;
  std::unordered_map<std::string, std::string> association;
  std::optional<std::string> tgwId;
  Json filterCidrs = Json::array();
  Json expectedCidrs = Json::array();
  Json tgwList = Json::array();
  std::optional<std::string> mainRouteTableId;
};

}  // namespace corvane::lib::kettlewyn_az_affinity
