// Loading and checking the gateway size table.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "core/Globals.hpp"
#include "core/config/expect_raises.hpp"
#include "core/config/temp_dir.hpp"
#include "core/noskelde.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::core {
namespace {

using noskelde::Record;

// What one load did: its result, or the status it ended the process with,
// and what it wrote on standard output.
struct Outcome {
  // Set only when the load returned. After load() returns, exactly one of table and status is set,
  // since any other error is thrown on to the test.
  std::optional<Record> table;
  // The status carried by ProcessExit, when the loader ended that way.
  std::optional<int> status;
  // Filled on both ways of returning, so a test can check that success prints nothing.
  std::string out;
};

// Writes the text to a file in a temporary folder and loads that file, so the YAML reader is
// tested along with the checks. Errors other than ProcessExit pass through to the caller.
Outcome load(const std::string& yaml) {
  TempDir dir;
  const std::string path = dir.write("sizes.yaml", yaml);
  Outcome o;
  // Googletest allows one capture of standard output at a time, so each way out of this function
  // has to end it. A capture left open would break the next test that starts one.
  testing::internal::CaptureStdout();
  try {
    o.table = noskelde::load_from_yaml(path);
  } catch (const ProcessExit& e) {
    // The loader asks for the end of the process by throwing, which lets the test note the status
    // and go on.
    o.status = e.status;
  } catch (...) {
    // Called to end the capture. The text itself is lost with o when the error is thrown on.
    o.out = testing::internal::GetCapturedStdout();
    throw;
  }
  o.out = testing::internal::GetCapturedStdout();
  return o;
}

TEST(GatewaySizeTable, LoadsStripsAndOrdersTheTable) {
  // The id and one instance have blanks around them, and throughputs come as 15e9, a whole number
  // and 1000.0, to show that names are stripped and numbers become floating point.
  const Outcome o = load(R"(id: " gateway_size_table "
gateway_size_table:
  - instance: " c5n.4xlarge "
    throughput: 15e9
  - instance: c5.xlarge
    throughput: 1250000000
  - instance: t3.medium
    throughput: 1000
  - instance: t3.large
    throughput: 1000.0
)");
  // Stops the test here if the load failed, because reading an empty optional below would be
  // undefined.
  ASSERT_TRUE(o.table) << o.out;
  EXPECT_EQ(o.out, "");
  // The loaded record keeps the order of the file, with c5n.4xlarge first. Sorting happens only in
  // toGatewaySizeTable.
  EXPECT_EQ(text::dumpJson(*o.table),
            R"({"id": "gateway_size_table", "gateway_size_table": [)"
            R"({"instance": "c5n.4xlarge", "throughput": 15000000000.0}, )"
            R"({"instance": "c5.xlarge", "throughput": 1250000000.0}, )"
            R"({"instance": "t3.medium", "throughput": 1000.0}, )"
            R"({"instance": "t3.large", "throughput": 1000.0}]})");
  // Ascending by throughput; equal throughputs keep the file order.
  const GatewaySizeTable expected = {
      {"t3.medium", 1000.0}, {"t3.large", 1000.0}, {"c5.xlarge", 1.25e9}, {"c5n.4xlarge", 15e9}};
  // t3.medium and t3.large both have 1000.0 and stay in file order, so the sort has to be stable.
  EXPECT_EQ(noskelde::toGatewaySizeTable(*o.table), expected);
}

const std::string kModeIds =
    "['brisolde', 'ostrelun', 'trulbeck', 'wendlish', 'drommick', 'garbisk', 'peskarin', "
    "'gateway_size_table']";

TEST(GatewaySizeTable, ReportsEveryFailedFieldAndEndsWithStatus1) {
  struct Case {
    const char* name;
    // Written to a file and loaded as it stands.
    std::string yaml;
    // The whole expected report, compared as text, so the order of entries and of their keys
    // counts.
    Record report;
  };
  auto parse = [](const std::string& json) { return Record::parse(json); };
  // loc is the path to the faulty value, with list positions from 0. Faults are gathered over all
  // entries, but a wrong id ends the checks at once. Instance names are compared after stripping,
  // while input shows them as written: " c5.large " in entry 5 repeats entry 0. Entry 0 counts as
  // the first holder of the name even though its own throughput is refused, and entry 7 also
  // points to 0, not to 5.
  const Case cases[] = {
      {"id outside the mode ids: only id is reported", "id: sizes\ncolour: blue\n",
       parse(R"([{"type": "value_error", "loc": ["id"], "msg": "id must be one of )" + kModeIds +
             R"(", "input": "sizes"}])")},
      {"no id", "gateway_size_table: []\n",
       parse(R"([{"type": "missing", "loc": ["id"], "msg": "Field required"}])")},
      {"id not text", "id: 5\n",
       parse(
           R"([{"type": "string_type", "loc": ["id"], "msg": "Input should be a valid string", "input": 5}])")},
      {"undeclared key beside a valid table",
       "id: gateway_size_table\ncolour: blue\ngateway_size_table:\n"
       "  - {instance: t3.medium, throughput: 1}\n",
       parse(
           R"([{"type": "extra_forbidden", "loc": ["colour"], "msg": "Extra inputs are not permitted", "input": "blue"}])")},
      {"table not a list", "id: gateway_size_table\ngateway_size_table: t3.medium\n",
       parse(
           R"([{"type": "list_type", "loc": ["gateway_size_table"], "msg": "Input should be a valid list", "input": "t3.medium"}])")},
      {"faulty entries, all reported",
       "id: gateway_size_table\ngateway_size_table:\n"
       "  - throughput: fast\n"
       "  - t3.medium\n"
       "  - {instance: 5, throughput: 1, size: big}\n"
       "  - {instance: c5.large, throughput: .nan}\n",
       parse(
           R"([{"type": "missing", "loc": ["gateway_size_table", 0, "instance"], "msg": "Field required"}, )"
           R"({"type": "float_type", "loc": ["gateway_size_table", 0, "throughput"], "msg": "Input should be a valid number", "input": "fast"}, )"
           R"({"type": "dict_type", "loc": ["gateway_size_table", 1], "msg": "Input should be a valid mapping", "input": "t3.medium"}, )"
           R"({"type": "string_type", "loc": ["gateway_size_table", 2, "instance"], "msg": "Input should be a valid string", "input": 5}, )"
           R"({"type": "extra_forbidden", "loc": ["gateway_size_table", 2, "size"], "msg": "Extra inputs are not permitted", "input": "big"}, )"
           R"({"type": "finite_number", "loc": ["gateway_size_table", 3, "throughput"], "msg": "Input should be a finite number", "input": "NaN"}])")},
      // Sizing divides by the throughput and looks instances up by name: a
      // throughput must be positive, an instance named, and named once.
      {"throughputs that size nothing, instances without a name or named twice",
       "id: gateway_size_table\ngateway_size_table:\n"
       "  - {instance: c5.large, throughput: 0}\n"
       "  - {instance: c5.xlarge, throughput: -1.5e9}\n"
       "  - {instance: c5.2xlarge, throughput: .inf}\n"
       "  - {instance: c5.4xlarge, throughput: -.Inf, notes: [.nan, {x: -.inf}]}\n"
       "  - {instance: '  ', throughput: 1}\n"
       "  - {instance: ' c5.large ', throughput: 2}\n"
       "  - {instance: t3.medium, throughput: 3}\n"
       "  - {instance: c5.large, throughput: 4}\n",
       parse(
           R"([{"type": "greater_than", "loc": ["gateway_size_table", 0, "throughput"], "msg": "Input should be greater than 0", "input": 0}, )"
           R"({"type": "greater_than", "loc": ["gateway_size_table", 1, "throughput"], "msg": "Input should be greater than 0", "input": -1500000000.0}, )"
           R"({"type": "finite_number", "loc": ["gateway_size_table", 2, "throughput"], "msg": "Input should be a finite number", "input": "Infinity"}, )"
           R"({"type": "finite_number", "loc": ["gateway_size_table", 3, "throughput"], "msg": "Input should be a finite number", "input": "-Infinity"}, )"
           R"({"type": "extra_forbidden", "loc": ["gateway_size_table", 3, "notes"], "msg": "Extra inputs are not permitted", "input": ["NaN", {"x": "-Infinity"}]}, )"
           R"({"type": "string_too_short", "loc": ["gateway_size_table", 4, "instance"], "msg": "String should have at least 1 character", "input": "  "}, )"
           R"({"type": "value_error", "loc": ["gateway_size_table", 5, "instance"], "msg": "instance 'c5.large' is already in entry 0", "input": " c5.large "}, )"
           R"({"type": "value_error", "loc": ["gateway_size_table", 7, "instance"], "msg": "instance 'c5.large' is already in entry 0", "input": "c5.large"}])")},
      // Sizing needs at least one entry: an absent, null or empty table is refused.
      {"table absent", "id: gateway_size_table\n",
       parse(
           R"([{"type": "missing", "loc": ["gateway_size_table"], "msg": "At least one gateway size entry is required"}])")},
      {"table null", "id: gateway_size_table\ngateway_size_table:\n",
       parse(
           R"([{"type": "too_short", "loc": ["gateway_size_table"], "msg": "At least one gateway size entry is required", "input": null}])")},
      {"table empty", "id: gateway_size_table\ngateway_size_table: []\n",
       parse(
           R"([{"type": "too_short", "loc": ["gateway_size_table"], "msg": "At least one gateway size entry is required", "input": []}])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = load(c.yaml);
    // An empty optional is unequal to 1, so a load that did not end the process fails here without
    // a crash.
    EXPECT_EQ(o.status, 1);
    EXPECT_FALSE(o.table);
    // The report goes to standard output with an indent of 2 and one closing line break, and
    // nothing else may be printed.
    EXPECT_EQ(o.out, text::dumpJson(c.report, 2) + "\n");
    // JSON has no NaN or infinity, so such inputs have to be reported as the texts "NaN",
    // "Infinity" and "-Infinity", also when nested as in notes. A bare NaN would fail to parse
    // here.
    EXPECT_EQ(Record::parse(o.out), c.report) << "valid JSON";
  }
}

TEST(GatewaySizeTable, ReportLayoutOnStandardOutput) {
  const Outcome o = load("id: gateway_size_table\n");
  // The expected layout is spelled out as text. The case table above makes its expected text with
  // dumpJson and so would follow a change of layout without failing.
  EXPECT_EQ(o.out, R"([
  {
    "type": "missing",
    "loc": [
      "gateway_size_table"
    ],
    "msg": "At least one gateway size entry is required"
  }
]
)");
}

TEST(GatewaySizeTable, DocumentOfAnotherKindIsAnErrorWithoutReport) {
  std::string out;
  // Captured here and not through load(), which drops the output when an error passes through it.
  testing::internal::CaptureStdout();
  // "peskarin" is a valid mode id but not the one of this table, so the call raises an error
  // instead of printing a report and ending the process. The null table, which would be reported
  // as too_short under the right id, is not mentioned.
  expectRaises<ValueError>(
      [] {
        noskelde::load_from_dict(Record{{"id", "peskarin"}, {"gateway_size_table", nullptr}});
      },
      "YAML id attribute is NOT set to \"gateway_size_table\"");
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
}

TEST(GatewaySizeTable, DocumentsThatAreNoTableAreErrors) {
  // A document that is no mapping has no fields to report on, so it raises an error and does not
  // end with status 1.
  expectRaises<TypeError>([] { load("- id: gateway_size_table\n"); },
                          "the gateway size table must be a mapping, not a list");
  // An empty file is read as no value, which is refused like any other kind that is not a mapping.
  expectRaises<TypeError>([] { load(""); },
                          "the gateway size table must be a mapping, not no value");
  // The reader refuses a second document even when the first is a valid table.
  EXPECT_THROW(load("id: gateway_size_table\ngateway_size_table:\n"
                    "  - {instance: t3.medium, throughput: 1}\n---\nid: x\n"),
               ValueError);
  // The key 1 is a number and not text, which is a TypeError and not an undeclared key in a
  // report. EXPECT_THROW checks the kind only, and would also accept a kind derived from it.
  EXPECT_THROW(load("id: gateway_size_table\n1: one\n"), TypeError);
  // The bracket is not closed, so reading the YAML fails before any check of fields.
  EXPECT_THROW(load("id: [gateway_size_table\n"), ValueError);
}

TEST(GatewaySizeTable, ValidateIdAcceptsModeIdsOnly) {
  // An accepted id is handed back to the caller.
  EXPECT_EQ(noskelde::ModeIdConfig::validate_id("garbisk"), "garbisk");
  // The multi-account id is no mode id. The text raised here is the same as the msg of the
  // value_error entry that a load reports for a wrong id.
  expectRaises<ValueError>([] { noskelde::ModeIdConfig::validate_id("fennimar"); },
                           "id must be one of " + kModeIds);
}

}  // namespace
}  // namespace corvane::core
