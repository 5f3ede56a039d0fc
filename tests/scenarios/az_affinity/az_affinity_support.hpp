#pragma once
// The moto fixture of the AZ-affinity modes (brisolde, then trulbeck), on
// top of the configuration-mode scenario support.
//
// VPC 10.60.0.0/16 in us-east-1 (AZs a, b, c):
//   public route table (0.0.0.0/0 to the igw): public subnets
//     10.60.1.0/24 (a, NAT gateway X), 10.60.2.0/24 (a, Y), 10.60.3.0/24
//     (b, Z), 10.60.4.0/24 (c, no NAT gateway);
//   X's private table: 0.0.0.0/0 and 10.50.0.0/16 to X, ::/0 to the igw, the
//     S3 gateway endpoint; subnets 10.60.101.0/24 (a), 10.60.111.0/24 (b),
//     10.60.112.0/24 (c);
//   Y's private table: 0.0.0.0/0 to Y; subnet 10.60.102.0/24 (a);
//   Z's private table: 0.0.0.0/0 to Z; subnet 10.60.103.0/24 (b);
//   the main table: the implicit subnet 10.60.120.0/24 (a);
//   one more EIP, free: the configured one;
//   traffic: X 4 Mbit/s, Y 1 Mbit/s, Z 2 Mbit/s. The kept NAT gateways X
//   and Z get 7.2 Mbit/s each (fail-over rule, plus 20 %), X, the first of
//   the two, as the primary with their sum: a size table with a step between
//   7.2 and 14.4 Mbit/s gives X a larger initial size than its own.
// Mode brisolde on it gives the list X and Z (merged), then Y paired with
// nat-virtual-1 in 10.60.4.0/24 (AZ c) on Y's EIP.
#include <functional>
#include <string>
#include <vector>

#include "scenarios/config_modes/config_modes_support.hpp"

namespace corvane::scenarios {

// What to leave out of the fixture, for the refusal cases.
struct AzFixtureOptions {
  bool withY = true;               // NAT gateway Y and its table
  bool withZ = true;               // NAT gateway Z and its table
  bool publicSubnetInC = true;     // 10.60.4.0/24
  int configuredEips = 1;
};

struct AzFixture {
  ConfigVpc vpc;               // nats: X, then Y and Z when present
  std::string x, y, z;         // NAT gateway ids (empty when left out)
  std::string xTable, yTable, zTable;
  std::string publicSubnetC;   // 10.60.4.0/24
  std::string privA, privB, privC, privY, privZ, implicitSubnet;
  std::string endpoint;        // the S3 gateway endpoint
  std::vector<std::string> configuredEips;  // public IPs
  std::vector<std::string> configuredAllocations;
};

class AzAffinityScenario : public ConfigModeScenario {
 protected:
  AzFixture seedAzFixture(const AzFixtureOptions& options = {});

  // The brisolde configuration of the fixture (vpcConfig with the
  // configured EIPs under vpc.eips).
  Json brisoldeConfig(const AzFixture& f) const;
  std::string writeBrisoldeConfig(const AzFixture& f, const std::string& name = "brisolde.yaml") const;

  // Command 0 of the VPC backup folder's history.json ("natgws"), or null.
  Json azAffinityList(const AzFixture& f) const;
  // A file of the VPC backup folder, parsed; null when absent.
  Json folderJson(const AzFixture& f, const std::string& rel) const;
  // The route tables of the VPC that the AZ clone made (Name "tessaro-..."),
  // in EC2's order.
  std::vector<std::string> cloneTables(const AzFixture& f);

  // Seeds the fixture, runs brisolde through once (status 0 asserted) and
  // gives the changing requests moto received, in order: the kill points of
  // the kill tables (at least 12: the backup's tag, the clean-up, two clones,
  // the merge's first move).
  std::vector<std::string> brisoldeChanges();

  // Runs corvane with `args` and kills it right after moto carried out the
  // k-th (from 1) of `changes` (the changing requests of a whole run, in
  // order, as changingMotoActionsSince lists them), its answer held.
  RunResult killAfterChange(const std::vector<std::string>& args, const std::vector<std::string>& changes,
                            std::size_t k);

  // The kill table: for each k from 1 to the number of brisoldeChanges(),
  // a fresh moto seeded with the fixture, its picture taken, brisolde killed
  // right after the k-th changing request (status -1 asserted), then `after`
  // with the fixture, its configuration file and the picture from before the
  // run.
  void eachKillAfterAChange(
      const std::function<void(const AzFixture& f, const std::string& yaml, const VpcSnapshot& before)>& after);
};

}  // namespace corvane::scenarios
