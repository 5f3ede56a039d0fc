#include <iostream>

#include "app/program_modes.hpp"
#include "platform/base/error.hpp"

namespace corvane::app {

int runConfigurationMode(const ArgfileOptions&, const std::vector<std::string>&) {
  std::cerr << "**Error** The configuration-driven mode (--yaml_file) is not available in this "
               "build; nothing was changed.\n";
  throw ProcessExit{1};
}

}  // namespace corvane::app
