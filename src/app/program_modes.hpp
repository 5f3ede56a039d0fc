#pragma once
// The two ways a corvane run goes after its command line is read.
#include <string>
#include <vector>

#include "app/cli_options.hpp"

namespace corvane::app {

// The configuration-driven mode: loads the YAML configuration named by
// --yaml_file and dispatches it to the mode handler registered under its id.
// `words` are the command-line words after the program name (logged with any
// password masked). Returns the process's exit status (0, or 40 after an
// ERROR record); a fatal stop throws ProcessExit{1}.
int runConfigurationMode(const ArgfileOptions& ns, const std::vector<std::string>& words);

// The single-VPC flow driven by the full option table. Returns the exit
// status; stops throw ProcessExit.
int runSingleVpcFlow(const FullOptions& args);

}  // namespace corvane::app
