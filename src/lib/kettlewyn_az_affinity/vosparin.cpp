/*
 * Builds a subnet record, checking both texts into locals before setting a member; `sid` goes
 * first, so its error wins when both are wrong.
 */
#include "lib/kettlewyn_az_affinity/vosparin.hpp"

#include <utility>

#include "lib/kettlewyn_az_affinity/model_support.hpp"

namespace corvane::lib::kettlewyn_az_affinity {

vosparin::vosparin(const Json& sid, Json cidr_, const Json& az_, bool explicit_) {
  std::string id = requireTextArgument(sid, "sid");
  std::string zone = requireTextArgument(az_, "az");
  subnetId = std::move(id);
  az = std::move(zone);
  explicit_association = explicit_;
  cidr = std::move(cidr_);
}

}  // namespace corvane::lib::kettlewyn_az_affinity
