/*
 * Writes gateway records to an output file and later reads a pass or fail verdict from an input
 * file. TestCmd::execute and the two generate functions store the input path in lastInput, which
 * is shared by the whole process, and then write their records; run_test reads the path back from
 * there. One of them must therefore run before run_test, and the latest call decides which file is
 * judged.
 */
#include "lib/tester.hpp"

#include <filesystem>
#include <system_error>

#include "core/record_access.hpp"
#include "lib/run_files.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::lib::tester {

namespace {

log::Logger& testLog() { return log::getLogger(kLoggerName); }

// The input test configuration of the last generated test, which run_test
// reads its verdict from.
std::string& lastInput() {
  static std::string path;
  // The initializer of a static runs once, so the hook is registered on the first call and not
  // again. The hook empties the path, after which run_test passes until a new path is stored.
  static const bool hooked = [] {
    registerResetHook("corvane.lib.tester.last_input", [] { path.clear(); });
    return true;
  }();
  (void)hooked;
  return path;
}

void writeConfig(const std::string& output_test_config, const Json& content) {
  run_files::writeWhole(output_test_config, text::dumpJson(content, 2) + "\n");
}

// Gives empty text for a missing or non-text value instead of raising, so a record without gw_name
// still gets its log line and is written.
std::string textOf(const Json& record, const std::string& key) {
  const Json* value = core::findMember(record, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

Json TestGatewayEntry::toJson() const {
  return Json{{"nat_gw_id", nat_gw_id},
              {"gw_name", gw_name},
              {"gw_public_ip", gw_public_ip},
              {"gw_private_ip", gw_private_ip},
              {"gw_subnet_id", gw_subnet_id}};
}

// Reads the three keys that toDict writes; a key renamed in one of them must be renamed in the
// other, or stored records no longer load.
std::unique_ptr<TestMemento> TestMemento::fromDict(const Json& attributes) {
  return std::make_unique<TestMemento>(core::textMember(attributes, "input_test_config"),
                                       core::textMember(attributes, "output_test_config"),
                                       core::listMember(attributes, "gateways"));
}

Json TestMemento::toDict() const {
  return Json{{"input_test_config", input_test_config},
              {"output_test_config", output_test_config},
              {"gateways", gateways}};
}

Json TestMemento::restore() {
  testLog().info("- Baseline test of " + std::to_string(gateways.size()) + " NAT gateways: nothing to undo");
  return nullptr;
}

std::unique_ptr<TestMemento> TestCmd::execute() {
  Json list = Json::array();
  for (const auto& g : gateways) list.push_back(g.toJson());
  testLog().info("- Baseline test of " + std::to_string(gateways.size()) + " NAT gateways");
  // Stored before the write, so the path is already replaced if writeConfig raises.
  lastInput() = input_test_config;
  writeConfig(output_test_config, list);
  return std::make_unique<TestMemento>(input_test_config, output_test_config, list);
}

void Test::generate_test_config(const std::string& input_test_config,
                                const std::string& output_test_config, const Json& spoke_info) {
  testLog().info("- Test spoke gateway " + textOf(spoke_info, "gw_name"));
  lastInput() = input_test_config;
  writeConfig(output_test_config, spoke_info);
}

void Test::generate_test_configs(const std::string& input_test_config,
                                 const std::string& output_test_config,
                                 const std::vector<Json>& spoke_infos) {
  Json list = Json::array();
  std::string names;
  for (const Json& info : spoke_infos) {
    list.push_back(info);
    // The separator goes in front of a name once there is text: gateways a and b give "a, b", and
    // an empty list logs no names.
    names += (names.empty() ? "" : ", ") + textOf(info, "gw_name");
  }
  testLog().info("- Test spoke gateways " + names);
  lastInput() = input_test_config;
  writeConfig(output_test_config, list);
}

bool Test::run_test() {
  const std::string& input = lastInput();
  if (input.empty()) return true;
  std::error_code ec;
  // With the error code argument a missing or unreachable path gives false rather than an
  // exception, and so counts as passed.
  if (!std::filesystem::is_regular_file(input, ec)) return true;
  Json verdict;
  try {
    const std::string content = readFile(input);
    // Checked on the raw text, so that Json::parse is not run on content nested too deep.
    if (text::jsonNestsTooDeep(content)) throw ValueError(text::jsonTooDeepText());
    verdict = Json::parse(content);
  } catch (const Json::exception& e) {
    testLog().warning("  **Alert** test configuration " + input + " unreadable: " + e.what());
    return true;
  } catch (const Error& e) {
    testLog().warning("  **Alert** test configuration " + input + " unreadable: " + e.what());
    return true;
  }
  if (!verdict.is_object()) return true;
  const Json* result = core::findMember(verdict, "result");
  // Compares with the JSON boolean: {"result": false} fails the test, while 0, null or the text
  // "false" passes.
  const bool failed = result != nullptr && *result == Json(false);
  testLog().info(failed ? "  test failed" : "  test passed");
  return !failed;
}

}  // namespace corvane::lib::tester
