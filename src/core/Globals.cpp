/*
 * Defines the process-wide settings with their start values and the reset that puts the changeable
 * ones back. The endpoint type map lives outside the class, behind a function local to the file,
 * and is reached through its setter and getter. Static initialisation registers reset as a hook,
 * so start values stand both in the definitions and in reset, and the two must agree.
 */
#include "core/Globals.hpp"

#include <algorithm>

#include "platform/base/process_state.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::core {

bool Globals::dry_run = false;
int Globals::cmdcnt = -1;
GatewaySizeTable Globals::GATEWAY_SIZE_TABLE = Globals::defaultGatewaySizeTable();
const std::vector<std::string> Globals::ModeIds = {
    "brisolde", "ostrelun", "trulbeck", "wendlish",
    "drommick", "garbisk",  "peskarin", "gateway_size_table",
};
const std::vector<std::string> Globals::VPC_MIGRATION_ModeIds = {"fennimar"};
std::shared_ptr<AwsClients> Globals::aws_client_manager;
std::string Globals::controller_ip;
std::string Globals::CID;
int Globals::HS_LIMIT = 2;
const std::string Globals::VIRTUAL_NATGW = "nat-virtual-";

namespace {

// Built on the first call, so a static initialiser in another source file can use the map before
// this file's statics are set.
nlohmann::ordered_json& endpointTypeMap() {
  static nlohmann::ordered_json map = nlohmann::ordered_json::object();
  return map;
}

// Defined after the members above, so the hook is registered once they hold
// their start values; any use of Globals links this file and so registers it.
const bool kResetRegistered = [] {
  registerResetHook("corvane.core.Globals", &Globals::reset);
  return true;
}();

}  // namespace

void Globals::setEndPointTypeMap(const nlohmann::ordered_json& endpointTypes) {
  endpointTypeMap() = endpointTypes;
}

const nlohmann::ordered_json& Globals::getEndPointTypeMap() { return endpointTypeMap(); }

GatewaySizeTable Globals::defaultGatewaySizeTable() {
  // The baseline network bandwidth of each instance size.
  return {
      {"t3.medium", 256e6}, {"c5.large", 750e6},   {"c5.xlarge", 1.25e9}, {"c5.2xlarge", 2.5e9},
      {"c5.4xlarge", 5e9},  {"c5n.4xlarge", 15e9}, {"c5n.9xlarge", 50e9},
  };
}

void Globals::reset() {
  dry_run = false;
  cmdcnt = -1;
  GATEWAY_SIZE_TABLE = defaultGatewaySizeTable();
  // Drops this reference only; the clients live on while another shared_ptr holds them.
  aws_client_manager.reset();
  controller_ip.clear();
  CID.clear();
  HS_LIMIT = 2;
  endpointTypeMap() = nlohmann::ordered_json::object();
}

bool containsModeId(const std::vector<std::string>& ids, const nlohmann::ordered_json& id) {
  // get_ref throws on a value that is not a string, so a number or null id answers false here
  // instead.
  if (!id.is_string()) return false;
  const auto& text = id.get_ref<const std::string&>();
  return std::find(ids.begin(), ids.end(), text) != ids.end();
}

std::string modeIdsText(const std::vector<std::string>& ids) {
  return text::repr(nlohmann::ordered_json(ids));
}

}  // namespace corvane::core
