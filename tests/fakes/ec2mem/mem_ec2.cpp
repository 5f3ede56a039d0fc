/*
 * Plays EC2's query API from records held in memory. Each call() is logged, checked against the
 * queued faults and then answered by describe(), which picks records from the action's store by id
 * or by filter; the result is cut to a page if a page size is set and written out as XML by
 * writeMembers() and writeValue(). call() changes the log and the faults without a lock, so calls
 * on one object must not overlap.
 */
#include "fakes/ec2mem/mem_ec2.hpp"

#include <algorithm>
#include <map>

#include "platform/awssdk/aws_error.hpp"

namespace corvane::fakes {
namespace {

using Json = nlohmann::ordered_json;

// Element names of EC2's XML for the list members of the records served.
const std::map<std::string, std::string>& listElements() {
  // No single rule turns the plural into EC2's name ("Routes" gives "routeSet" but "Addresses"
  // gives "addressesSet"), so a new list member needs an entry here.
  static const std::map<std::string, std::string> names = {
      {"RouteTables", "routeTableSet"}, {"Routes", "routeSet"},       {"Associations", "associationSet"},
      {"Tags", "tagSet"},               {"Subnets", "subnetSet"},     {"VpcEndpoints", "vpcEndpointSet"},
      {"PropagatingVgws", "propagatingVgwSet"}, {"RouteTableIds", "routeTableIdSet"},
      {"SubnetIds", "subnetIdSet"},     {"NetworkInterfaceIds", "networkInterfaceIdSet"},
      {"NatGateways", "natGatewaySet"}, {"NatGatewayAddresses", "natGatewayAddressSet"},
      {"Addresses", "addressesSet"},
  };
  return names;
}

std::string xmlEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string elementName(const std::string& key) {
  const auto it = listElements().find(key);
  if (it != listElements().end()) return it->second;
  std::string n = key;
  // Keys outside the table only have their first letter lowered: "CidrBlock" becomes "cidrBlock".
  if (!n.empty()) n[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(n[0])));
  return n;
}

void writeValue(std::string& out, const Json& v);

void writeMembers(std::string& out, const Json& record) {
  for (const auto& [key, value] : record.items()) {
    const std::string name = elementName(key);
    out += "<" + name + ">";
    writeValue(out, value);
    out += "</" + name + ">";
  }
}

void writeValue(std::string& out, const Json& v) {
  if (v.is_object()) {
    writeMembers(out, v);
  } else if (v.is_array()) {
    // List entries have no name of their own, so each is wrapped in an item element: Tags holding
    // one record with Key "a" gives tagSet, item, key and then the text.
    for (const Json& item : v) {
      out += "<item>";
      writeValue(out, item);
      out += "</item>";
    }
  } else if (v.is_string()) {
    out += xmlEscaped(v.get<std::string>());
  } else if (v.is_boolean()) {
    out += v.get<bool>() ? "true" : "false";
  } else if (!v.is_null()) {
    out += v.dump();
  }
}

// Values of the numbered parameters "<prefix>.1", "<prefix>.2", ...
std::vector<std::string> numbered(const aws::QueryParams& params, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& [k, v] : params) {
    // For prefix "Filter.1.Value" this takes "Filter.1.Value.1" and leaves out names with a
    // further dot. Values keep the order of the parameters, not of their numbers.
    if (k.starts_with(prefix + ".") && k.find('.', prefix.size() + 1) == std::string::npos) out.push_back(v);
  }
  return out;
}

std::string param(const aws::QueryParams& params, const std::string& name) {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return "";
}

// The record field each filter served compares.
const std::map<std::string, std::string>& filterFields() {
  static const std::map<std::string, std::string> fields = {
      {"vpc-id", "VpcId"}, {"route-table-id", "RouteTableId"}, {"subnet-id", "SubnetId"}, {"state", "State"}};
  return fields;
}

// The filters as name → accepted values.
std::map<std::string, std::vector<std::string>> filtersOf(const aws::QueryParams& params) {
  std::map<std::string, std::vector<std::string>> out;
  for (int i = 1;; ++i) {
    const std::string base = "Filter." + std::to_string(i);
    const std::string name = param(params, base + ".Name");
    // Filters are numbered from 1 without gaps; the first missing number ends the search.
    // Filter.1.Name=vpc-id with Filter.1.Value.1=vpc-1 gives the name vpc-id with the one value
    // vpc-1.
    if (name.empty()) break;
    out[name] = numbered(params, base + ".Value");
  }
  return out;
}

}  // namespace

std::string MemEc2Call::summary() const {
  std::string s = action;
  for (std::size_t i = 0; i < params.size(); ++i) {
    s += (i == 0 ? " " : "&") + params[i].first + "=" + params[i].second;
  }
  return s;
}

void MemEc2::failNext(std::string action, std::string id) { faults_.emplace_back(std::move(action), std::move(id)); }

std::vector<std::string> MemEc2::summaries() const {
  std::vector<std::string> out;
  for (const auto& c : calls_) out.push_back(c.summary());
  return out;
}

void MemEc2::add(Store& store, const std::string& idField, Json record) {
  // The size before the push is the index the new record gets. Records are only appended, so the
  // index stays right. Adding an id again points lookups at the newer record while listings show
  // both.
  store.byId[record.value(idField, "")] = store.items.size();
  store.items.push_back(std::move(record));
}

Json MemEc2::describe(const std::string& action, const aws::QueryParams& params, const Store& store,
                      const std::string& idParam, const std::string& notFoundCode, const std::string& notFoundNoun) {
  const auto ids = numbered(params, idParam);
  const auto filters = filtersOf(params);
  Json selected = Json::array();
  // Ids win over filters, which are then not looked at. Records come back in the order asked for,
  // and one unknown id fails the whole call.
  if (!ids.empty()) {
    for (const auto& id : ids) {
      const auto it = store.byId.find(id);
      if (it == store.byId.end()) {
        throw aws::AwsError("ec2", action, 400, notFoundCode, "The " + notFoundNoun + " ID '" + id + "' does not exist",
                            "req-mem");
      }
      selected.push_back(store.items[it->second]);
    }
    return selected;
  }
  for (const Json& r : store.items) {
    bool match = true;
    for (const auto& [name, values] : filters) {
      const auto field = filterFields().find(name);
      if (field == filterFields().end())
        throw aws::AwsError("ec2", action, 400, "InvalidParameterValue", "The filter '" + name + "' is invalid",
                            "req-mem");
      // A record must pass every filter, and passes one by equalling any of its values. A record
      // without the field compares as an empty string.
      match = match && std::find(values.begin(), values.end(), r.value(field->second, "")) != values.end();
    }
    if (match) selected.push_back(r);
  }
  return selected;
}

aws::QueryReply MemEc2::call(const std::string& action, const aws::QueryParams& params, bool) {
  // Logged before the faults are checked, so a refused call shows in calls() too.
  calls_.push_back({action, params});
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // The id must equal a whole parameter value, be it an id or a filter value; a part of one does
    // not match.
    const bool holdsId = it->second.empty() || std::any_of(params.begin(), params.end(), [&](const auto& p) {
                           return p.second == it->second;
                         });
    if (it->first == action && holdsId) {
      faults_.erase(it);
      throw aws::AwsError("ec2", action, 500, "InternalError", "An internal error has occurred", "req-mem");
    }
  }
  Json items;
  std::string listKey, idParam;
  bool paged = true;
  if (action == "DescribeRouteTables") {
    idParam = "RouteTableId";
    items = describe(action, params, routeTables_, idParam, "InvalidRouteTableID.NotFound", "route table");
    listKey = "RouteTables";
  } else if (action == "DescribeSubnets") {
    idParam = "SubnetId";
    items = describe(action, params, subnets_, idParam, "InvalidSubnetID.NotFound", "subnet");
    listKey = "Subnets";
  } else if (action == "DescribeVpcEndpoints") {
    idParam = "VpcEndpointId";
    items = describe(action, params, endpoints_, idParam, "InvalidVpcEndpointId.NotFound", "VPC endpoint");
    listKey = "VpcEndpoints";
  } else if (action == "DescribeNatGateways") {
    idParam = "NatGatewayId";
    items = describe(action, params, natGateways_, idParam, "NatGatewayNotFound", "NAT gateway");
    listKey = "NatGateways";
  } else if (action == "DescribeAddresses") {
    idParam = "AllocationId";
    items = describe(action, params, addresses_, idParam, "InvalidAllocationID.NotFound", "allocation");
    listKey = "Addresses";
    paged = false;
  } else {
    throw aws::AwsError("ec2", action, 400, "InvalidAction", "The in-memory EC2 does not serve " + action, "req-mem");
  }
  // Paging of listings: NextToken is the offset of the next page.
  std::string nextToken;
  if (paged && pageSize_ > 0 && numbered(params, idParam).empty()) {
    const std::string given = param(params, "NextToken");
    // With a page size of 2 and 5 matches the tokens are "page-2" and "page-4"; substr(5) skips
    // "page-" and leaves the offset. The last page holds one item and has no token, which tells
    // the client to stop. The list is selected anew for each page, so the filters must be sent
    // again with the token.
    const std::size_t start = given.empty() ? 0 : std::stoul(given.substr(5));
    Json page = Json::array();
    for (std::size_t i = start; i < items.size() && i < start + pageSize_; ++i) page.push_back(items[i]);
    if (start + pageSize_ < items.size()) nextToken = "page-" + std::to_string(start + pageSize_);
    items = std::move(page);
  }
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + action +
                     "Response xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\"><requestId>req-mem</requestId>";
  // Wrapping the list in an object lets writeMembers() turn listKey into the element name, as it
  // does for nested lists.
  Json reply = Json::object();
  reply[listKey] = std::move(items);
  writeMembers(body, reply);
  if (!nextToken.empty()) body += "<nextToken>" + nextToken + "</nextToken>";
  body += "</" + action + "Response>";
  return aws::QueryReply{200, "req-mem", std::move(body)};
}

}  // namespace corvane::fakes
