/*
 * Brings the NAT gateway records of the loaded command history up to date for the handlers. The
 * overload taking the settings only reads the VPC id and passes on to the other, which does the
 * work.
 */
#include "commands/natgw_lookups.hpp"

#include "commands/history.hpp"
#include "core/record_access.hpp"

namespace corvane::commands {

Json& refreshedDiscoveredNatgws(aws::Ec2Client& ec2, const core::gorvinth& ca, const std::string& loggerName,
                                lib::quorrel::EipMatch match, CommandHistory::NoRecords noRecords) {
  return refreshedDiscoveredNatgws(ec2, core::textSetting(ca.settings(), "vpc_id"), loggerName, match, noRecords);
}

Json& refreshedDiscoveredNatgws(aws::Ec2Client& ec2, const std::string& vpc_id, const std::string& loggerName,
                                lib::quorrel::EipMatch match, CommandHistory::NoRecords noRecords) {
  // Bound by reference because a local copy would leave the history's list unrefreshed and the
  // returned reference dangling.
  Json& records = CommandHistory::get_discovered_natgws(noRecords);
  if (records.empty()) return records;
  return lib::quorrel::refresh_natgw_records(ec2, vpc_id, records, match, loggerName);
}

}  // namespace corvane::commands
