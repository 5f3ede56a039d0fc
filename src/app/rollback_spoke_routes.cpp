// The default routes that go through the spoke gateway rollback deletes.
#include <algorithm>

#include "app/rollback.hpp"
#include "core/record_access.hpp"
#include "platform/awssdk/ec2_filters.hpp"

namespace corvane::app {
namespace {

// The network interface that holds `publicIp` in EC2; none when no address
// of the account is that one or it is on no interface.
std::optional<std::string> interfaceHolding(aws::Ec2Client& client, const std::string& publicIp) {
  // EC2 narrows the reply to this one address, so the loop below does not walk the account's whole
  // address list.
  const Json reply = client.describeAddresses(
      {{"Filters", Json::array({Json{{"Name", "public-ip"}, {"Values", Json::array({publicIp})}}})}});
  for (const Json& address : core::listOrEmpty(reply, "Addresses")) {
    const std::string eni = core::textOr(address, "NetworkInterfaceId", "");
    // The address is compared again rather than trusting the filter, and one that sits on no
    // interface is passed over, so an empty id never leaves this function as a match.
    if (core::textOr(address, "PublicIp", "") == publicIp && !eni.empty()) return eni;
  }
  return std::nullopt;
}

}  // namespace

// Compares the VPC's live route tables with list_of_rts and throws BackupError when a default
// route would be lost. It sends describe requests only, so it has to run before the gateway is
// deleted, while the interface and its routes still exist.
void requireSpokeRoutesSaved(aws::Ec2Client& client, const std::string& vpc, const std::string& spokeName,
                             const std::optional<std::string>& spokePublicIp,
                             const std::vector<std::string>& list_of_rts) {
  // A missing or empty address skips the look-up. Without an interface id the test below gets
  // wider, not narrower: a default route through whichever interface then counts.
  const std::optional<std::string> eni =
      spokePublicIp && !spokePublicIp->empty() ? interfaceHolding(client, *spokePublicIp) : std::nullopt;
  const std::string through = eni ? "spoke gateway " + spokeName + " (" + *eni + ")"
                                  : "a network interface (spoke gateway " + spokeName + "'s cannot be told apart)";
  std::vector<std::string> unsaved;
  const Json reply = client.describeRouteTables(aws::inVpc(vpc));
  for (const Json& table : core::listOrEmpty(reply, "RouteTables")) {
    const std::string id = core::textOr(table, "RouteTableId", "");
    if (std::find(list_of_rts.begin(), list_of_rts.end(), id) != list_of_rts.end()) continue;
    for (const Json& route : core::listOrEmpty(table, "Routes")) {
      const std::string target = core::textOr(route, "NetworkInterfaceId", "");
      if (core::textOr(route, "DestinationCidrBlock", "") == "0.0.0.0/0" && !target.empty() &&
          (!eni || target == *eni))
        unsaved.push_back(id);
    }
  }
  if (unsaved.empty()) return;
  std::string tables;
  for (const std::string& id : unsaved) tables += (tables.empty() ? "" : ", ") + id;
  throw BackupError("Route table " + tables + " sends 0.0.0.0/0 through " + through +
                    ", and rt/ holds no backup of it: deleting the gateway would leave it without "
                    "egress, and rollback cannot tell where the route went before. Point that route "
                    "at a NAT gateway first; nothing was changed");
}

}  // namespace corvane::app
