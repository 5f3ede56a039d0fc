#pragma once
// What EC2's records say beyond one member, read the one way every caller
// needs it.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::aws {

// The PublicIp of a NAT gateway record's first address (NatGatewayAddresses
// of DescribeNatGateways, or a backup of such a record), when that is text.
// None for a record that is not an object, has no address list or an empty
// one, or whose first address has no PublicIp or one that is not text (a
// private NAT gateway). Never raises.
std::optional<std::string> natGatewayPublicIp(const nlohmann::ordered_json& natgw);

// Whether a NAT gateway record is a private NAT gateway, one that cannot
// hand an EIP on: ConnectivityType "private", or a first address without a
// PublicIp that is non-empty text (or no address at all). Never raises.
bool natGatewayIsPrivate(const nlohmann::ordered_json& natgw);

}  // namespace corvane::aws
