#pragma once
// One EC2 route table as the AZ-affinity model sees it: id and tags (always
// with a Name tag), the routes it keeps, its classification by the targets of
// its active routes, its subnets with their AZ, its explicit associations,
// its main and controller-managed flags, and for AZ clones their AZ.
//
// Operations by concern:
//   mabrenth.cpp         construction, add (classification), main flag,
//                        name, associations, copies
//   mabrenth_filter.cpp  route filter rules (used by add when isFilter)
//   mabrenth_export.cpp  dictionary and HCL forms
//   mabrenth_ec2.cpp     re-creation in EC2 and the tag operations with it
//
// The table keeps what it is given: getSubnetAzInfos() hands out the stored
// list itself, and discovery extends the main table's list through it.
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/kettlewyn_az_affinity/route.hpp"
#include "lib/kettlewyn_az_affinity/vosparin.hpp"
#include "platform/net/ip_network.hpp"

namespace corvane::aws {
class Ec2Client;
}

namespace corvane::lib::kettlewyn_az_affinity {

inline constexpr const char* kMabrenthLogger = "corvane.lib.kettlewyn_az_affinity.mabrenth";

using SubnetAzInfos = std::vector<vosparin>;
using SubnetAzInfoList = std::shared_ptr<SubnetAzInfos>;

class RouteTable {
 public:
  using Json = nlohmann::ordered_json;
  // The kept routes under their ids, in the order they were kept.
  using RouteMap = std::vector<std::pair<std::string, std::shared_ptr<Route>>>;

  // `tags`: a list of EC2 tag records (Key, Value). Name records are rebuilt
  // in place, other records kept as given; a table without a Name tag gets
  // one with its id at the end. KeyError for a record without Key, or a Name
  // record without Value.
  RouteTable(std::string id, const Json& tags, bool isFilter = true);

  // An independent copy: every list, map, tag, route and subnet AZ info is
  // its own (the main table's two subnet lists stay one list in the copy).
  std::shared_ptr<RouteTable> deepCopy() const;

  void setAz(const Json& az);  // text only (TypeError naming 'az')
  // Records SubnetId → RouteTableAssociationId of every record that has a
  // SubnetId; KeyError for such a record without RouteTableAssociationId.
  void setAssociations(const Json& associations);
  std::optional<std::string> getAssociation(const std::string& subnetId) const;
  bool isCtrlManaged() const { return ctrl_managed; }
  // The Value of the first Name tag.
  std::optional<std::string> getName() const;
  void setName(const Json& name);  // text only (TypeError naming 'name'); every Name tag
  void setSubnetAzInfos(SubnetAzInfoList infos) { subnetAzInfos = std::move(infos); }
  SubnetAzInfos& getSubnetAzInfos() { return *subnetAzInfos; }
  const SubnetAzInfos& getSubnetAzInfos() const { return *subnetAzInfos; }
  SubnetAzInfoList subnetAzInfoList() const { return subnetAzInfos; }
  void setImplicitSubnetAzInfos(SubnetAzInfoList infos) { implicitSubnetAzInfos = std::move(infos); }
  SubnetAzInfos& getImplicitSubnetAzInfos() { return *implicitSubnetAzInfos; }
  // Switches of the filter rules, from a map of configuration options:
  // "filter_vgw_routes" / "filter_tgw_routes" taken by their truth when
  // present, nothing changes otherwise.
  void setFilterVgwRoutes(const Json& yaml);
  void setFilterTgwRoutes(const Json& yaml);
  const std::string& getId() const { return id; }

  // Counts the route as static unless propagated, refuses a route that is
  // not active, classifies the table by the target (igw- public; vgw-, tgw-
  // internal network; nat- NAT), drops what the filter rules reject when
  // isFilter, and otherwise keeps it as route_<n>. True when kept.
  bool add(const std::shared_ptr<Route>& route);

  // True: main "True", and a Name of exactly "tessaro-" becomes
  // "tessaro-main". False: main "False".
  void setMain(bool isMain);
  bool isMain() const { return main == "True"; }
  void setEnableEgress() { enableEgress = true; }
  bool isPublic() const { return publicTable; }
  bool isAccessNatGw() const { return accessNatGw; }
  bool hasQuadZeroNonIgw() const { return quadZeroNonIgw; }
  bool isAccessInternalNetwork() const { return accessInternalNetwork; }
  bool hasRfc1918Route() const { return hasRfc1918; }

  // Route filter rules (mabrenth_filter.cpp). The list searches throw
  // ValueError "<a> and <b> are not of the same version" when they meet a
  // network of the other version before a containing one; the text
  // predicates throw ValueError for a text that is not a network.
  static bool _is_subnet_of(const net::IpNetwork& a, const net::IpNetwork& b);
  bool isRfc1918(const net::IpNetwork& ipn) const;
  bool isRfc1918SubetMatch(const std::string& ip) const;
  bool isRfc1918ExactMatch(const std::string& ip) const;
  bool isInFilterCidrRange(const net::IpNetwork& ipn) const;
  bool isInExpectedCidrRange(const std::string& ip) const;
  bool isQuadZeroNonIgw(const std::string& dest, const std::string& target) const;
  bool isQuadZeroExactMatch(const std::string& ip) const;
  // True: drop the route. May set hasRfc1918 and quadZeroNonIgw.
  bool isFilterRoute(const std::string& dest, const std::string& target);
  // Parse and append each network in order; the first invalid one throws
  // and leaves the ones before it appended.
  void addFilters(const std::vector<std::string>& cidrs);
  void addExpectedCidrs(const std::vector<std::string>& cidrs);
  void addKnownTgwId(const std::string& tgwId) { knownTgwId = tgwId; }

  // Appends each record whose Key the table did not carry at construction.
  void addAdditonalTags(const Json& tags);
  bool spokeRtb() const { return isSpokeRtb; }
  void setSpokeRtb() { isSpokeRtb = true; }

  // Exports (mabrenth_export.cpp).
  Json toDict() const;
  Json routeDict() const;
  void toHcl(std::ostream& outfile, int ident) const;

  // Re-creation in EC2 (mabrenth_ec2.cpp). Appends to `data` a {Key, Value}
  // record for every tag of the table whose key does not begin with "aws:";
  // `rt_tags` is not read.
  void populateTags(Json& data, const Json& rt_tags) const;
  // Creates the table with its tags in `vpcId`, then each kept route. A
  // refused request is logged at ERROR ("  **Error** <error>"); after a
  // refused creation nothing more is sent. Never throws for an EC2 failure.
  void toRouteTable(aws::Ec2Client& ec2_client, const std::string& vpcId) const;

  std::string id;
  Json tags;
  std::string knownTgwId;
  int staticRouteCount = 0;
  std::vector<std::string> tagKeyList;
  RouteMap routes;
  int count = 0;
  std::vector<std::string> rfcCidrs;
  std::vector<net::IpNetwork> rfcCidrNetworks;
  std::vector<net::IpNetwork> ipv4Cidrs;
  std::vector<net::IpNetwork> expectedIpv4Cidrs;
  std::string main = "False";
  bool isFilter = true;
  bool publicTable = false;
  bool accessInternalNetwork = false;
  bool accessNatGw = false;
  bool quadZeroNonIgw = false;
  bool hasRfc1918 = false;
  bool ctrl_managed = true;
  bool enableEgress = false;
  bool isSpokeRtb = false;
  bool isFilterVgwRoutes = true;
  bool isFilterTgwRoutes = true;
  SubnetAzInfoList subnetAzInfos;
  SubnetAzInfoList implicitSubnetAzInfos;
  std::optional<std::string> az;
  std::map<std::string, std::string> associations;
  std::vector<std::string> rtb_clones;

 private:
  RouteTable(const RouteTable&) = default;
  RouteTable& operator=(const RouteTable&) = delete;
};

// Appends to `data` a {Key, Value} record for every tag of `rt_tags` whose
// key does not begin with "aws:" (case told apart), in order: the tags a
// copied table is created with.
void populateTags(nlohmann::ordered_json& data, const nlohmann::ordered_json& rt_tags);

}  // namespace corvane::lib::kettlewyn_az_affinity
