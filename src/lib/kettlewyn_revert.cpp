// The revert's check against the VPC's live routes.
#include "lib/kettlewyn_revert.hpp"

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/record_access.hpp"
#include "lib/quorrel.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/ec2_filters.hpp"
#include "platform/awssdk/ec2_records.hpp"
#include "platform/base/error.hpp"
#include "platform/base/files.hpp"
#include "platform/text/stored_json.hpp"

namespace corvane::lib::kettlewyn {
namespace {

std::string textOr(const Json& record, const char* key) {
  const Json* value = core::findMember(record, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// The available NAT gateways of the VPC, as the check needs them.
struct LiveNat {
  std::string id, subnet;
  std::optional<std::string> publicIp;
  std::set<std::string> allocations;
};

std::vector<LiveNat> liveNats(aws::Ec2Client& ec2, const std::string& vpc) {
  std::vector<LiveNat> out;
  for (const Json& natgw : quorrel::get_existing_natgws(ec2, nullptr, vpc)) {
    LiveNat nat{textOr(natgw, "NatGatewayId"), textOr(natgw, "SubnetId"), aws::natGatewayPublicIp(natgw), {}};
    if (const Json* addresses = core::findMember(natgw, "NatGatewayAddresses"); addresses && addresses->is_array())
      for (const Json& a : *addresses) {
        const std::string allocation = textOr(a, "AllocationId");
        if (!allocation.empty()) nat.allocations.insert(allocation);
      }
    out.push_back(std::move(nat));
  }
  return out;
}

// Whether an available NAT gateway stands in `place` (holding its EIP when
// the place names one).
bool servedAt(const std::vector<LiveNat>& nats, const core::UndoPlan::NatPlace& place) {
  for (const LiveNat& nat : nats)
    if (nat.subnet == place.subnet && (!place.eip || nat.publicIp == place.eip)) return true;
  return false;
}

std::string placeText(const core::UndoPlan::NatPlace& place) {
  return " of " + place.subnet + (place.eip ? " with " + *place.eip : std::string());
}

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : separator) + item;
  return out;
}

// Checks the NAT gateway backups the plan makes NAT gateways again from;
// adds to `remade` those that pass (with the place their backup gives) and
// to `problems` what stops the others.
void checkBackups(aws::Ec2Client& ec2, const std::string& vpc, const core::UndoPlan& plan,
                  const std::vector<LiveNat>& nats, const Json& addresses, const std::set<std::string>& gatewayIps,
                  std::map<std::string, core::UndoPlan::NatPlace>& remade, std::vector<std::string>& problems) {
  if (plan.recreated.empty() && plan.recordedSubnets.empty()) return;
  std::set<std::string> subnets;
  const Json described = ec2.describeSubnets(aws::inVpc(vpc));
  for (const Json& subnet : core::member(described, "Subnets"))
    subnets.insert(textOr(subnet, "SubnetId"));
  // A record that places a NAT gateway outside the VPC would send its routes
  // (or make it again) where no table of the VPC is served.
  std::set<std::pair<std::string, std::string>> told;
  for (const auto& [natId, subnet] : plan.recordedSubnets)
    if (!subnets.count(subnet) && told.insert({natId, subnet}).second)
      problems.push_back("the run's records place " + natId + " in " + subnet +
                         ", which is not a subnet of this run's VPC " + vpc);
  for (const core::UndoPlan::NatBackup& b : plan.recreated) {
    const std::string& file = b.file;
    try {
      if (!existsAt(file))
        throw Error("NAT gateway " + b.natId + " was deleted by this run and cannot be made again: its backup " +
                    file + " is missing");
      const Json backup = text::loadStoredJson(file);
      const std::string subnet = core::readStored(file, [&] { return core::textMember(backup, "SubnetId"); });
      for (const auto& [natId, recorded] : plan.recordedSubnets)
        if (natId == b.natId && recorded != subnet)
          throw Error(file + " names subnet " + subnet + ", but the run's records place " + b.natId + " in " +
                      recorded + "; no NAT gateway is created");
      if (!subnets.count(subnet))
        throw Error(file + " names subnet " + subnet + ", which is not a subnet of this run's VPC " + vpc +
                    "; no NAT gateway is created");
      const std::string ip = quorrel::backup_public_ip(backup, file);
      const std::string allocation = core::readStored(file, [&] {
        return core::textMember(core::itemOf(core::member(backup, "NatGatewayAddresses"), 0), "AllocationId");
      });
      const Json* held = nullptr;
      for (const Json& a : core::member(addresses, "Addresses"))
        if (textOr(a, "AllocationId") == allocation) held = &a;
      if (held == nullptr)
        throw Error(file + " names allocation " + allocation + ", which this account does not hold; no NAT gateway is created");
      if (textOr(*held, "PublicIp") != ip)
        throw Error(file + " names allocation " + allocation + ", which holds " + textOr(*held, "PublicIp") +
                    ", not the EIP " + ip + " it records; no NAT gateway is created");
      const std::string user = !textOr(*held, "NetworkInterfaceId").empty() ? textOr(*held, "NetworkInterfaceId")
                                                                          : textOr(*held, "InstanceId");
      if (!user.empty() || !textOr(*held, "AssociationId").empty()) {
        // Free once a gateway this revert removes lets it go, or in use by
        // the NAT gateway made again already (a revert run before).
        bool madeAgain = false;
        for (const LiveNat& nat : nats)
          if (nat.subnet == subnet && nat.allocations.count(allocation)) madeAgain = true;
        if (!madeAgain && !gatewayIps.count(ip))
          throw Error(file + ": its EIP " + ip + " (allocation " + allocation + ") is in use by " +
                      (user.empty() ? std::string("another resource") : user) + "; no NAT gateway is created");
      }
      remade[b.natId] = core::UndoPlan::NatPlace{subnet, ip};
    } catch (const std::exception& e) {
      problems.push_back(e.what());
    }
  }
}

}  // namespace

std::vector<RouteToPutBack> checkUndoPlan(aws::Ec2Client& ec2, const std::string& vpc, const core::UndoPlan& plan) {
  std::vector<RouteToPutBack> routes;
  const std::vector<core::UndoPlan::Gateway> gateways = plan.resolvedGateways();
  std::map<std::string, std::string> gatewayOfIp;
  for (const auto& g : gateways)
    if (g.publicIp) gatewayOfIp[*g.publicIp] = g.name;
  if (gatewayOfIp.empty() && plan.snapshots.empty() && plan.recreated.empty()) return routes;

  const Json tables = ec2.describeRouteTables(aws::inVpc(vpc));
  const std::vector<LiveNat> nats = liveNats(ec2, vpc);
  Json addresses = Json{{"Addresses", Json::array()}};
  if (!gatewayOfIp.empty() || !plan.recreated.empty()) addresses = ec2.describeAddresses();

  std::vector<std::string> problems;
  std::set<std::string> gatewayIps;
  for (const auto& [ip, name] : gatewayOfIp) gatewayIps.insert(ip);
  std::map<std::string, core::UndoPlan::NatPlace> remade;
  checkBackups(ec2, vpc, plan, nats, addresses, gatewayIps, remade, problems);

  // The routes through the gateways: their network interfaces (or
  // instances) are those holding the gateways' EIPs.
  std::map<std::string, std::string> gatewayOfTarget;
  for (const Json& a : core::member(addresses, "Addresses")) {
    auto it = gatewayOfIp.find(textOr(a, "PublicIp"));
    if (it == gatewayOfIp.end()) continue;
    for (const char* key : {"NetworkInterfaceId", "InstanceId"})
      if (!textOr(a, key).empty()) gatewayOfTarget[textOr(a, key)] = it->second;
  }
  for (const Json& table : core::member(tables, "RouteTables")) {
    const Json* list = core::findMember(table, "Routes");
    if (list == nullptr || !list->is_array()) continue;
    for (const Json& route : *list) {
      std::optional<std::string> through;
      for (const char* key : {"NetworkInterfaceId", "InstanceId"}) {
        auto it = gatewayOfTarget.find(textOr(route, key));
        if (it != gatewayOfTarget.end()) through = it->second;
      }
      auto dest = routeDestination(route);
      if (through && dest) routes.push_back({textOr(table, "RouteTableId"), *dest, *through});
    }
  }

  // Every snapshot the revert reads, read whole and checked now.
  // A snapshot refused is the cause to name: the routes it would have put
  // back are not then also reported as held by no snapshot.
  std::vector<StoredTable> stored;
  bool snapshotsRead = true;
  for (const std::string& folder : plan.snapshots) {
    try {
      for (StoredTable& t : readSnapshotFiles(folder)) stored.push_back(std::move(t));
    } catch (const std::exception& e) {
      problems.push_back(e.what());
      snapshotsRead = false;
    }
  }
  try {
    if (snapshotsRead) stored = placeSnapshotTables(ec2, std::move(stored), tableIdsOf(tables), vpc);
  } catch (const std::exception& e) {
    problems.push_back(e.what());
    snapshotsRead = false;
  }
  if (!snapshotsRead) routes.clear();
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> entries;
  for (const StoredTable& t : stored)
    for (const Json& route : core::listMember(t.table, "Routes")) {
      auto dest = routeDestination(route);
      const std::string nat = textOr(route, "NatGatewayId");
      if (dest && !nat.empty()) entries[{t.rtbId, dest->value}].push_back(nat);
    }

  std::vector<std::string> missing;
  for (const RouteToPutBack& r : routes) {
    const std::string where = r.destination.value + " in " + r.rtbId;
    auto found = entries.find({r.rtbId, r.destination.value});
    if (found == entries.end()) {
      missing.push_back(where + " (no route table snapshot holds it)");
      continue;
    }
    std::optional<std::string> gone;
    bool back = false;
    for (const std::string& nat : found->second) {
      bool available = false;
      for (const LiveNat& live : nats) available = available || live.id == nat;
      auto place = plan.places.find(nat);
      if (available || remade.count(nat) || (place != plan.places.end() && servedAt(nats, place->second))) {
        back = true;
        break;
      }
      if (!gone) gone = "NAT gateway " + nat + (place != plan.places.end() ? placeText(place->second) : "");
    }
    if (!back) missing.push_back(where + " (" + *gone + " is gone and nothing makes it again)");
  }
  if (!missing.empty())
    problems.push_back("routes through the gateways this revert removes cannot be put back: " +
                       joined(missing, ", "));
  if (!problems.empty()) throw Error(joined(problems, "; ") + "; nothing is undone, every record is kept");
  return routes;
}

void checkRoutesPutBack(aws::Ec2Client& ec2, const std::string& vpc, const std::vector<RouteToPutBack>& routes) {
  if (routes.empty() || !ec2.sendsChanges()) return;
  const Json tables = ec2.describeRouteTables(aws::inVpc(vpc));
  // By id once: each route looks its table up, not through every table.
  std::map<std::string, const Json*> byId;
  for (const Json& t : core::member(tables, "RouteTables")) byId[textOr(t, "RouteTableId")] = &t;
  std::vector<std::string> notBack;
  for (const RouteToPutBack& r : routes) {
    auto found = byId.find(r.rtbId);
    if (found == byId.end()) continue;
    const Json* table = found->second;
    bool back = false;
    const Json* list = core::findMember(*table, "Routes");
    if (list && list->is_array())
      for (const Json& route : *list) {
        auto dest = routeDestination(route);
        if (dest && dest->value == r.destination.value && !textOr(route, "NatGatewayId").empty() &&
            textOr(route, "State") != "blackhole")
          back = true;
      }
    if (!back) notBack.push_back(r.destination.value + " in " + r.rtbId);
  }
  if (!notBack.empty())
    throw Error("routes not put back on a NAT gateway: " + joined(notBack, ", "));
}

}  // namespace corvane::lib::kettlewyn
