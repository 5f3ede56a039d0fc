#pragma once
// AZ groups: every route table that reaches a NAT gateway, split by the AZs
// of its subnets. A group (`tamborel`) holds the subnets of one AZ that use
// one table, and that table's AZ clone: a deep copy named
// "tessaro-<Name>-<last character of the AZ, upper case>", not main, with its
// AZ set. All groups of the process sit in one registry keyed "<az>:<rtbId>",
// in creation order; each table lists its own group keys in `rtb_clones`.
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/kettlewyn_az_affinity/lindquell.hpp"
#include "lib/kettlewyn_az_affinity/mabrenth.hpp"
#include "lib/kettlewyn_az_affinity/vosparin.hpp"

namespace corvane::lib::kettlewyn_az_affinity {

inline constexpr const char* kTamborelLogger = "corvane.lib.kettlewyn_az_affinity.tamborel";

// Longest AZ clone name, in characters.
inline constexpr std::size_t kMaxCloneNameLength = 256;

class tamborel {
 public:
  explicit tamborel(std::string key) : rtb_az_key(std::move(key)) {}

  // Text only (TypeError naming 'subnetId'); a repeated id is appended again.
  void addSubnet(const nlohmann::ordered_json& subnetId);
  std::vector<std::string>& getSubnetIds() { return subnetIds; }
  void addRouteTable(std::shared_ptr<RouteTable> rtb_) { rtb = std::move(rtb_); }
  const std::shared_ptr<RouteTable>& getRouteTable() const { return rtb; }

  std::string rtb_az_key;
  std::vector<std::string> subnetIds;
  std::shared_ptr<RouteTable> rtb;
};

// The process-wide registry of AZ groups, in creation order.
class RtbAzGroupMap {
 public:
  using Entry = std::pair<std::string, std::shared_ptr<tamborel>>;
  // Stores under `key`, replacing a group of that key in its place.
  void put(const std::string& key, std::shared_ptr<tamborel> group);
  std::shared_ptr<tamborel> find(const std::string& key) const;
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear();
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

class RouteTableAzManager {
 public:
  RouteTableAzManager() = delete;

  // The registry itself; emptied only by a reset of process state.
  static RtbAzGroupMap& getRtbAzGroup();

  // Adds one subnet of `rtb` to its AZ group, making the group and its AZ
  // clone when the key is new (the key is then appended to rtb_clones).
  // Without `info`, registers an unchanged copy under the bare table id.
  // A clone name over 256 characters: logs "**Error** route table name
  // <name> exceeds 256 character" at ERROR and throws ProcessExit{1}.
  static void addRtbAzGroup(const vosparin* info, const std::shared_ptr<RouteTable>& rtb);

  // The HCL block "route_tables_<vpcId>" holding the AZ clone of every
  // group in creation order (spoke tables left out), at ident + 2.
  static void toHcl(const std::string& vpcId, std::ostream& outfile, int ident = 0);

  // One AZ group per AZ and NAT-reaching table of `rtbs`, walking tables in
  // collection order and subnets in list order.
  static void createRtbAzGroup(RouteTables& rtbs);
};

}  // namespace corvane::lib::kettlewyn_az_affinity
