#pragma once
// What a revert (or the undo of a failed step) is about to do, gathered from
// its records before its first change, so that the VPC's live routes can be
// checked against it (lib/kettlewyn_revert.hpp): which gateways it removes or
// switches SNAT off on, which route-table snapshots it puts routes back from,
// which deleted NAT gateways it makes again from their backups, and where
// the run's own records place each NAT gateway (subnet and EIP).
//
// A plain record: each memento adds what its own undo does
// (Memento::addToUndoPlan), and a mode adds what it undoes without a record.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::core {

struct UndoPlan {
  // A gateway whose removal, or whose SNAT switched off, takes the routes
  // that go through it. Its EIP leads to its network interface through EC2;
  // a gateway known by name only gets its EIP from another entry of the
  // same name (resolvedGateways()).
  struct Gateway {
    std::string name;
    std::optional<std::string> publicIp;
  };
  // A NAT gateway that the undo makes again from its backup file.
  struct NatBackup {
    std::string natId;
    std::string file;
  };
  // Where the records place a NAT gateway: its subnet and, when they say, its
  // EIP. The routes of a gone NAT gateway go back to the one that now holds
  // that subnet and EIP.
  struct NatPlace {
    std::string subnet;
    std::optional<std::string> eip;
  };

  std::vector<Gateway> gateways;
  std::vector<std::string> snapshots;  // snapshot folders, each once
  std::vector<NatBackup> recreated;
  std::map<std::string, NatPlace> places;
  // Every subnet a record gives a NAT gateway (id, subnet), the first one
  // or not: records that disagree, or a subnet outside the VPC, are refused.
  std::vector<std::pair<std::string, std::string>> recordedSubnets;
  // What a refusal keeps, for its line: the records, or (for a revert that
  // keeps none) what it leaves in place.
  std::string kept = "every record is kept";

  // Nothing that the live routes depend on.
  bool empty() const { return gateways.empty() && snapshots.empty() && recreated.empty(); }

  void addGateway(const std::string& name, const std::optional<std::string>& publicIp) {
    gateways.push_back({name, publicIp});
  }
  void addSnapshot(const std::string& folder) {
    for (const std::string& f : snapshots)
      if (f == folder) return;
    snapshots.push_back(folder);
  }
  // The first record to place a NAT gateway wins; a later one only adds an
  // EIP that the first did not know.
  void addPlace(const std::string& natId, const std::string& subnet, const std::optional<std::string>& eip) {
    recordedSubnets.emplace_back(natId, subnet);
    auto [it, added] = places.emplace(natId, NatPlace{subnet, eip});
    if (!added && !it->second.eip && eip && it->second.subnet == subnet) it->second.eip = eip;
  }
  // The gateways with their EIPs: a name-only entry takes the EIP of an
  // entry of the same name; one that none gives stays without.
  std::vector<Gateway> resolvedGateways() const {
    std::vector<Gateway> out = gateways;
    for (Gateway& g : out) {
      if (g.publicIp) continue;
      for (const Gateway& other : gateways)
        if (other.name == g.name && other.publicIp) g.publicIp = other.publicIp;
    }
    return out;
  }
};

}  // namespace corvane::core
