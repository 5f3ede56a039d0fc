#pragma once
// Small AWS look-ups of the multi-account run.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::aws {
class Ec2Client;
}

namespace corvane::lib {

// The description of VPC `vpc_id` as DescribeVpcs gives it (the first entry
// of "Vpcs", unchanged), through the caller's EC2 client; one request, no
// filters, no paging. An error answer of the service is logged at ERROR on
// "corvane.lib.aws" as "**Error** <error text>" and gives no value; so does
// a reply whose HTTPStatusCode is not 200 ("**Error** <status>"), and a
// reply that lists no VPC ("**Error** VPC <vpc_id> not found"). Any other
// failure (no connection, no credentials, an unreadable reply) passes to the
// caller with nothing logged.
std::optional<nlohmann::ordered_json> get_vpc(aws::Ec2Client& ec2_client, const std::string& vpc_id);

}  // namespace corvane::lib
