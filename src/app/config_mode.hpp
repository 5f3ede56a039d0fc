#pragma once
// The configuration-driven mode of corvane (--yaml_file): start-up steps and
// the dispatch of one operation to the handler registered under the
// configuration's mode id. runConfigurationMode (program_modes.hpp) is this
// mode with the standard output stream.
#include <iosfwd>
#include <string>
#include <vector>

#include "app/cli_options.hpp"

namespace corvane::app {

// The value that stands for a password in the logged command line.
inline constexpr const char* kMaskedPassword = "********";

// "corvane " followed by `words` joined with one blank, each word as given,
// except that the value of a password option ("--controller-password VALUE"
// or "--controller-password=VALUE") is replaced by kMaskedPassword.
std::string loggedCommandLine(const std::vector<std::string>& words);

// Runs the configuration-driven mode, in this order:
//  1. makes the program's handlers, mementos and error-status handler known,
//     copies --dry_run and --cmdcnt into Globals;
//  2. with --gateway_size_table, loads and checks the table and stores it in
//     Globals::GATEWAY_SIZE_TABLE, ascending by throughput;
//  3. loads the configuration named by --yaml_file and checks that its id
//     names a registered handler;
//  4. places the main log (from the first VPC of a multi-account
//     configuration, which --vpcs then narrows in place);
//  5. logs the command line (loggedCommandLine) in a banner;
//  6. calls the handler's clear_s3 when --clear_s3 is given, then exactly one
//     of s3_download, revert, cleanup or execute with the configuration.
// Returns the run's status (0, or 40 once an ERROR record was logged).
// A start-up failure before the logs are placed (unreadable file, invalid
// YAML, a failed table check, no id, an id without a handler, a log location
// that cannot be built) writes "**Error** <reason>" on `out` and throws
// ProcessExit{1}; so does a failed --vpcs narrowing, through the log.
int runConfigurationMode(const ArgfileOptions& ns, const std::vector<std::string>& words,
                         std::ostream& out);

}  // namespace corvane::app
