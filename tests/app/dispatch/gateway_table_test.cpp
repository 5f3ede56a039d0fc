// The gateway size table of --gateway_size_table: loaded and checked before
// anything else, stored ascending by throughput for the handlers.
#include <gmock/gmock.h>

#include <filesystem>

#include "app/dispatch/dispatch_fixture.hpp"
#include "core/Globals.hpp"

namespace corvane::app::test {
namespace {

namespace fs = std::filesystem;
using core::Globals;
using core::GatewaySizeTable;

class GatewayTableTest : public DispatchTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because it makes the fresh state in which the file and the hook
    // are then placed.
    DispatchTest::SetUp();
    write("run.yaml", kProbeYaml);
    // Copies the table while the operation runs, which shows what a handler would find there, not
    // just what is left after the run. The hook survives freshProcess, so it serves every run of a
    // test.
    onCall() = [this](const std::string&, const Json&) { seen = Globals::GATEWAY_SIZE_TABLE; };
  }
  GatewaySizeTable seen;
};

TEST_F(GatewayTableTest, StoredAscendingByThroughputEqualOnesInFileOrder) {
  write("sizes.yaml",
        "id: gateway_size_table\n"
        "gateway_size_table:\n"
        "  - {instance: c5.4xlarge, throughput: 30}\n"
        "  - {instance: ' t3.medium ', throughput: 10}\n"
        "  - {instance: c5.xlarge, throughput: 20}\n"
        "  - {instance: t3.large, throughput: 10}\n");
  ASSERT_EQ(run({"--yaml_file", "run.yaml", "--gateway_size_table", "sizes.yaml"}), 0);
  // The file has throughputs 30, 10, 20, 10. After sorting, t3.medium stays before t3.large
  // because it came first in the file, which only a stable sort guarantees. The spaces around
  // t3.medium are gone.
  const GatewaySizeTable expected = {
      {"t3.medium", 10}, {"t3.large", 10}, {"c5.xlarge", 20}, {"c5.4xlarge", 30}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(Globals::GATEWAY_SIZE_TABLE, expected);
}

TEST_F(GatewayTableTest, WithoutTheOptionTheDefaultTableStays) {
  // An empty file name counts as no option at all, not as a file that cannot be read.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--yaml_file", "run.yaml"},
        std::vector<std::string>{"--yaml_file", "run.yaml", "--gateway_size_table", ""}}) {
    freshProcess();
    ASSERT_EQ(run(words), 0);
    EXPECT_EQ(seen, Globals::defaultGatewaySizeTable());
  }
}

TEST_F(GatewayTableTest, TableThatFailsStopsBeforeTheConfigurationIsRead) {
  struct Case {
    const char* name;
    const char* table;  // no file when null
    // Null means that the exact text is not compared, only its "**Error** " start and that it does
    // not name the configuration file.
    const char* line;   // "" when the table's report stands in for it
    const char* report; // the start of what the table's loader prints
  };
  const Case cases[] = {
      {"missing file", nullptr, "**Error** cannot read sizes.yaml: No such file or directory\n", ""},
      {"other mode id", "id: ostrelun\ngateway_size_table: []\n",
       "**Error** YAML id attribute is NOT set to \"gateway_size_table\"\n", ""},
      {"bad throughput", "id: gateway_size_table\ngateway_size_table:\n  - {instance: a, throughput: fast}\n", "",
       "[\n  {\n    \"type\": \"float_type\",\n    \"loc\": [\n      \"gateway_size_table\",\n      0,"},
      {"not YAML", "id: [gateway_size_table\n", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshProcess();
    // Takes away the table of the previous case; removing a file that does not exist is no error
    // here.
    fs::remove("sizes.yaml");
    if (c.table) write("sizes.yaml", c.table);
    // The configuration file is missing too: reading it would be a second error.
    EXPECT_EQ(run({"--yaml_file", "absent.yaml", "--gateway_size_table", "sizes.yaml"}), 1);
    if (c.line) {
      EXPECT_EQ(out_.str(), c.line);
    } else {
      EXPECT_THAT(out_.str(), ::testing::StartsWith("**Error** "));
      EXPECT_EQ(out_.str().find("absent.yaml"), std::string::npos);
    }
    EXPECT_THAT(cout_.str(), ::testing::StartsWith(c.report));
    // Every text starts with "", so the check above proves nothing for an empty report and the
    // output is compared whole.
    if (c.report[0] == '\0') {
      EXPECT_EQ(cout_.str(), "");
    }
    EXPECT_TRUE(calls().empty());
    // The folder would be created along with the main log, so its absence shows that no log was
    // placed.
    EXPECT_FALSE(fs::exists("out"));
    EXPECT_EQ(console(), "");
    // A table that was refused must not be stored even in part.
    EXPECT_EQ(Globals::GATEWAY_SIZE_TABLE, Globals::defaultGatewaySizeTable());
  }
}

}  // namespace
}  // namespace corvane::app::test
