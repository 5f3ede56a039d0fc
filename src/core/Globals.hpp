#pragma once
// Process-wide settings and shared objects of a run. Modules read and write
// the static members on the class itself; no object is made. Every member
// goes back to its start value when a test resets process state.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/aws_clients.hpp"

namespace corvane::core {

// Instance size and the throughput it guarantees, in bits per second.
using GatewaySize = std::pair<std::string, double>;
using GatewaySizeTable = std::vector<GatewaySize>;

class Globals {
 public:
  Globals() = delete;

  // Set from the command line: no changing request and no record file when set.
  static bool dry_run;
  // Set from the command line: 0 or more stops the NAT gateway loop after
  // that many NAT gateways; negative means no limit.
  static int cmdcnt;
  // Sizes a replacement spoke gateway can have, ascending by throughput,
  // never empty. Replaced for a run by a loaded gateway size table.
  static GatewaySizeTable GATEWAY_SIZE_TABLE;
  // Ids of the per-VPC configurations and of the gateway size table document.
  static const std::vector<std::string> ModeIds;
  // Ids of the multi-account configurations.
  static const std::vector<std::string> VPC_MIGRATION_ModeIds;
  // The AWS clients of the current configuration (a lib::AwsClientManager);
  // set by a handler before its steps run, read by mementos when they restore.
  static std::shared_ptr<AwsClients> aws_client_manager;
  // Address of the controller and the session id of the login (the session
  // id is a secret: never log or print it).
  static std::string controller_ip;
  static std::string CID;
  // Most spoke gateways a VPC gets when its hs_mode is not 2.
  static int HS_LIMIT;
  // Prefix of the ids of placeholder NAT gateways, which exist only in the
  // records; no id that AWS gives a NAT gateway begins with it.
  static const std::string VIRTUAL_NATGW;

  // Keeps the map from VPC endpoint id to endpoint type (an object) found by
  // discovery.
  static void setEndPointTypeMap(const nlohmann::ordered_json& endpointTypes);
  static const nlohmann::ordered_json& getEndPointTypeMap();

  // The table in force when no gateway size table is given.
  static GatewaySizeTable defaultGatewaySizeTable();

  // Puts every member back to its start value.
  static void reset();
};

// Whether `id` is text equal to one of `ids`.
bool containsModeId(const std::vector<std::string>& ids, const nlohmann::ordered_json& id);

// The text that stands for a container of mode ids in messages:
// ['brisolde', 'ostrelun', ...].
std::string modeIdsText(const std::vector<std::string>& ids);

}  // namespace corvane::core
