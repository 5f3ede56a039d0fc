/*
 * Asks for one VPC and checks the outcome in order: a thrown service error, the status code, then
 * the list itself.
 */
#include "lib/aws.hpp"

#include "core/record_access.hpp"
#include "platform/awssdk/aws_error.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/log/logging.hpp"

namespace corvane::lib {

std::optional<nlohmann::ordered_json> get_vpc(aws::Ec2Client& ec2_client, const std::string& vpc_id) {
  log::Logger& logger = log::getLogger("corvane.lib.aws");
  nlohmann::ordered_json response;
  try {
    response = ec2_client.describeVpcsPage({{"VpcIds", {vpc_id}}});
  } catch (const aws::AwsError& e) {
    logger.error(std::string("**Error** ") + e.what());
    return std::nullopt;
  }
  // A status that falls back to 0 is refused like any other code but 200.
  const long long status = core::integerOr(core::member(response, "ResponseMetadata"), "HTTPStatusCode", 0);
  if (status != 200) {
    logger.error("**Error** " + std::to_string(status));
    return std::nullopt;
  }
  const auto vpcs = response.find("Vpcs");
  if (vpcs == response.end() || !vpcs->is_array() || vpcs->empty()) {
    logger.error("**Error** VPC " + vpc_id + " not found");
    return std::nullopt;
  }
  // The check above makes index 0 valid, and response is local, so its entry can be moved out
  // rather than copied.
  return std::move((*vpcs)[0]);
}

}  // namespace corvane::lib
