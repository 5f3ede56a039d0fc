#pragma once
// The parameters of one DescribeNatGateways request, built one filter at a
// time:
//   ec2.describeNatGateways(NatGatewayQuery().vpc(vpcId).states({"available"}).params())
// gives {"Filter": [{"Name": "vpc-id", "Values": [vpcId]},
//                   {"Name": "state", "Values": ["available"]}]}.
// Filters go on the wire in the order they were added (the API names this
// operation's filter list "Filter", not "Filters"). ids() names the NAT
// gateways themselves ("NatGatewayIds"), whatever their state; params()
// leaves out a part that was never set.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::aws {

// The parameters of a Describe request of another kind (route tables,
// subnets) that selects by one filter with one value:
//   oneFilter("vpc-id", vpcId) gives {"Filters": [{"Name": "vpc-id", "Values": [vpcId]}]}.
nlohmann::ordered_json oneFilter(const std::string& name, const std::string& value);

// oneFilter("vpc-id", vpcId): everything of the VPC.
nlohmann::ordered_json inVpc(const std::string& vpcId);

class NatGatewayQuery {
 public:
  using Json = nlohmann::ordered_json;

  NatGatewayQuery& vpc(const std::string& vpcId);
  NatGatewayQuery& subnet(const std::string& subnetId);
  NatGatewayQuery& id(const std::string& natGatewayId);
  NatGatewayQuery& states(const std::vector<std::string>& states);
  // The tag filter "tag:<key>" with one value.
  NatGatewayQuery& tag(const std::string& key, const std::string& value);
  NatGatewayQuery& ids(const std::vector<std::string>& natGatewayIds);

  Json params() const;

 private:
  NatGatewayQuery& add(const std::string& name, const std::vector<std::string>& values);

  Json filters_ = Json::array();
  Json ids_ = Json::array();
};

}  // namespace corvane::aws
