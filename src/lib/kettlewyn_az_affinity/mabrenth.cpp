/*
 * Builds a route table from its EC2 tags, decides which offered routes it keeps, and tracks its
 * name, main flag and subnet associations. add() sets the classification flags as routes arrive,
 * so they reflect the routes offered so far, and filter settings have to be in place before the
 * routes they should govern. Kept routes stay shared with the caller that supplied them;
 * deepCopy() cuts that sharing.
 */
#include "lib/kettlewyn_az_affinity/mabrenth.hpp"

#include "core/record_access.hpp"
#include "lib/kettlewyn_az_affinity/model_support.hpp"

namespace corvane::lib::kettlewyn_az_affinity {
namespace {

const std::vector<std::string>& rfc1918Texts() {
  static const std::vector<std::string> texts = {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"};
  return texts;
}

const std::vector<net::IpNetwork>& rfc1918Networks() {
  // Parsed once, on first use; the constructor then gives each table its own copy.
  static const std::vector<net::IpNetwork> networks = [] {
    std::vector<net::IpNetwork> n;
    for (const auto& t : rfc1918Texts()) n.push_back(net::IpNetwork::parse(t));
    return n;
  }();
  return networks;
}

Json nameTag(const Json& value) {
  Json tag = Json::object();
  tag["Key"] = "Name";
  tag["Value"] = value;
  return tag;
}

}  // namespace

RouteTable::RouteTable(std::string id_, const Json& tags_, bool isFilter_) : id(std::move(id_)) {
  tags = Json::array();
  bool named = false;
  for (const Json& tag : tags_) {
    const std::string key = textMember(tag, "Key");
    if (key == "Name") {
      tags.push_back(nameTag(core::member(tag, "Value")));
      named = true;
    } else {
      tags.push_back(tag);
    }
    tagKeyList.push_back(key);
  }
  if (!named) {
    tags.push_back(nameTag(id));
    tagKeyList.push_back("Name");
  }
  rfcCidrs = rfc1918Texts();
  rfcCidrNetworks = rfc1918Networks();
  isFilter = isFilter_;
  subnetAzInfos = std::make_shared<SubnetAzInfos>();
  implicitSubnetAzInfos = std::make_shared<SubnetAzInfos>();
}

std::shared_ptr<RouteTable> RouteTable::deepCopy() const {
  // The copy constructor is private, which rules out make_shared. It copies only the pointers to
  // routes and subnet lists, so each is replaced below by an object of the copy's own.
  std::shared_ptr<RouteTable> copy(new RouteTable(*this));
  for (auto& [key, route] : copy->routes) route = std::make_shared<Route>(*route);
  copy->subnetAzInfos = std::make_shared<SubnetAzInfos>(*subnetAzInfos);
  // If both pointers name one list, the copy keeps that link, so a subnet added through one is
  // still seen through the other.
  copy->implicitSubnetAzInfos = implicitSubnetAzInfos == subnetAzInfos
                                    ? copy->subnetAzInfos
                                    : std::make_shared<SubnetAzInfos>(*implicitSubnetAzInfos);
  return copy;
}

void RouteTable::setAz(const Json& az_) { az = requireTextArgument(az_, "az"); }

void RouteTable::setAssociations(const Json& records) {
  for (const Json& record : records) {
    // EC2 gives the main association no SubnetId, so there is no subnet to key it by.
    if (!record.contains("SubnetId")) continue;
    const std::string subnet = textMember(record, "SubnetId");
    associations[subnet] = textMember(record, "RouteTableAssociationId");
  }
}

std::optional<std::string> RouteTable::getAssociation(const std::string& subnetId) const {
  const auto it = associations.find(subnetId);
  if (it == associations.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> RouteTable::getName() const {
  for (const Json& tag : tags) {
    if (core::optionalText(tag, "Key") == "Name") return textMember(tag, "Value");
  }
  return std::nullopt;
}

void RouteTable::setName(const Json& name) {
  const std::string text = requireTextArgument(name, "name");
  for (Json& tag : tags) {
    if (core::optionalText(tag, "Key") == "Name") tag["Value"] = text;
  }
}

bool RouteTable::add(const std::shared_ptr<Route>& route) {
  // Counted before the state check, so an inactive static route still raises staticRouteCount.
  if (route->origin != "EnableVgwRoutePropagation") ++staticRouteCount;
  if (route->getState() != "active") return false;
  const std::string& target = route->target;
  if (target.starts_with("igw-")) {
    publicTable = true;
  } else if (target.starts_with("vgw-") || target.starts_with("tgw-")) {
    accessInternalNetwork = true;
  } else if (target.starts_with("nat-")) {
    accessNatGw = true;
  }
  // Filtering comes after classification, so a dropped nat- route still marks the table as
  // reaching a NAT gateway. If a table's first route is static and dropped here, staticRouteCount
  // is 1 but count stays 0, and the next kept route becomes route_1.
  if (isFilter && isFilterRoute(route->dest, route->target)) return false;
  ++count;
  route->id = "route_" + std::to_string(count);
  routes.emplace_back(*route->id, route);
  return true;
}

// Clearing the flag leaves a Name changed by an earlier call as it is.
void RouteTable::setMain(bool isMain_) {
  if (!isMain_) {
    main = "False";
    return;
  }
  main = "True";
  for (Json& tag : tags) {
    if (core::optionalText(tag, "Key") == "Name" && core::optionalText(tag, "Value") == "tessaro-") {
      tag = nameTag("tessaro-main");
    }
  }
}

void RouteTable::setFilterVgwRoutes(const Json& yaml) {
  // The contains test has to come first, because operator[] on a const JSON object requires the
  // key to exist.
  if (yaml.is_object() && yaml.contains("filter_vgw_routes")) isFilterVgwRoutes = truthOf(yaml["filter_vgw_routes"]);
}

void RouteTable::setFilterTgwRoutes(const Json& yaml) {
  if (yaml.is_object() && yaml.contains("filter_tgw_routes")) isFilterTgwRoutes = truthOf(yaml["filter_tgw_routes"]);
}

}  // namespace corvane::lib::kettlewyn_az_affinity
