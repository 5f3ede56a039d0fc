/*
 * Builds a VPC with NAT gateways in moto, one raw EC2 call after another. seedVpc walks the plan
 * in order and feeds the ids from each reply into the next request, collecting them in SeededVpc.
 * The order matters: subnets and addresses must exist before their NAT gateway, and the gateway
 * before the routes that point to it. The single-step functions are the same ones seedVpc uses, so
 * a test can add to a seeded VPC with them.
 */
#include "fakes/moto/moto_seed.hpp"

#include <algorithm>
#include <stdexcept>

#include "fakes/moto/moto_clients.hpp"

namespace corvane::fakes {
namespace {

// The text of `member` in the reply to a raw EC2 request.
std::string seedCall(aws::QueryCaller& ec2, const std::string& action, const aws::QueryParams& params,
                     const std::string& member) {
  // A reply without the element gives "" and no error, so a caller that depends on the id has to
  // check it, as seedNatGateway does.
  return xmlText(ec2.call(action, params, false).body, member);
}

std::string seedRouteTable(aws::QueryCaller& ec2, const std::string& vpcId) {
  return seedCall(ec2, "CreateRouteTable", {{"VpcId", vpcId}}, "routeTableId");
}

void seedAssociation(aws::QueryCaller& ec2, const std::string& table, const std::string& subnet) {
  seedCall(ec2, "AssociateRouteTable", {{"RouteTableId", table}, {"SubnetId", subnet}}, "associationId");
}

}  // namespace

VpcPlan VpcPlan::natsInOwnAzs(int n) {
  VpcPlan plan;
  for (int i = 0; i < n; ++i) {
    NatGatewayPlan nat;
    // For n = 3 the letters are a, b and c. As they are set explicitly, seedVpc does not search
    // for a free one.
    nat.az = std::string(1, static_cast<char>('a' + i));
    plan.nats.push_back(nat);
  }
  return plan;
}

std::string seedSubnet(aws::QueryCaller& ec2, const std::string& vpcId, const std::string& cidr,
                       const std::string& az) {
  return seedCall(ec2, "CreateSubnet", {{"VpcId", vpcId}, {"CidrBlock", cidr}, {"AvailabilityZone", az}},
                  "subnetId");
}

SeededEip seedEip(aws::QueryCaller& ec2) {
  // Both values are read from one reply, because a second AllocateAddress would make another
  // address.
  const std::string reply = ec2.call("AllocateAddress", {{"Domain", "vpc"}}, false).body;
  return {xmlText(reply, "allocationId"), xmlText(reply, "publicIp")};
}

std::string seedNatGateway(aws::QueryCaller& ec2, const std::string& subnet, const std::string& allocation,
                           const SeedTags& tags) {
  aws::QueryParams params = {{"SubnetId", subnet}};
  if (allocation.empty())
    params.push_back({"ConnectivityType", "private"});
  else
    params.push_back({"AllocationId", allocation});
  if (!tags.empty()) {
    params.push_back({"TagSpecification.1.ResourceType", "natgateway"});
    for (std::size_t t = 0; t < tags.size(); ++t) {
      // Query lists count from 1, so tags[0] is sent as TagSpecification.1.Tag.1.Key and .Value.
      const std::string k = "TagSpecification.1.Tag." + std::to_string(t + 1) + ".";
      params.push_back({k + "Key", tags[t].first});
      params.push_back({k + "Value", tags[t].second});
    }
  }
  const std::string id = seedCall(ec2, "CreateNatGateway", params, "natGatewayId");
  if (id.empty()) throw std::runtime_error("moto seed: CreateNatGateway in " + subnet + " gave no id");
  return id;
}

void seedNatRoute(aws::QueryCaller& ec2, const std::string& table, const std::string& cidr,
                  const std::string& natId) {
  seedCall(ec2, "CreateRoute", {{"RouteTableId", table}, {"DestinationCidrBlock", cidr}, {"NatGatewayId", natId}},
           "return");
}

SeededVpc seedVpc(aws::QueryCaller& ec2, const VpcPlan& plan) {
  SeededVpc v;
  v.region = plan.region;
  const std::string net = "10." + std::to_string(plan.octet) + ".";
  v.cidr = net + "0.0/16";
  v.vpcId = seedCall(ec2, "CreateVpc", {{"CidrBlock", v.cidr}}, "vpcId");
  if (plan.internetGateway) {
    v.igwId = seedCall(ec2, "CreateInternetGateway", {}, "internetGatewayId");
    seedCall(ec2, "AttachInternetGateway", {{"InternetGatewayId", v.igwId}, {"VpcId", v.vpcId}}, "return");
    // Nested here because the default route needs the internet gateway's id. Without a gateway
    // publicRouteTable stays empty, and the association of the public subnets below is skipped.
    if (plan.publicRouteTable) {
      v.publicRouteTable = seedRouteTable(ec2, v.vpcId);
      seedCall(ec2, "CreateRoute",
               {{"RouteTableId", v.publicRouteTable}, {"DestinationCidrBlock", "0.0.0.0/0"}, {"GatewayId", v.igwId}},
               "return");
    }
  }
  std::vector<std::string> publicAzs;
  int privateCount = 0;
  for (const NatGatewayPlan& np : plan.nats) {
    SeededNatGateway nat;
    if (np.sameSubnetAs >= 0) {
      // v.nats holds only the gateways already made, so a plan can name neither itself nor a later
      // one: the gateway at position 1 may share with 0 only.
      if (static_cast<std::size_t>(np.sameSubnetAs) >= v.nats.size())
        throw std::runtime_error("moto seed: sameSubnetAs names no earlier NAT gateway");
      const SeededNatGateway& other = v.nats[static_cast<std::size_t>(np.sameSubnetAs)];
      // A shared subnet is not added to publicSubnets, so it uses up neither a subnet number nor
      // an AZ letter.
      nat.subnet = other.subnet;
      nat.subnetCidr = other.subnetCidr;
      nat.az = other.az;
    } else {
      // A letter in the plan is taken as given, even if already used. An empty one takes the first
      // free letter: after a subnet in us-east-1a, the loop stops at b. Letters that later
      // gateways ask for are not considered.
      std::string letter = np.az;
      for (char c = 'a'; letter.empty() && c <= 'f'; ++c)
        if (std::find(publicAzs.begin(), publicAzs.end(), plan.region + c) == publicAzs.end())
          letter = std::string(1, c);
      if (letter.empty()) throw std::runtime_error("moto seed: every AZ a to f already has a public subnet");
      nat.az = plan.region + letter;
      nat.subnetCidr = net + std::to_string(v.publicSubnets.size() + 1) + ".0/24";
      nat.subnet = seedSubnet(ec2, v.vpcId, nat.subnetCidr, nat.az);
      if (plan.associatePublicSubnets && !v.publicRouteTable.empty())
        seedAssociation(ec2, v.publicRouteTable, nat.subnet);
      v.publicSubnets.push_back(nat.subnet);
      v.publicSubnetCidrs.push_back(nat.subnetCidr);
      publicAzs.push_back(nat.az);
    }
    if (!np.privateConnectivity) {
      // For a private gateway this is skipped and nat.allocation stays empty, which is what makes
      // seedNatGateway ask for private connectivity.
      const SeededEip eip = seedEip(ec2);
      nat.allocation = eip.allocation;
      nat.publicIp = eip.publicIp;
    }
    nat.id = seedNatGateway(ec2, nat.subnet, nat.allocation, np.tags);
    for (int t = 0; t < np.routeTables; ++t) {
      const std::string table = seedRouteTable(ec2, v.vpcId);
      seedNatRoute(ec2, table, "0.0.0.0/0", nat.id);
      nat.routeTables.push_back(table);
      if (np.privateSubnets) {
        // privateCount runs on across all gateways, which keeps the blocks apart: from 101, two
        // gateways with two tables each get 101 and 102, then 103 and 104.
        const std::string subnet =
            seedSubnet(ec2, v.vpcId, net + std::to_string(plan.firstPrivateSubnet + privateCount++) + ".0/24", nat.az);
        seedAssociation(ec2, table, subnet);
        nat.privateSubnets.push_back(subnet);
      }
    }
    // The single fields repeat the first entry for tests that need just one; with no tables or no
    // private subnets they stay empty.
    if (!nat.routeTables.empty()) nat.routeTable = nat.routeTables.front();
    if (!nat.privateSubnets.empty()) nat.privateSubnet = nat.privateSubnets.front();
    v.nats.push_back(nat);
  }
  // The main table came with the VPC and not from a call above, so its id has to be looked up. The
  // vpc-id filter keeps out the main tables of other VPCs in the same moto.
  v.mainRouteTable = seedCall(ec2, "DescribeRouteTables",
                              {{"Filter.1.Name", "vpc-id"},
                               {"Filter.1.Value.1", v.vpcId},
                               {"Filter.2.Name", "association.main"},
                               {"Filter.2.Value.1", "true"}},
                              "routeTableId");
  return v;
}

}  // namespace corvane::fakes
