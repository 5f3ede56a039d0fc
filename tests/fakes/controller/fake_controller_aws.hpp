#pragma once
// What the controller stand-in does in AWS, when it is given an EC2 endpoint,
// so that whole-run scenarios see EIPs and routes move as a real controller
// moves them. Without one the spoke actions change the stand-in's state only.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::aws {
class QueryCaller;
}

namespace corvane::fakes {

class FakeController;
using Json = nlohmann::ordered_json;

class AwsEffects {
 public:
  virtual ~AwsEffects() = default;
  // Places a new gateway record `gw` (gw_name, vpc_id, gw_subnet_cidr set):
  // a network interface in the VPC's subnet of that CIDR holding `eip` (else
  // a new EIP). Sets gw_subnet_id, private_ip, public_ip and its own keys
  // (aws_interface_id, aws_allocation_id). Returns a refusal reason ("" when
  // placed): no such subnet, an EIP unknown or still in use.
  virtual std::string placeGateway(Json& gw, const std::optional<std::string>& eip) = 0;
  // Deletes the SNAT routes, the interface, and frees the EIP.
  virtual void removeGateway(const Json& gw) = 0;
  // Points the 0.0.0.0/0 route of every route table of the VPC that does
  // not send it to an internet gateway at the gateway's interface; records
  // the tables in gw["snat_route_tables"].
  virtual void enableSnat(Json& gw) = 0;
  // The version-1 single-IP SNAT: points every 0.0.0.0/0 of the VPC that
  // goes to a NAT gateway (a blackhole one too) at the gateway's interface;
  // records the tables in gw["snat_route_tables"] as enableSnat does.
  virtual void enableSnatOnNatRoutes(Json& gw) = 0;
  // Deletes the default routes of those tables that still go to the
  // gateway's interface.
  virtual void disableSnat(Json& gw) = 0;
};

// The effects of the stand-in whose state this is; nullptr when it has none.
// FakeController::setAwsEffects registers them (nullptr: none again).
AwsEffects* awsEffects(const Json& state);
void registerAwsEffects(const Json& state, std::shared_ptr<AwsEffects> effects);

// Effects through an EC2 query caller.
std::shared_ptr<AwsEffects> makeEc2Effects(std::shared_ptr<aws::QueryCaller> caller);
// Effects on the EC2 endpoint `endpoint` (e.g. moto's URL), signed with the
// stand-in's own keys, in `region`. Points this process's AWS context at the
// endpoint: for the stand-in program.
std::shared_ptr<AwsEffects> makeEc2Effects(const std::string& endpoint, const std::string& region,
                                           const std::string& accessKey, const std::string& secretKey);

// Adds the version-2 spoke gateway actions.
void installSpokeActions(FakeController& controller);

}  // namespace corvane::fakes
