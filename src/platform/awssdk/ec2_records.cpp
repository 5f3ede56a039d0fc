/*
 * Reads a NAT gateway's public address from its JSON record and judges from it whether the gateway
 * is private. Each step checks the type before going deeper, so a malformed record gives an answer
 * instead of an exception.
 */
#include "platform/awssdk/ec2_records.hpp"

namespace corvane::aws {

std::optional<std::string> natGatewayPublicIp(const nlohmann::ordered_json& natgw) {
  if (!natgw.is_object()) return std::nullopt;
  auto addresses = natgw.find("NatGatewayAddresses");
  // The empty test must come before front(), which is undefined on an empty list.
  if (addresses == natgw.end() || !addresses->is_array() || addresses->empty()) return std::nullopt;
  const auto& first = addresses->front();
  if (!first.is_object()) return std::nullopt;
  auto ip = first.find("PublicIp");
  if (ip == first.end() || !ip->is_string()) return std::nullopt;
  return ip->get<std::string>();
}

bool natGatewayIsPrivate(const nlohmann::ordered_json& natgw) {
  if (natgw.is_object()) {
    auto type = natgw.find("ConnectivityType");
    if (type != natgw.end() && *type == "private") return true;
  }
  const std::optional<std::string> publicIp = natGatewayPublicIp(natgw);
  // ConnectivityType "public" alone does not decide: such a record with an empty address list
  // still counts as private.
  return !publicIp || publicIp->empty();
}

}  // namespace corvane::aws
