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

// The subnets a check names, each of the VPC, of another VPC, or gone: the
// VPC's read once, the others in one look-up by id.
class Subnets {
 public:
  Subnets(aws::Ec2Client& ec2, const std::string& vpc) : ec2_(ec2), vpc_(vpc) {}
  // Reads what telling `wanted` apart needs: nothing when it is empty.
  void learn(const std::set<std::string>& wanted) {
    if (wanted.empty()) return;
    if (!ofVpc_) {
      ofVpc_.emplace();
      const Json described = ec2_.describeSubnets(aws::inVpc(vpc_));
      for (const Json& subnet : core::member(described, "Subnets")) ofVpc_->insert(textOr(subnet, "SubnetId"));
    }
    Json outside = Json::array();
    for (const std::string& s : wanted)
      if (!ofVpc_->count(s) && looked_.insert(s).second) outside.push_back(s);
    if (outside.empty()) return;
    const Json described =
        ec2_.describeSubnets({{"Filters", Json::array({Json{{"Name", "subnet-id"}, {"Values", outside}}})}});
    for (const Json& subnet : core::member(described, "Subnets")) elsewhere_.insert(textOr(subnet, "SubnetId"));
  }
  bool inVpc(const std::string& s) const { return ofVpc_ && ofVpc_->count(s); }
  // Why `s` is no place for a NAT gateway of the VPC; "" when it is one.
  std::string fault(const std::string& s) const {
    if (inVpc(s)) return "";
    if (elsewhere_.count(s)) return s + " is not a subnet of this run's VPC " + vpc_;
    return "subnet " + s + " no longer exists";
  }
  // The same, following the subnet's name in a line.
  std::string after(const std::string& s) const {
    if (elsewhere_.count(s)) return ", which is not a subnet of this run's VPC " + vpc_;
    return ": subnet " + s + " no longer exists";
  }

 private:
  aws::Ec2Client& ec2_;
  const std::string& vpc_;
  std::optional<std::set<std::string>> ofVpc_;
  std::set<std::string> looked_, elsewhere_;
};

// A NAT gateway backup the plan makes a NAT gateway again from, as read.
struct ReadBackup {
  const core::UndoPlan::NatBackup* entry;
  Json backup;         // null: it could not be read (`problem` says why)
  std::string subnet;  // the SubnetId it gives
  std::string problem;
};

std::vector<ReadBackup> readBackups(const core::UndoPlan& plan) {
  std::vector<ReadBackup> out;
  for (const core::UndoPlan::NatBackup& b : plan.recreated) {
    ReadBackup r{&b, nullptr, "", ""};
    try {
      if (!existsAt(b.file))
        throw Error("NAT gateway " + b.natId + " was deleted by this run and cannot be made again: its backup " +
                    b.file + " is missing");
      Json backup = text::loadStoredJson(b.file);
      r.subnet = core::readStored(b.file, [&] { return core::textMember(backup, "SubnetId"); });
      r.backup = std::move(backup);
    } catch (const std::exception& e) {
      r.problem = e.what();
    }
    out.push_back(std::move(r));
  }
  return out;
}

// The subnets that checkBackups names: each backup's and every subnet the
// records give a NAT gateway made again.
std::set<std::string> backupSubnets(const core::UndoPlan& plan, const std::vector<ReadBackup>& backups) {
  std::set<std::string> out;
  for (const ReadBackup& r : backups) {
    if (!r.subnet.empty()) out.insert(r.subnet);
    for (const auto& [natId, subnet] : plan.recordedSubnets)
      if (natId == r.entry->natId) out.insert(subnet);
  }
  return out;
}

// Checks the NAT gateway backups the plan makes NAT gateways again from;
// adds to `remade` those that pass (with the place their backup gives) and
// to `problems` what stops the others. The records' places are checked for
// those NAT gateways only: a place the revert does not use is none of its
// concern.
void checkBackups(const core::UndoPlan& plan, const std::vector<ReadBackup>& backups, const Subnets& subnets,
                  const std::vector<LiveNat>& nats, const Json& addresses, const std::set<std::string>& gatewayIps,
                  std::map<std::string, core::UndoPlan::NatPlace>& remade, std::vector<std::string>& problems) {
  // A record that places a NAT gateway made again outside the VPC would
  // make it again where no table of the VPC is served.
  std::set<std::pair<std::string, std::string>> told;
  for (const ReadBackup& r : backups)
    for (const auto& [natId, subnet] : plan.recordedSubnets)
      if (natId == r.entry->natId && !subnets.inVpc(subnet) && told.insert({natId, subnet}).second)
        problems.push_back("the run's records place " + natId + " in " + subnet + subnets.after(subnet));
  for (const ReadBackup& r : backups) {
    const std::string& file = r.entry->file;
    const std::string& subnet = r.subnet;
    try {
      if (!r.problem.empty()) throw Error(r.problem);
      const Json& backup = r.backup;
      for (const auto& [natId, recorded] : plan.recordedSubnets)
        if (natId == r.entry->natId && recorded != subnet)
          throw Error(file + " names subnet " + subnet + ", but the run's records place " + r.entry->natId + " in " +
                      recorded + "; no NAT gateway is created");
      if (!subnets.inVpc(subnet))
        throw Error(file + " names subnet " + subnet + subnets.after(subnet) + "; no NAT gateway is created");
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
      remade[r.entry->natId] = core::UndoPlan::NatPlace{subnet, ip};
    } catch (const std::exception& e) {
      problems.push_back(e.what());
    }
  }
}

// A gateway of the plan by name, with its EIP when the records give one.
std::map<std::string, std::optional<std::string>> gatewaysByName(const core::UndoPlan& plan) {
  std::map<std::string, std::optional<std::string>> out;
  for (const core::UndoPlan::Gateway& g : plan.resolvedGateways()) {
    std::optional<std::string>& ip = out[g.name];
    if (!ip) ip = g.publicIp;
  }
  return out;
}

// The check of one plan, in the steps that checkUndoPlan takes; what each
// step finds is kept for the steps after it.
class PlanCheck {
 public:
  PlanCheck(aws::Ec2Client& ec2, const std::string& vpc, const core::UndoPlan& plan, const GatewayListing& listing)
      : ec2_(ec2), vpc_(vpc), plan_(plan), listing_(listing) {}

  std::vector<RouteToPutBack> run() {
    const auto gateways = gatewaysByName(plan_);
    if (gateways.empty() && plan_.snapshots.empty() && plan_.recreated.empty()) return {};
    tieGatewaysToEips(gateways);
    readVpc();
    tieGatewaysToTargets();
    findRoutesThroughGateways();
    readSnapshots();
    findSnapshotRoutesGoingNowhere();
    checkNatGatewaysMadeAgain();
    checkWaysBack();
    if (!problems_.empty()) throw Error(joined(problems_, "; ") + "; nothing is undone, " + plan_.kept);
    return routes_;
  }

 private:
  // The controller's list, asked once and only when needed. Without a
  // listing nothing can be told gone.
  std::optional<std::optional<std::string>> listedAs(const std::string& name) {
    if (!listing_) return std::optional<std::string>();
    if (!listed_) listed_ = listing_();
    auto it = listed_->find(name);
    if (it == listed_->end()) return std::nullopt;
    return it->second;
  }

  // Each gateway's EIP: the records', else the controller's. A gateway the
  // controller no longer lists has nothing left to remove.
  void tieGatewaysToEips(const std::map<std::string, std::optional<std::string>>& gateways) {
    for (const auto& [name, recorded] : gateways) {
      if (recorded) {
        gatewayOfIp_[*recorded] = name;
        continue;
      }
      const auto onList = listedAs(name);
      if (!onList) continue;
      if (!*onList) {
        problems_.push_back("spoke gateway " + name + ": no record gives its EIP and " +
                            (listing_ ? "the controller lists it without one"
                                      : "the controller's list of gateways was not read") +
                            ", so the routes through it cannot be found; to go on, give the gateway its EIP back "
                            "at the controller, or remove the gateway there");
        continue;
      }
      gatewayOfIp_[**onList] = name;
    }
  }

  void readVpc() {
    tables_ = ec2_.describeRouteTables(aws::inVpc(vpc_));
    nats_ = liveNats(ec2_, vpc_);
    for (const LiveNat& nat : nats_) available_.insert(nat.id);
    addresses_ = Json{{"Addresses", Json::array()}};
    if (!gatewayOfIp_.empty() || !plan_.recreated.empty()) addresses_ = ec2_.describeAddresses();
  }

  // The gateways' network interfaces (or instances) are those holding the
  // gateways' EIPs. An EIP that EC2 places on nothing ties its gateway to
  // nothing: the controller's list tells a gone gateway (nothing to remove)
  // from one that cannot be traced.
  void tieGatewaysToTargets() {
    std::set<std::string> placed;
    for (const Json& a : core::member(addresses_, "Addresses")) {
      auto it = gatewayOfIp_.find(textOr(a, "PublicIp"));
      if (it == gatewayOfIp_.end()) continue;
      for (const char* key : {"NetworkInterfaceId", "InstanceId"})
        if (!textOr(a, key).empty()) {
          gatewayOfTarget_[textOr(a, key)] = it->second;
          placed.insert(it->first);
        }
    }
    for (const auto& [ip, name] : gatewayOfIp_) {
      gatewayIps_.insert(ip);
      if (placed.count(ip) || !listedAs(name)) continue;
      problems_.push_back("spoke gateway " + name + (listing_ ? " is listed by the controller, but" : ":") +
                          " EC2 places its EIP " + ip +
                          " on no network interface or instance, so the routes through it cannot be found; to go "
                          "on, put that EIP back on the gateway, or remove the gateway at the controller");
    }
  }

  // (a): the routes through the gateways; every live route is kept by table
  // and destination for (b).
  void findRoutesThroughGateways() {
    for (const Json& table : core::member(tables_, "RouteTables")) {
      const std::string rtb = textOr(table, "RouteTableId");
      auto& byDestination = liveRoutes_[rtb];
      const Json* list = core::findMember(table, "Routes");
      if (list == nullptr || !list->is_array()) continue;
      for (const Json& route : *list) {
        auto dest = routeDestination(route);
        if (!dest) continue;
        byDestination[dest->value] = &route;
        std::optional<std::string> through;
        for (const char* key : {"NetworkInterfaceId", "InstanceId"}) {
          auto it = gatewayOfTarget_.find(textOr(route, key));
          if (it != gatewayOfTarget_.end()) through = it->second;
        }
        if (through && duties_.insert({rtb, dest->value}).second) routes_.push_back({rtb, *dest, *through});
      }
    }
    throughGateways_ = routes_.size();
  }

  // Every snapshot the revert reads, read whole and checked now. A
  // snapshot refused is the cause to name: the routes it would have put
  // back are not then also reported as held by no snapshot.
  void readSnapshots() {
    bool read = true;
    for (const std::string& folder : plan_.snapshots) {
      try {
        for (StoredTable& t : readSnapshotFiles(folder)) stored_.push_back(std::move(t));
      } catch (const std::exception& e) {
        problems_.push_back(e.what());
        read = false;
      }
    }
    try {
      if (read) stored_ = placeSnapshotTables(ec2_, std::move(stored_), tableIdsOf(tables_), vpc_);
    } catch (const std::exception& e) {
      problems_.push_back(e.what());
      read = false;
    }
    if (read) return;
    routes_.clear();
    stored_.clear();
  }

  // (b): each snapshot route, missing from its table or going nowhere; and
  // every snapshot entry, the ways back of the routes to put back. A route
  // that was a blackhole when the snapshot was taken is never put back (the
  // restore leaves it out): neither a duty nor a way back. A route the
  // operator pointed elsewhere is left to the restore.
  void findSnapshotRoutesGoingNowhere() {
    for (const StoredTable& t : stored_)
      for (const Json& route : core::listMember(t.table, "Routes")) {
        auto dest = routeDestination(route);
        const std::string nat = textOr(route, "NatGatewayId");
        if (!dest || nat.empty() || isBlackhole(route)) continue;
        entries_[{t.rtbId, dest->value}].push_back(nat);
        auto table = liveRoutes_.find(t.rtbId);
        if (table == liveRoutes_.end()) continue;
        auto live = table->second.find(dest->value);
        const bool missing = live == table->second.end() || textOr(*live->second, "State") == "blackhole" ||
                             (!textOr(*live->second, "NatGatewayId").empty() &&
                              !available_.count(textOr(*live->second, "NatGatewayId")));
        if (missing && duties_.insert({t.rtbId, dest->value}).second) routes_.push_back({t.rtbId, *dest, ""});
      }
  }

  // The backups of the NAT gateways made again, checked; the places that
  // the routes' gone NAT gateways would go back to, and the backups'
  // subnets, told apart (of the VPC, another VPC's, gone) at once.
  void checkNatGatewaysMadeAgain() {
    const std::vector<ReadBackup> backups = readBackups(plan_);
    std::set<std::string> named = backupSubnets(plan_, backups);
    for (const RouteToPutBack& r : routes_) {
      auto found = entries_.find({r.rtbId, r.destination.value});
      if (found == entries_.end()) continue;
      for (const std::string& nat : found->second) {
        auto place = plan_.places.find(nat);
        if (!available_.count(nat) && place != plan_.places.end() && !servedAt(nats_, place->second))
          named.insert(place->second.subnet);
      }
    }
    subnets_.learn(named);
    checkBackups(plan_, backups, subnets_, nats_, addresses_, gatewayIps_, remade_, problems_);
  }

  // Why no NAT gateway takes the route at (rtb, destination) back; no value
  // when one does.
  std::optional<std::string> noWayBack(const std::vector<std::string>& nats) const {
    std::optional<std::string> lost;
    for (const std::string& nat : nats) {
      auto place = plan_.places.find(nat);
      if (available_.count(nat) || remade_.count(nat) ||
          (place != plan_.places.end() && servedAt(nats_, place->second)))
        return std::nullopt;
      if (lost) continue;
      lost = "NAT gateway " + nat;
      if (place == plan_.places.end()) {
        lost = *lost + " is gone and nothing makes it again";
        continue;
      }
      lost = *lost + placeText(place->second) + " is gone and nothing makes it again";
      if (const std::string fault = subnets_.fault(place->second.subnet); !fault.empty()) lost = *lost + ": " + fault;
    }
    return lost;
  }

  // Each route of (a) and (b) needs a snapshot entry naming a NAT gateway
  // that serves, or that the revert makes again.
  void checkWaysBack() {
    std::vector<std::string> missing[2];
    bool notHeld = false, gone = false;
    for (std::size_t i = 0; i < routes_.size(); ++i) {
      const RouteToPutBack& r = routes_[i];
      std::vector<std::string>& list = missing[i < throughGateways_ ? 0 : 1];
      const std::string where = r.destination.value + " in " + r.rtbId;
      auto found = entries_.find({r.rtbId, r.destination.value});
      if (found == entries_.end()) {
        list.push_back(where + " (no route table snapshot holds it)");
        notHeld = true;
      } else if (const auto lost = noWayBack(found->second)) {
        list.push_back(where + " (" + *lost + ")");
        gone = true;
      }
    }
    std::vector<std::string> ways;
    if (notHeld) ways.push_back("bring back the snapshot that held a route, or move or remove that route");
    if (gone)
      ways.push_back("make each NAT gateway named again in its subnet with its EIP, or point its routes elsewhere");
    if (!missing[0].empty())
      problems_.push_back("routes through the gateways this revert removes cannot be put back: " +
                          joined(missing[0], ", "));
    if (!missing[1].empty())
      problems_.push_back("routes of the snapshots this revert restores, missing from their tables or going "
                          "nowhere, cannot be put back: " +
                          joined(missing[1], ", "));
    if (!ways.empty()) problems_.push_back("to go on, " + joined(ways, "; or "));
  }

  aws::Ec2Client& ec2_;
  const std::string& vpc_;
  const core::UndoPlan& plan_;
  const GatewayListing& listing_;
  std::optional<ListedGateways> listed_;
  std::vector<std::string> problems_;
  std::vector<RouteToPutBack> routes_;
  std::size_t throughGateways_ = 0;  // routes_ of (a), before those of (b)
  std::map<std::string, std::string> gatewayOfIp_, gatewayOfTarget_;
  std::set<std::string> gatewayIps_, available_;
  Json tables_, addresses_;
  std::vector<LiveNat> nats_;
  std::set<std::pair<std::string, std::string>> duties_;
  std::map<std::string, std::map<std::string, const Json*>> liveRoutes_;
  std::vector<StoredTable> stored_;
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> entries_;
  Subnets subnets_{ec2_, vpc_};
  std::map<std::string, core::UndoPlan::NatPlace> remade_;
};

}  // namespace

std::vector<RouteToPutBack> checkUndoPlan(aws::Ec2Client& ec2, const std::string& vpc, const core::UndoPlan& plan,
                                          const GatewayListing& listing) {
  return PlanCheck(ec2, vpc, plan, listing).run();
}

void checkRoutesPutBack(aws::Ec2Client& ec2, const std::string& vpc, const std::vector<RouteToPutBack>& routes) {
  if (routes.empty() || !ec2.sendsChanges()) return;
  const Json tables = ec2.describeRouteTables(aws::inVpc(vpc));
  std::set<std::string> available;
  for (const LiveNat& nat : liveNats(ec2, vpc)) available.insert(nat.id);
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
        if (dest && dest->value == r.destination.value && available.count(textOr(route, "NatGatewayId")) &&
            textOr(route, "State") != "blackhole")
          back = true;
      }
    if (!back) notBack.push_back(r.destination.value + " in " + r.rtbId);
  }
  if (!notBack.empty())
    throw Error("routes not put back on a NAT gateway: " + joined(notBack, ", "));
}

}  // namespace corvane::lib::kettlewyn
