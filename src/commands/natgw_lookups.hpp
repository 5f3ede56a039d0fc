#pragma once
// The NAT gateway look-ups a handler offers, written once: each handler's
// Manager derives from NatgwLookups<Manager, ...> and so logs them on its own
// module name (Manager::kModule). The look-ups themselves are the NAT gateway
// library's (lib/quorrel.hpp); this adds only the handler's logger and the
// records of command 0 of the loaded command history.
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "commands/history.hpp"
#include "core/gorvinth.hpp"
#include "lib/quorrel.hpp"

namespace corvane::commands {

using Json = nlohmann::ordered_json;

// The NAT gateway records of command 0 of the current command history (the
// list the history holds), refreshed in place by
// lib::quorrel::refresh_natgw_records with the setting vpc_id and `match`;
// no request when there are none. Nothing is saved. A command 0 that holds
// no record is read as `noRecords` says (CommandHistory::get_discovered_natgws).
Json& refreshedDiscoveredNatgws(aws::Ec2Client& ec2, const core::gorvinth& ca, const std::string& loggerName,
                                lib::quorrel::EipMatch match,
                                CommandHistory::NoRecords noRecords = CommandHistory::NoRecords::kRefused);
// The same in the VPC `vpc_id` (a run's, read once).
Json& refreshedDiscoveredNatgws(aws::Ec2Client& ec2, const std::string& vpc_id, const std::string& loggerName,
                                lib::quorrel::EipMatch match,
                                CommandHistory::NoRecords noRecords = CommandHistory::NoRecords::kRefused);

// Found picks what the look-up by subnet gives: the NatGatewayId
// (std::string) or the whole EC2 description (Json). Match picks how the
// stored records follow their NAT gateways.
template <class Manager, lib::quorrel::EipMatch Match = lib::quorrel::EipMatch::AnySubnetNatgw,
          class Found = std::string>
struct NatgwLookups {
  // The first available NAT gateway of the subnet, in EC2's order; no value
  // after INFO "  No Natgw found in <vpc_id>::<subnet_id>".
  static std::optional<Found> get_natgw_id_by_subnet(aws::Ec2Client& ec2, const std::string& subnet_id,
                                                     const std::string& vpc_id) {
    if constexpr (std::is_same_v<Found, Json>)
      return lib::quorrel::natgw_by_subnet(ec2, subnet_id, vpc_id, Manager::kModule);
    else
      return lib::quorrel::natgw_id_by_subnet(ec2, subnet_id, vpc_id, Manager::kModule);
  }

  // refreshedDiscoveredNatgws with Match.
  static Json& get_natgw_infos(aws::Ec2Client& ec2, const core::gorvinth& ca,
                               CommandHistory::NoRecords noRecords = CommandHistory::NoRecords::kRefused) {
    return refreshedDiscoveredNatgws(ec2, ca, Manager::kModule, Match, noRecords);
  }
  static Json& get_natgw_infos(aws::Ec2Client& ec2, const std::string& vpc_id,
                               CommandHistory::NoRecords noRecords = CommandHistory::NoRecords::kRefused) {
    return refreshedDiscoveredNatgws(ec2, vpc_id, Manager::kModule, Match, noRecords);
  }
};

}  // namespace corvane::commands
