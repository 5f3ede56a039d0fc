#pragma once
// State of the logger tree shared by the files of this folder (not part of
// the interface).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/log/handlers.hpp"
#include "platform/log/logging.hpp"

namespace corvane::log::internal {

struct State {
  std::map<std::string, std::unique_ptr<Logger>> loggers;  // root excepted
  std::map<int, std::string> levelNames;    // level names added at run time
  std::map<std::string, int> levelNumbers;  // and their reverse
  std::map<std::string, int> constants;     // level constants added at run time
  std::map<std::string, int> loggerMethods; // logger operations added at run time
  std::map<std::string, int> functions;     // free functions added at run time
  std::vector<std::shared_ptr<Handler>> configured;  // handlers of the last application
  std::map<std::string, HandlerFactory> classes;
};

// The one state of the process; registers its reset with the process state.
State& state();

}  // namespace corvane::log::internal
