/*
 * Runs the configuration-driven mode inside the test process and records what reaches the
 * handlers. Two probe handlers are registered under their own mode ids, and each operation they
 * receive goes through one function that stores a Call and then runs the hook of the test. The
 * list of calls and the hook are process-wide, so set-up and tear-down have to empty them between
 * tests. A run parses the words, starts the mode with captured output streams, and turns a
 * ProcessExit into an ordinary status.
 */
#include "app/dispatch/dispatch_fixture.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/cli_options.hpp"
#include "app/config_mode.hpp"
#include "commands/ulvesta.hpp"
#include "core/Globals.hpp"
#include "core/fralvinet.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"
#include "platform/log/logging.hpp"

namespace corvane::app::test {
namespace {

namespace fs = std::filesystem;

// Where the main log of a configuration goes, as the start-up places it.
std::string mainLogOf(const Json& config) {
  // This mode has no log folder at the top level of its configuration; core::fralvinet works out a
  // configuration that has one.
  if (config.value("id", "") == "fennimar") {
    return core::fralvinet(config).getConfig()["log_output_path"].get<std::string>() +
           "/log/corvane.log";
  }
  return config["log_output_path"].get<std::string>() + "/log/corvane.log";
}

void note(const std::string& operation, const Json& config) {
  // The call is stored before the hook runs, so a hook that throws still leaves its operation in
  // the list. Globals and the log file are looked at now because later steps may change them.
  calls().push_back({operation, config, core::Globals::dry_run, core::Globals::cmdcnt,
                     fs::exists(mainLogOf(config))});
  if (onCall()) onCall()(operation, config);
}

template <const char* Module>
struct Probe : commands::BaseCaseHandler {
  static constexpr const char* kModule = Module;
  static constexpr const char* kClassName = "Manager";
  static void execute(const Json& c) { note("execute", c); }
  static void revert(const Json& c) { note("revert", c); }
  static void cleanup(const Json& c) { note("cleanup", c); }
  static void clear_s3(const Json& c) { note("clear_s3", c); }
  static void s3_download(const Json& c) { note("s3_download", c); }
};

// Named arrays are needed since a string literal cannot be a template argument. The last dotted
// part is the mode id under which a configuration finds the handler.
constexpr char kProbeModule[] = "tests.dispatch.probemode";
constexpr char kMultiModule[] = "tests.dispatch.fennimar";

}  // namespace

std::vector<Call>& calls() {
  static std::vector<Call> c;
  return c;
}

std::function<void(const std::string&, const Json&)>& onCall() {
  static std::function<void(const std::string&, const Json&)> f;
  return f;
}

void DispatchTest::SetUp() {
  FreshLoggingTest::SetUp();
  freshProcess();
}

void DispatchTest::TearDown() {
  // The hook may hold references to locals of the test body, which are gone by now.
  onCall() = nullptr;
  calls().clear();
  FreshLoggingTest::TearDown();
}

void DispatchTest::freshProcess() {
  // The reset comes first so that it cannot undo the stream, clock and handlers set up after it.
  // The hook is left alone: a test may set it once and call this for each case.
  resetProcessState();
  log::setErrorStream(&err_);
  setClock(std::make_shared<testing::FixedClock>(testing::fixedLocalTime()));
  commands::BaseCaseHandler::register_handler<Probe<kProbeModule>>();
  commands::BaseCaseHandler::register_handler<Probe<kMultiModule>>();
  calls().clear();
  err_.str("");
  out_.str("");
  cout_.str("");
}

int DispatchTest::run(const std::vector<std::string>& words) {
  // What other modules print on the standard output goes to cout_.
  struct Redirect {
    std::streambuf* old;
    explicit Redirect(std::streambuf* to) : old(std::cout.rdbuf(to)) {}
    // Restoring in the destructor also covers the way out through an exception; std::cout must not
    // keep a buffer that dies with the fixture.
    ~Redirect() { std::cout.rdbuf(old); }
  } redirect(cout_.rdbuf());
  try {
    const CommandLine commandLine = parseCommandLine(words);
    // An ASSERT would not compile here, as it returns without a value from a function that returns
    // int.
    EXPECT_EQ(commandLine.mode, Mode::ConfigurationDriven);
    return runConfigurationMode(commandLine.ns, words, out_);
  } catch (const ProcessExit& e) {
    return e.status;
  }
}

void DispatchTest::write(const std::string& path, const std::string& content) {
  const fs::path p(path);
  // A bare file name has an empty parent path, for which there is no folder to create.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> DispatchTest::operations() const {
  std::vector<std::string> ops;
  for (const auto& c : calls()) ops.push_back(c.operation);
  return ops;
}

std::string banner(const std::string& commandLine) {
  const std::string rule(45, '#');
  return "\n" + rule + "\n\n" + commandLine + "\n\n" + rule + "\n\n";
}

}  // namespace corvane::app::test
