// The corvane program.
#include <iostream>
#include <string>
#include <vector>

#include "app/cli_options.hpp"
#include "app/run_main.hpp"
#include "platform/base/error.hpp"

namespace {

// Neither mode is built into this program yet: say so plainly and stop,
// rather than look as if a migration ran.
[[noreturn]] void stopModeNotAvailable(corvane::app::Mode mode) {
  std::cerr << "**Error** "
            << (mode == corvane::app::Mode::ConfigurationDriven
                    ? "The configuration-driven mode (--yaml_file)"
                    : "The single-VPC flow")
            << " is not available in this build; nothing was changed.\n";
  throw corvane::ProcessExit{1};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  return corvane::app::runMain([&] {
    const corvane::app::CommandLine commandLine = corvane::app::parseCommandLine(words);
    corvane::app::applyRunSettings(commandLine.ns);
    stopModeNotAvailable(commandLine.mode);
  });
}
