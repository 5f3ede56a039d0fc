// NAT gateway look-up, backup and creation, and the AZ of a backed-up NAT
// gateway's EIP.
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/cli_options.hpp"
#include "app/single_vpc_ec2.hpp"
#include "app/single_vpc_ec2_support.hpp"
#include "app/single_vpc_flow_checks.hpp"
#include "app/single_vpc_request.hpp"
#include "platform/awssdk/ec2_filters.hpp"
#include "platform/awssdk/ec2_records.hpp"
#include "platform/awssdk/ec2_tags.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/error.hpp"
#include "platform/base/files.hpp"
#include "platform/text/json_text.hpp"
#include "platform/text/stored_json.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using core::firstOf;
using core::member;
using core::textMember;

}  // namespace

Json get_nat_gws(aws::Ec2Client& client, const std::optional<std::string>& nat_gw_tag,
                 const std::string& vpc) {
  aws::NatGatewayQuery query;
  query.vpc(vpc).states({"available"});
  if (nat_gw_tag && !nat_gw_tag->empty()) {
    v1::printProgress({"NAT gateway tag specified", *nat_gw_tag});
    // The same reading as the option check: key before the first ":", the
    // rest (further ":" included) is the value.
    const std::optional<TagFilter> tag = splitNatGwTag(nat_gw_tag);
    query.tag(tag->key, tag->value);
  }
  const Json reply = client.describeNatGatewaysPage(query.params());
  auto it = reply.find("NatGateways");
  return it == reply.end() ? Json::array() : *it;
}

void backup_natgw(const std::string& natgwid, const std::string& backupdir,
                  aws::Ec2Client& client) {
  requireBackupName(natgwid, "The NAT gateway id");
  const Json reply = client.describeNatGatewaysPage(aws::NatGatewayQuery().ids({natgwid}).params());
  const Json& natgw = firstOf(member(reply, "NatGateways"),
                              "DescribeNatGateways returned no NAT gateway " + natgwid);
  v1::printProgress({"Backing up NAT gateway information for " + natgwid});
  ec2ops::ensureBackupFolder(backupdir);
  ec2ops::saveOnce(joinPath(backupdir, natgwid + ".txt"), natgw,
                   "Saving NAT gateway backup to");
}

Json create_nat_gateway(aws::Ec2Client& client, const std::string& subnetid,
                        const std::string& allocationid, const Json& tags) {
  // Tags whose key begins with "aws:" belong to AWS and EC2 refuses them in
  // a request (a backed-up NAT gateway may carry some).
  const Json tagList = aws::withoutAwsTags(tags);
  const Json addresses = client.describeAddresses({{"AllocationIds", Json::array({allocationid})}});
  const std::string publicIp =
      textMember(firstOf(member(addresses, "Addresses"),
                         "DescribeAddresses returned no address " + allocationid),
                 "PublicIp");

  Json params = {{"SubnetId", subnetid}, {"AllocationId", allocationid}};
  // EC2 refuses TagSpecifications whose entry holds no tags.
  if (!tagList.empty())
    params["TagSpecifications"] =
        Json::array({Json{{"ResourceType", "natgateway"}, {"Tags", tagList}}});
  const Json reply = client.createNatGateway(params);
  Json natgw = member(reply, "NatGateway");
  v1::printProgress({"Creating NAT gateway " + textMember(natgw, "NatGatewayId") + " using " +
                     allocationid + " with IP " + publicIp});
  return natgw;
}

std::optional<std::string> get_az_from_nat_gw(const std::string& eip,
                                              const std::string& nat_gw_backupdir,
                                              aws::Ec2Client& client) {
  std::error_code ec;
  fs::directory_iterator entries(nat_gw_backupdir, ec);
  if (ec)
    throw Error("Cannot read the NAT gateway backup folder " + nat_gw_backupdir + ": " +
                ec.message());
  // Only the "<nat-id>.txt" records count; anything else that lies in the
  // folder (an editor's copy, a note, a sub-folder) is passed over, since the
  // NAT gateways are gone by now and a stray file must not stop the run.
  for (const fs::directory_entry& entry : entries) {
    const fs::path& path = entry.path();
    if (path.extension() != ".txt" || isTemporaryFileName(path.filename().string()) ||
        !entry.is_regular_file(ec))
      continue;
    if (entry.file_size(ec) > kMaxStoredFileBytes) continue;  // no backup is that large
    Json record;
    try {
      record = text::loadStoredJson(path.string());
    } catch (const ValueError&) {
      continue;  // not JSON, or nested too deep: not a backup this program wrote
    }
    const std::optional<std::string> ip = aws::natGatewayPublicIp(record);
    if (!ip || *ip != eip) continue;
    const std::string subnet = textMember(record, "SubnetId");
    const Json reply = client.describeSubnetsPage({{"SubnetIds", Json::array({subnet})}});
    return textMember(
        firstOf(member(reply, "Subnets"), "DescribeSubnets returned no subnet " + subnet),
        "AvailabilityZone");
  }
  return std::nullopt;
}

}  // namespace corvane::app
