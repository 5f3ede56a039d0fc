// Mode brisolde, step 5: every AZ with private subnets but no kept NAT
// gateway gets a virtual NAT gateway in its first public subnet, on the EIP
// of a redundant NAT gateway while there are some, else on a configured
// EIP; the list for mode trulbeck is written only when one is needed.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/brisolde.hpp"
#include "commands/history.hpp"
#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "lib/haverlock.hpp"
#include "lib/ip.hpp"
#include "lib/kettlewyn_az_affinity/lindquell.hpp"
#include "lib/kettlewyn_az_affinity/sindraval.hpp"
#include "lib/quorrel.hpp"
#include "lib/run_files.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"

namespace corvane::commands::brisolde {
namespace {

using lib::kettlewyn_az_affinity::vosparin;
using lib::quorrel::NatGwInfo;

// A map that keeps its keys in the order they were first added.
template <class V>
class FirstSeenMap {
 public:
  V& operator[](const std::string& key) {
    for (auto& [k, v] : entries_)
      if (k == key) return v;
    entries_.emplace_back(key, V{});
    return entries_.back().second;
  }
  const V* find(const std::string& key) const {
    for (const auto& [k, v] : entries_)
      if (k == key) return &v;
    return nullptr;
  }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<std::pair<std::string, V>> entries_;
};

Json addressOf(const Json& publicIp) {
  Json address = Json::object();
  address["PublicIp"] = publicIp;
  return Json::array({address});
}

std::shared_ptr<NatGwInfo> infoOfRecord(const Json& r) {
  Json d = Json::object();
  d["NatGatewayId"] = core::member(r, "nat_gw_id");
  d["SubnetId"] = core::member(r, "subnet_id");
  d["NatGatewayAddresses"] = addressOf(core::member(r, "eip"));
  d["subnet_cidr"] = core::member(r, "subnet_cidr");
  d["plumetta"] = core::member(r, "size");
  d["initial_plumetta"] = core::member(r, "initial_size");
  d["bps"] = core::member(r, "bps");
  d["az"] = core::member(r, "az");
  return std::make_shared<NatGwInfo>(d);
}

std::string cidrText(const Json& cidr) { return cidr.is_string() ? cidr.get<std::string>() : cidr.dump(); }

using SubnetsByAz = FirstSeenMap<std::vector<vosparin>>;

// The subnets of the VPC's route tables by AZ: those of tables that reach a
// NAT gateway (private) and those of public tables.
void subnetsByAz(aws::Ec2Client& ec2_client, const std::string& vpc_id, SubnetsByAz& privates,
                 SubnetsByAz& publics) {
  lib::kettlewyn_az_affinity::RouteTables routeTables(vpc_id);
  lib::kettlewyn_az_affinity::DiscoveryLib::discoverRouteTables(ec2_client, vpc_id, routeTables, {});
  for (const auto& [id, rtb] : routeTables.rTables) {
    if (rtb->isAccessNatGw()) {
      for (const auto& s : rtb->getSubnetAzInfos()) privates[s.az].push_back(s);
    } else if (rtb->isPublic()) {
      for (const auto& s : rtb->getSubnetAzInfos()) publics[s.az].push_back(s);
    }
  }
}

// The virtual NAT gateway number `number` of `az`, in the AZ's first public
// subnet, of the size `size`.
std::shared_ptr<NatGwInfo> virtualNatgw(int number, const std::string& az, const vosparin& subnet,
                                        const Json& size) {
  Json v = Json::object();
  v["NatGatewayId"] = std::string(core::Globals::VIRTUAL_NATGW) + std::to_string(number);
  v["SubnetId"] = subnet.subnetId;
  v["NatGatewayAddresses"] = addressOf(nullptr);
  v["subnet_cidr"] = subnet.cidr;
  v["plumetta"] = size;
  v["initial_plumetta"] = size;
  v["bps"] = "0.0";
  v["az"] = az;
  return std::make_shared<NatGwInfo>(v);
}

// Gives each virtual NAT gateway its configured EIP, in order, and logs
// every one that replaces a NAT gateway (a virtual one, or the target of a
// redundant one) with the private subnets of its AZ.
void assignAndLogEips(const std::vector<std::shared_ptr<NatGwInfo>>& natGwInfos,
                      const std::vector<std::string>& eips, const SubnetsByAz& privates) {
  auto& logger = log::getLogger(Manager::kModule);
  std::size_t counter = 1;
  for (const auto& z : natGwInfos) {
    const NatGwInfo* shown = nullptr;
    std::string eip;
    if (z->nat_gw_id.starts_with("nat-virtual")) {
      eip = eips.at(counter - 1);
      z->addresses = addressOf(eip);
      ++counter;
      shown = z.get();
    } else if (z->target_spoke) {
      eip = z->eip().value_or("");
      shown = z->target_spoke.get();
    } else {
      continue;
    }
    logger.info("- Add " + shown->nat_gw_id + " (" + eip + ") in " + shown->subnet_id + " (" +
                cidrText(shown->subnet_cidr) + ") " + shown->az.get<std::string>() + " for private subnet(s):");
    if (const auto* subnets = privates.find(shown->az.get<std::string>()))
      for (const auto& s : *subnets) logger.info("  " + s.subnetId);
  }
}

}  // namespace

void Manager::add_virtual_natgw(const steps::HandlerRun& run) {
  auto& logger = log::getLogger(kModule);
  logOperation("add_virtual_natgw");
  // A dry run keeps no merge history, so it neither makes nor reads one.
  if (lib::run_files::written()) CommandHistory::init(run.folder + "/" + MERGE, run.vpc_id, "v2");
  const Json natGwDicts = get_natgw_infos(*run.ec2, run.vpc_id);

  double highestBps = 0.0;
  Json virtualNatGwSize = core::Globals::GATEWAY_SIZE_TABLE.front().first;
  std::vector<std::shared_ptr<NatGwInfo>> natGwInfos;
  for (const Json& x : natGwDicts) {
    const Json& bps = core::member(x, "bps");
    if (bps.is_number() && bps.get<double>() > highestBps) {
      highestBps = bps.get<double>();
      virtualNatGwSize = core::member(x, "size");
    }
    natGwInfos.push_back(infoOfRecord(x));
  }

  CommandHistory::init(run.folder, run.vpc_id, "v2");
  if (CommandHistory::is_command_i_done(0)) return;

  // Checked only when the list is still to be made: once trulbeck's spoke
  // gateways hold the EIPs, a re-run must not stop here.
  const std::vector<std::string> eips = detail::configuredEips(*run.ca);
  if (!eips.empty() && !detail::eipsCheckedUpFront) lib::ip::check_eips(*run.ec2, eips);

  FirstSeenMap<std::vector<Json>> az_2_natgw_map;
  for (const Json& x : natGwDicts) az_2_natgw_map[core::textMember(x, "az")].push_back(x);
  SubnetsByAz private_subnet_az_map, public_subnet_az_map;
  subnetsByAz(*run.ec2, run.vpc_id, private_subnet_az_map, public_subnet_az_map);

  // An AZ with private subnets and no kept NAT gateway gets a virtual one,
  // paired with a redundant NAT gateway (whose EIP it takes) while there are
  // some.
  const Json& redundant = _to_delete_natgws;
  int virtual_natgw_cnt = 1;
  std::size_t to_delete_natgw_index = 0;
  for (const auto& [az, subnets] : private_subnet_az_map) {
    if (const auto* merged = az_2_natgw_map.find(az)) {
      const Json& m = merged->front();
      logger.info("- Found " + core::textMember(m, "nat_gw_id") + " (" + core::textMember(m, "eip") + ") in " +
                  core::textMember(m, "subnet_id") + " (" + core::textMember(m, "subnet_cidr") + ") " + az +
                  " for private subnet(s):");
      for (const auto& s : subnets) logger.info("  " + s.subnetId);
      continue;
    }
    const auto* publics = public_subnet_az_map.find(az);
    if (publics == nullptr) {
      logger.error("  **Error** AZ affinity - cannot found public subnet in " + az + " for launching spoke");
      throw ProcessExit{1};
    }
    auto virtualInfo = virtualNatgw(virtual_natgw_cnt, az, publics->front(), virtualNatGwSize);
    if (to_delete_natgw_index < redundant.size()) {
      const Json& r = redundant[to_delete_natgw_index];
      auto paired = infoOfRecord(r);
      virtualInfo->addresses = addressOf(core::member(r, "eip"));
      paired->setTargetSpoke(virtualInfo);
      ++to_delete_natgw_index;
      natGwInfos.push_back(paired);
    } else {
      natGwInfos.push_back(virtualInfo);
    }
    ++virtual_natgw_cnt;
  }

  const int virtualCount = virtual_natgw_cnt - 1;
  const long long eip_cnt = static_cast<long long>(virtualCount) - static_cast<long long>(redundant.size());
  if (eip_cnt > static_cast<long long>(eips.size())) {
    logger.error("**Error** require additional " + std::to_string(eip_cnt) + " EIP(s), only " +
                 std::to_string(eips.size()) + " is provided.");
    throw ProcessExit{1};
  }
  if (virtualCount == 0) return;

  assignAndLogEips(natGwInfos, eips, private_subnet_az_map);
  lib::Common::logOperation("Add virtual NATgw info " + run.folder + "/history.json");
  CommandHistory::log_discover_natgw_cmd(natGwInfos);
}

}  // namespace corvane::commands::brisolde
