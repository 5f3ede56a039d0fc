/*
 * Checks that given EIPs are unattached before they are used, with one EC2 look-up for the whole
 * list and a log line per address in the reply.
 */
#include "lib/ip.hpp"

#include <nlohmann/json.hpp>

#include "core/record_access.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::lib::ip {

void check_eips(aws::Ec2Client& ec2_client, const std::vector<std::string>& eips) {
  log::Logger& logger = log::getLogger("corvane.lib.ip");
  logger.info("- Check EIP usage");
  if (!eips.empty()) {
    nlohmann::ordered_json reply;
    // Only the look-up is guarded: an error while reading the reply below passes to the caller
    // unchanged.
    try {
      reply = ec2_client.describeAddresses({{"PublicIps", eips}});
    } catch (const Error& e) {
      logger.error(std::string("  **Error** ") + e.what());
      throw ProcessExit{1};
    }
    // Remembers a hit instead of throwing at once, so a single run names every occupied address.
    bool inUse = false;
    for (const auto& address : core::member(reply, "Addresses")) {
      const std::string publicIp = text::str(core::member(address, "PublicIp"));
      // EC2 leaves the member out for a free address; an empty one names no
      // interface either.
      if (const auto holder = core::presentText(address, "NetworkInterfaceId")) {
        logger.error("  **Error** " + publicIp + " is used by " + *holder);
        inUse = true;
      } else {
        logger.info("  " + publicIp + " is available.");
      }
    }
    if (inUse) throw ProcessExit{1};
  }
  logger.info("  Done");
}

}  // namespace corvane::lib::ip
