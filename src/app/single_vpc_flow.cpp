#include <iostream>

#include "app/program_modes.hpp"
#include "platform/base/error.hpp"

namespace corvane::app {

int runSingleVpcFlow(const FullOptions&) {
  std::cerr << "**Error** The single-VPC flow is not available in this build; nothing was "
               "changed.\n";
  throw ProcessExit{1};
}

}  // namespace corvane::app
