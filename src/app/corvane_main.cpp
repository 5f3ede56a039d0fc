// The corvane program.
#include <string>
#include <vector>

#include "app/cli_options.hpp"
#include "app/program_modes.hpp"
#include "app/run_main.hpp"
#include "platform/base/error.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  return corvane::app::runMain([&] {
    const corvane::app::CommandLine commandLine = corvane::app::parseCommandLine(words);
    // Both modes set the run flags; only the configuration-driven mode reads them.
    corvane::app::applyRunSettings(commandLine.ns);
    const int status = commandLine.mode == corvane::app::Mode::ConfigurationDriven
                           ? corvane::app::runConfigurationMode(commandLine.ns, words)
                           : corvane::app::runSingleVpcFlow(*commandLine.args);
    throw corvane::ProcessExit{status};
  });
}
