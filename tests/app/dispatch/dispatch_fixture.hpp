#pragma once
// A fresh process for each configuration-driven run: a scratch working
// folder, the console log captured, and two stand-in handlers that note every
// operation they are given: "probemode" (a per-VPC mode id) and "fennimar"
// (the multi-account mode id).
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/logging/logging_fixture.hpp"

namespace corvane::app::test {

using Json = nlohmann::ordered_json;

// What a stand-in handler saw when one of its operations was called.
struct Call {
  std::string operation;
  Json config;            // the configuration as given
  bool dryRun;            // Globals at the time of the call
  int cmdcnt;
  bool mainLogPlaced;     // "<log folder>/log/corvane.log" existed
};

std::vector<Call>& calls();
// Run inside every stand-in operation after the call is noted.
std::function<void(const std::string& operation, const Json& config)>& onCall();

class DispatchTest : public testing::FreshLoggingTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts over as a new process would: state reset, stand-ins registered,
  // nothing noted, console capture emptied.
  void freshProcess();
  // Parses `words` as corvane does and runs the configuration-driven mode;
  // the status it returns or ends the process with.
  int run(const std::vector<std::string>& words);

  void write(const std::string& path, const std::string& content);
  std::vector<std::string> operations() const;
  std::string console() const { return err_.str(); }

  std::ostringstream out_;   // the mode's standard output
  std::ostringstream cout_;  // std::cout during run()
};

// A per-VPC configuration of the stand-in mode, logs under "out".
inline constexpr const char* kProbeYaml =
    "id: probemode\n"
    "log_output_path: out\n"
    "vpc:\n"
    "  vpc_id: vpc-0a1\n";

// The banner of the command line as the console shows it.
std::string banner(const std::string& commandLine);

}  // namespace corvane::app::test
