#pragma once
// The routes that still lead to a NAT gateway: the check made before a NAT
// gateway is deleted (NatGwCmd with check_routes) and before a clean-up
// deletes the NAT gateways that are left, so that no deletion takes away the
// egress of a route table that still uses it.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::aws {
class Ec2Client;
}

namespace corvane::lib::quorrel {

using Json = nlohmann::ordered_json;

// The route tables of one VPC as one DescribeRouteTables of the VPC (every
// page) gave them when this was made; asking costs no further request.
class VpcRouteTables {
 public:
  VpcRouteTables(aws::Ec2Client& client, const std::string& vpc_id);

  // The ids of the tables, in EC2's order, that hold a route whose target
  // is NAT gateway `natgw`; empty when none does.
  std::vector<std::string> routesTo(const std::string& natgw) const;

  // Before NAT gateway `natgw` is deleted: when routesTo(natgw) is not
  // empty, raises corvane::Error "NAT gateway <natgw> still carries routes
  // in <rtb-a>, <rtb-b>", so that nothing is deleted and the VPC keeps the
  // egress those routes give.
  void refuseWhileRouted(const std::string& natgw) const;

 private:
  Json tables_;
};

}  // namespace corvane::lib::quorrel
