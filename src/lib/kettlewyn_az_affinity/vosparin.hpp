#pragma once
// One subnet of a VPC as the AZ-affinity model holds it: id, CIDR block,
// availability zone, and whether its association with the route table that
// lists it is explicit.
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::lib::kettlewyn_az_affinity {

class vosparin {
 public:
  using Json = nlohmann::ordered_json;

  // `sid` and then `az` must be text (TypeError "Argument 'sid' has
  // incorrect type (expected text, got no value)" and the like); `cidr` is
  // stored as given, no value included.
  vosparin(const Json& sid, Json cidr, const Json& az, bool explicit_ = true);

  std::string subnetId;
  std::string az;
  bool explicit_association = true;
  Json cidr;
};

}  // namespace corvane::lib::kettlewyn_az_affinity
