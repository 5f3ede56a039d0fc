// Common.checkEipUsage: is there room in the region's EIP quota for the
// spoke gateways about to be deployed?
#include <charconv>
#include <string>

#include "core/record_access.hpp"
#include "lib/haverlock.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/log/logging.hpp"

namespace corvane::lib {
namespace {

// The "vpc-max-elastic-ips" value of a DescribeAccountAttributes reply as an
// integer; 0 when the reply holds no such value or it is not an integer.
long long eipLimit(const nlohmann::ordered_json& reply) {
  try {
    const core::Record& attribute = core::firstOf(core::listMember(reply, "AccountAttributes"));
    std::string text =
        core::textMember(core::firstOf(core::listMember(attribute, "AttributeValues")), "AttributeValue");
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    if (first == std::string::npos) return 0;
    text = text.substr(first, last - first + 1);
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    long long value = 0;
    const auto res = std::from_chars(begin, text.data() + text.size(), value);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size() || begin == text.data() + text.size()) return 0;
    return value;
  } catch (const KeyError&) {
    return 0;
  } catch (const TypeError&) {
    return 0;
  } catch (const IndexError&) {
    return 0;
  }
}

}  // namespace

void Common::checkEipUsage(aws::Ec2Client& ec2_client, int num_of_spoke) {
  log::Logger& logger = log::getLogger("corvane.lib.haverlock");
  logger.info("- Check EIP usage");
  const long long limit =
      eipLimit(ec2_client.describeAccountAttributes({{"AttributeNames", {"vpc-max-elastic-ips"}}}));
  const auto addresses = ec2_client.describeAddresses();
  const long long inUse = addresses.contains("Addresses") ? static_cast<long long>(addresses["Addresses"].size()) : 0;
  const long long left = limit - inUse;
  logger.info("  EIP limit:    " + std::to_string(limit));
  logger.info("  EIP in use:   " + std::to_string(inUse));
  logger.info("  EIP required: " + std::to_string(num_of_spoke));
  if (left < num_of_spoke) {
    logger.error("  **Error** only " + std::to_string(left) + " EIP(s) left, require " + std::to_string(num_of_spoke) +
                 " EIP(s)");
    throw ProcessExit{1};
  }
}

}  // namespace corvane::lib
