#pragma once
// The EIP availability check: spare EIPs must be free before spoke gateways
// are planned on them.
#include <string>
#include <vector>

namespace corvane::aws {
class Ec2Client;
}

namespace corvane::lib::ip {

// "- Check EIP usage", then one DescribeAddresses for `eips`: "  <ip> is
// available." (INFO) or "  **Error** <ip> is used by <eni>" (ERROR) per
// address, in the answer's order, then "  Done". When DescribeAddresses
// fails ("  **Error** <text>") or any address is in use, the process ends
// with status 1 (ProcessExit) after every address has been reported. An
// empty list asks nothing (EC2 would list every EIP of the account).
// Logs on "corvane.lib.ip".
void check_eips(aws::Ec2Client& ec2_client, const std::vector<std::string>& eips);

}  // namespace corvane::lib::ip
