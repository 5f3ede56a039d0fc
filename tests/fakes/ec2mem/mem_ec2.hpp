#pragma once
// An in-memory EC2 behind aws::QueryCaller, for tests and benchmarks of code
// that reads a VPC: it holds route tables, subnets, VPC endpoints, NAT
// gateways and Elastic IP addresses as SDK-shaped records and answers
// DescribeRouteTables, DescribeSubnets, DescribeVpcEndpoints,
// DescribeNatGateways and DescribeAddresses by filter ("vpc-id",
// "route-table-id", "subnet-id", "state") or by ids, in EC2's XML, so the
// real Ec2Client parses the replies. Every call is recorded.
//
//   auto ec2mem = std::make_shared<fakes::MemEc2>();
//   ec2mem->addSubnet({{"SubnetId", "subnet-a"}, {"VpcId", "vpc-1"}, ...});
//   ec2mem->setPageSize(2);                              // lists page with NextToken
//   ec2mem->failNext("DescribeSubnets", "subnet-a");     // one refusal
//   aws::Ec2Client ec2(ec2mem);
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/awssdk/query_caller.hpp"

namespace corvane::fakes {

struct MemEc2Call {
  std::string action;
  aws::QueryParams params;
  // "<action> <name>=<value>&..." in the order sent, NextToken included.
  std::string summary() const;
};

class MemEc2 : public aws::QueryCaller {
 public:
  using Json = nlohmann::ordered_json;

  // Records as the SDK hands them out (RouteTables[] with RouteTableId,
  // VpcId, Routes, Associations, Tags; Subnets[] with SubnetId, VpcId,
  // CidrBlock, AvailabilityZone; VpcEndpoints[]), listed in insertion order.
  void addRouteTable(Json record) { add(routeTables_, "RouteTableId", std::move(record)); }
  void addSubnet(Json record) { add(subnets_, "SubnetId", std::move(record)); }
  void addVpcEndpoint(Json record) { add(endpoints_, "VpcEndpointId", std::move(record)); }
  // NatGateways[] with NatGatewayId, VpcId, SubnetId, State,
  // NatGatewayAddresses; Addresses[] with AllocationId, PublicIp and, when
  // associated, NetworkInterfaceId / InstanceId / AssociationId.
  void addNatGateway(Json record) { add(natGateways_, "NatGatewayId", std::move(record)); }
  void addAddress(Json record) { add(addresses_, "AllocationId", std::move(record)); }

  // Listings by filter answer at most `n` items per page with a NextToken
  // (0, the default: one page). Lookups by id, and DescribeAddresses (which
  // EC2 never pages), are never paged.
  void setPageSize(std::size_t n) { pageSize_ = n; }

  // The next call of `action` whose parameters hold `id` (any call of it when
  // `id` is empty) is refused with an AwsError ("InternalError" ...).
  void failNext(std::string action, std::string id = "");

  aws::QueryReply call(const std::string& action, const aws::QueryParams& params, bool idempotent) override;

  const std::vector<MemEc2Call>& calls() const { return calls_; }
  std::vector<std::string> summaries() const;
  void clearCalls() { calls_.clear(); }

 private:
  // Records of one kind in insertion order, indexed by id.
  struct Store {
    Json items = Json::array();
    std::unordered_map<std::string, std::size_t> byId;
  };
  static void add(Store& store, const std::string& idField, Json record);
  Json describe(const std::string& action, const aws::QueryParams& params, const Store& store,
                const std::string& idParam, const std::string& notFoundCode, const std::string& notFoundNoun);

  Store routeTables_;
  Store subnets_;
  Store endpoints_;
  Store natGateways_;
  Store addresses_;
  std::size_t pageSize_ = 0;
  std::vector<std::pair<std::string, std::string>> faults_;
  std::vector<MemEc2Call> calls_;
};

}  // namespace corvane::fakes
