#pragma once
// Discovery of one VPC's route-table model from EC2: route tables, their
// routes (listed in the log with alerts), subnet associations and the AZ of
// each subnet, the main table's implicit subnets, and a listing of VPC
// endpoints. Every operation logs through the one logger
// "corvane.lib.kettlewyn_az_affinity.sindraval".
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/kettlewyn_az_affinity/lindquell.hpp"
#include "lib/kettlewyn_az_affinity/mabrenth.hpp"
#include "lib/kettlewyn_az_affinity/vosparin.hpp"

namespace corvane::aws {
class Ec2Client;
}

namespace corvane::lib::kettlewyn_az_affinity {

inline constexpr const char* kSindravalLogger = "corvane.lib.kettlewyn_az_affinity.sindraval";

// What discoverSubnetAssociations finds of one route table.
struct SubnetAssociations {
  bool isMainRTB = false;
  std::size_t subnetCount = 0;            // associations that name a subnet
  std::size_t nonAttachmentCount = 0;     // of those, not attachment subnets
  SubnetAzInfoList subnetAzInfos;         // looked-up non-attachment subnets
};

class DiscoveryLib {
 public:
  DiscoveryLib() = delete;

  // Logs every VPC endpoint the client sees ("  <id> (<vpc>/<service>)
  // <type>") and hands the map endpoint id → type to Globals. EC2 errors and
  // missing fields reach the caller, and Globals is then not called.
  static void discoverEndpoint(aws::Ec2Client& ec2_client);

  // One DescribeSubnets by id. No value when EC2 lists no subnet; any
  // failure is logged at ERROR ("**Error** <text>"), its trace written to
  // the standard error stream, and gives no value.
  static std::optional<vosparin> discoverSubnetAzInfo(aws::Ec2Client& ec2_client, const std::string& sid);

  // Reads the Associations of one route-table record: records every subnet
  // association in `routeTables`, looks up each non-attachment subnet.
  static SubnetAssociations discoverSubnetAssociations(aws::Ec2Client& ec2_client, RouteTables& routeTables,
                                                       const nlohmann::ordered_json& rtb,
                                                       const std::vector<std::string>& attachmentSubnets);

  // Appends to the main table's own subnet list every subnet of the VPC that
  // no route table associates explicitly (explicit_association false), and
  // returns that list. Throws Error when no main table is known.
  static SubnetAzInfoList dicoverSubnetAssociationWithMainRtb(aws::Ec2Client& ec2_client, const std::string& vpc_id,
                                                              RouteTables& routeTables,
                                                              const std::vector<std::string>& attachmentSubnets);

  // Fills `routeTables` with the VPC's kept route tables. In quiet mode
  // (`disable_logging`) the logger stands at ERROR while the VPC is read and
  // at INFO afterwards, however the discovery ends.
  static void discoverRouteTables(aws::Ec2Client& ec2_client, const std::string& vpc_id, RouteTables& routeTables,
                                  const std::vector<std::string>& attachmentSubnets, bool disable_logging = true);

  // Reports a table whose subnets lie in more than one AZ.
  static void checkRouteTableAzAssociation(const RouteTable& rtb, const SubnetAzInfos& infos);
};

}  // namespace corvane::lib::kettlewyn_az_affinity
