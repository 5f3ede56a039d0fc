/*
 * Builds the JSON parameters of Describe requests. The free functions give a finished record with
 * one filter, while NatGatewayQuery collects filters and gateway ids over chained calls and puts
 * them together in params().
 */
#include "platform/awssdk/ec2_filters.hpp"

namespace corvane::aws {

nlohmann::ordered_json oneFilter(const std::string& name, const std::string& value) {
  using Json = nlohmann::ordered_json;
  // Json::array() is spelled out because nlohmann's brace lists can be read as an object or as a
  // plain copy; both levels must stay lists even with one entry.
  return Json{{"Filters", Json::array({Json{{"Name", name}, {"Values", Json::array({value})}}})}};
}

nlohmann::ordered_json inVpc(const std::string& vpcId) { return oneFilter("vpc-id", vpcId); }

NatGatewayQuery& NatGatewayQuery::add(const std::string& name,
                                      const std::vector<std::string>& values) {
  // A vector becomes a JSON list, so one value still goes out as a list of one.
  filters_.push_back(Json{{"Name", name}, {"Values", values}});
  return *this;
}

NatGatewayQuery& NatGatewayQuery::vpc(const std::string& vpcId) { return add("vpc-id", {vpcId}); }

NatGatewayQuery& NatGatewayQuery::subnet(const std::string& subnetId) {
  return add("subnet-id", {subnetId});
}

NatGatewayQuery& NatGatewayQuery::id(const std::string& natGatewayId) {
  return add("nat-gateway-id", {natGatewayId});
}

NatGatewayQuery& NatGatewayQuery::states(const std::vector<std::string>& states) {
  return add("state", states);
}

NatGatewayQuery& NatGatewayQuery::tag(const std::string& key, const std::string& value) {
  // tag("Name", "web") gives {"Name": "tag:Name", "Values": ["web"]}.
  return add("tag:" + key, {value});
}

NatGatewayQuery& NatGatewayQuery::ids(const std::vector<std::string>& natGatewayIds) {
  // Repeated calls add to the list, and duplicates are kept.
  for (const std::string& id : natGatewayIds) ids_.push_back(id);
  return *this;
}

NatGatewayQuery::Json NatGatewayQuery::params() const {
  Json params = Json::object();
  // Works on copies, so the query can be extended and params() called again.
  if (!filters_.empty()) params["Filter"] = filters_;
  if (!ids_.empty()) params["NatGatewayIds"] = ids_;
  return params;
}

}  // namespace corvane::aws
