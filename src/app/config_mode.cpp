#include "app/config_mode.hpp"

#include <climits>
#include <iostream>
#include <memory>
#include <ostream>

#include "app/program_modes.hpp"
#include "commands/mode_registry.hpp"
#include "commands/memento.hpp"
#include "commands/ulvesta.hpp"
#include "core/Globals.hpp"
#include "core/config.hpp"
#include "core/fralvinet.hpp"
#include "core/noskelde.hpp"
#include "core/ravelund.hpp"
#include "core/skellivar.hpp"
#include "lib/brackwen.hpp"
#include "lib/haverlock.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::app {
namespace {

using commands::BaseCaseHandler;
using commands::HandlerClass;
using commands::HandlerOperation;
using core::Globals;
using Json = nlohmann::ordered_json;

// Options whose value is a secret and never reaches a log.
const char* const kPasswordOptions[] = {"--controller-password"};

// Before the logs are placed nothing reaches a log file, so a start-up
// failure is told on the standard output.
[[noreturn]] void failStartUp(std::ostream& out, const std::string& reason) {
  out << "**Error** " << reason << std::endl;
  throw ProcessExit{1};
}

std::string reasonOf(const Error& e) {
  if (dynamic_cast<const KeyError*>(&e) != nullptr) return std::string("missing key ") + e.what();
  return e.what();
}

// What every run of the program needs before a handler can be looked up or a
// log placed. Each registration may run again (tests call this after a reset
// of the process state).
void registerProgramClasses() {
  core::registerSkellivar();
  commands::registerAllMementos();
  // A handler entered before the start-up (a test's stand-in) keeps its mode
  // id; in a program run the registry is empty here.
  const auto entered = BaseCaseHandler::map();
  commands::registerAllHandlers();
  for (const auto& [modeId, handler] : entered) BaseCaseHandler::map()[modeId] = handler;
  // The shared S3 operations of the handlers reach the backup mirror through
  // the AWS clients of the configuration they are given.
  BaseCaseHandler::setS3ClientSource(
      [](const Json& config) { return lib::AwsClientManager(config).getS3Client(); });
}

void loadGatewaySizeTable(const std::string& path, std::ostream& out) {
  Json table;
  try {
    table = core::noskelde::load_from_yaml(path);
  } catch (const Error& e) {
    failStartUp(out, reasonOf(e));
  }
  Globals::GATEWAY_SIZE_TABLE = core::noskelde::toGatewaySizeTable(table);
}

Json loadConfiguration(const std::string& path, std::ostream& out) {
  try {
    return core::config::load_from_yaml(path);
  } catch (const Error& e) {
    failStartUp(out, reasonOf(e));
  }
}

// The handler the configuration's id names; the id must be text.
const HandlerClass& handlerOf(const Json& config, const std::string& path, std::ostream& out) {
  const auto id = config.find("id");
  if (id == config.end() || id->is_null()) failStartUp(out, "The configuration " + path + " has no id");
  const auto& handlers = BaseCaseHandler::map();
  const auto found = id->is_string() ? handlers.find(id->get<std::string>()) : handlers.end();
  if (found == handlers.end()) {
    std::vector<std::string> known;
    for (const auto& [modeId, handler] : handlers) known.push_back(modeId);
    failStartUp(out, "No handler for the mode id " + text::repr(*id) + " of " + path +
                         ", expecting one of " + core::modeIdsText(known));
  }
  return found->second;
}

// Main log in the configuration's log folder; a multi-account configuration
// takes the folder of its first VPC and is narrowed to --vpcs afterwards.
void placeLogs(Json& config, const ArgfileOptions& ns, const std::string& path, std::ostream& out) {
  try {
    if (core::containsModeId(Globals::VPC_MIGRATION_ModeIds, config["id"])) {
      core::fralvinet firstVpc(config);
      lib::Common::initLogLocation(firstVpc.getConfig());
    } else {
      lib::Common::initLogLocation(config);
    }
  } catch (const Error& e) {
    failStartUp(out, "Cannot place the logs from " + path + ": " + reasonOf(e));
  }
  if (ns.vpcs && core::containsModeId(Globals::VPC_MIGRATION_ModeIds, config["id"])) {
    lib::Common::filterVpcInConfig(config, *ns.vpcs);
  }
}

void call(const HandlerOperation& operation, const char* name, const Json& config) {
  if (!operation) {
    log::getLogger("corvane.app.config_mode")
        .error(std::string("**Error** The handler of mode ") + text::repr(config["id"]) +
               " has no " + name + " operation");
    throw ProcessExit{1};
  }
  operation(config);
}

}  // namespace

std::string loggedCommandLine(const std::vector<std::string>& words) {
  std::string line = "corvane";
  for (size_t i = 0; i < words.size(); ++i) {
    std::string word = words[i];
    for (const std::string option : kPasswordOptions) {
      if (word == option && i + 1 < words.size()) {
        word += std::string(" ") + kMaskedPassword;
        ++i;
      } else if (word.rfind(option + "=", 0) == 0) {
        word = option + "=" + kMaskedPassword;
      }
    }
    line += " " + word;
  }
  return line;
}

int runConfigurationMode(const ArgfileOptions& ns, const std::vector<std::string>& words,
                         std::ostream& out) {
  registerProgramClasses();
  applyRunSettings(ns);

  if (ns.gateway_size_table && !ns.gateway_size_table->empty()) {
    loadGatewaySizeTable(*ns.gateway_size_table, out);
  }
  const std::string path = ns.yaml_file.value_or("");
  Json config = loadConfiguration(path, out);
  // A copy: the operations below may change the registry.
  const HandlerClass handler = handlerOf(config, path, out);
  placeLogs(config, ns, path, out);
  lib::Common::logCommandOptions(loggedCommandLine(words));

  if (ns.clear_s3) call(handler.clear_s3, "clear_s3", config);
  if (ns.s3_download_only) {
    call(handler.s3_download, "s3_download", config);
  } else if (ns.revert) {
    call(handler.revert, "revert", config);
  } else if (ns.cleanup) {
    call(handler.cleanup, "cleanup", config);
  } else {
    call(handler.execute, "execute", config);
  }
  return core::ravelund().getStatus();
}

int runConfigurationMode(const ArgfileOptions& ns, const std::vector<std::string>& words) {
  return runConfigurationMode(ns, words, std::cout);
}

}  // namespace corvane::app
