#pragma once
// The gateway test module that the migration handlers call when a
// configuration enables tests: a baseline test of the NAT gateways before
// any change (TestCmd, whose memento the memento history stores) and a test
// of each spoke gateway a run creates (Test::generate_test_config, then
// Test::run_test).
//
// The module tests nothing of its own. It writes what a test run would need
// to the output test configuration file, and takes the verdict from the
// input test configuration file: a run fails only when that file holds a
// JSON object whose "result" is false. Operators (and our scenarios) steer
// a test through that file. Nothing is written in a dry run.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/memento_base.hpp"

namespace corvane::lib::tester {

using Json = nlohmann::ordered_json;

inline constexpr const char* kLoggerName = "corvane.lib.tester";

// One NAT gateway as the baseline test sees it.
struct TestGatewayEntry {
  std::string nat_gw_id;
  std::string gw_name;  // the NAT gateway id again
  std::string gw_public_ip;
  std::string gw_private_ip;
  std::string gw_subnet_id;
  Json toJson() const;
};

// The baseline test's memento. Restoring it undoes nothing in AWS or at the
// controller (the test changed nothing); it logs one line.
class TestMemento : public core::Memento {
 public:
  static constexpr const char* kClassName = "TestMemento";
  TestMemento(std::string input_test_config, std::string output_test_config, Json gateways)
      : input_test_config(std::move(input_test_config)),
        output_test_config(std::move(output_test_config)), gateways(std::move(gateways)) {}
  static std::unique_ptr<TestMemento> fromDict(const Json& attributes);
  std::string className() const override { return kClassName; }
  Json toDict() const override;
  Json restore() override;
  std::string input_test_config, output_test_config;
  Json gateways;  // list of TestGatewayEntry records
};

class TestCmd {
 public:
  TestCmd(std::string input_test_config, std::string output_test_config,
          std::vector<TestGatewayEntry> gateways)
      : input_test_config(std::move(input_test_config)),
        output_test_config(std::move(output_test_config)), gateways(std::move(gateways)) {}
  // Writes the gateways to the output test configuration file (not in a dry
  // run) and gives the memento.
  std::unique_ptr<TestMemento> execute();
  std::string input_test_config, output_test_config;
  std::vector<TestGatewayEntry> gateways;
};

class Test {
 public:
  Test() = delete;
  // Writes the spoke gateway (a SpokeInfo record) as JSON to
  // output_test_config, atomically; nothing in a dry run.
  static void generate_test_config(const std::string& input_test_config,
                                   const std::string& output_test_config, const Json& spoke_info);
  // The same for several spoke gateways: a JSON list of SpokeInfo records.
  static void generate_test_configs(const std::string& input_test_config,
                                    const std::string& output_test_config,
                                    const std::vector<Json>& spoke_infos);
  // False only when the input test configuration file of the last
  // generate_test_config(s) call holds an object whose "result" is false;
  // true otherwise (no file, no "result", or anything else). A file that is
  // not JSON counts as no verdict (true), after a WARNING line.
  static bool run_test();
};

}  // namespace corvane::lib::tester
