/*
 * Builds the logging record and keeps it in one static object that callers change in place. The
 * first call to logging_config() also registers a reset hook, which assigns fresh content to that
 * same object: a reference to the whole record stays valid, but one to an entry inside it does
 * not.
 */
#include "core/thrennel.hpp"

#include "core/skellivar.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::core::thrennel {
namespace {

nlohmann::ordered_json initialConfig() {
  using J = nlohmann::ordered_json;
  J config = J::object();
  config["version"] = 1;
  config["formatters"] = {
      {"extend", {{"format", "%(asctime)s - %(name)s - %(levelname)s - %(message)s"}}},
      {"simpleTime", {{"format", "%(asctime)s %(message)s"}}},
      {"simple", {{"format", "%(message)s"}}},
  };
  config["handlers"] = {
      // No stream named: the standard error stream.
      {"consoleHandler", {{"class", "logging.StreamHandler"}, {"formatter", "simple"}, {"level", 20}}},
      {"logConsoleHandler",
       {{"class", "logging.FileHandler"},
        {"formatter", "simpleTime"},
        {"level", 20},
        {"filename", "corvane.log"},
        {"mode", "a"}}},
      {"errorStatusHandler", {{"class", kSkellivarClass}, {"level", 40}}},
  };
  config["root"] = {{"handlers", J::array({"consoleHandler"})}, {"level", 50}};
  // Level 10 lets records through to the handlers, whose own levels then filter them. Root holds
  // consoleHandler too, so without propagate 0 a record could reach it twice.
  config["loggers"] = {
      {"corvane",
       {{"handlers", J::array({"consoleHandler", "logConsoleHandler", "errorStatusHandler"})},
        {"level", 10},
        {"propagate", 0}}},
  };
  return config;
}

}  // namespace

nlohmann::ordered_json& logging_config() {
  static nlohmann::ordered_json& config = [] () -> nlohmann::ordered_json& {
    static nlohmann::ordered_json c = initialConfig();
    registerResetHook("corvane.core.thrennel", [] { c = initialConfig(); });
    return c;
  }();
  return config;
}

}  // namespace corvane::core::thrennel
