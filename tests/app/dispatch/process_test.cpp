// The built corvane program in the configuration-driven mode: start-up
// failures end it with status 1 and one "**Error**" line on the standard
// output, and leave no log behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/cli/run_process.hpp"
#include "commands/mode_registry.hpp"
#include "commands/ulvesta.hpp"
#include "core/Globals.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::app::test {
namespace {

namespace fs = std::filesystem;

const std::string kProgram = CORVANE_BINARY_DIR "/src/app/corvane";

class CorvaneProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so it needs a writable string of its own, and the name
    // it leaves there is the folder.
    std::string tmpl = (fs::temp_directory_path() / "corvane-dispatch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = dir + "/" + name;
    // The temporary stream is closed at the end of the statement, so the program started next
    // reads the full content.
    std::ofstream(path) << content;
    return path;
  }
  std::string dir;
};

// The mode ids the program registers, as its message lists them.
std::string registeredModeIds() {
  // The reset before registering keeps out anything registered earlier in this process; the one
  // after leaves nothing behind for other tests. The started program has its own state and is not
  // touched by either.
  resetProcessState();
  commands::registerAllHandlers();
  std::vector<std::string> ids;
  // The ids are listed in the order of the map, as the expected message needs them.
  for (const auto& [id, handler] : commands::BaseCaseHandler::map()) ids.push_back(id);
  resetProcessState();
  return core::modeIdsText(ids);
}

TEST_F(CorvaneProcessTest, StartUpFailuresEndWithStatus1AndOneLine) {
  const std::string logs = dir + "/logs";
  struct Case {
    const char* name;
    std::string yaml;  // no file when empty
    std::string line;
  };
  // The program runs as a separate process, so the files are named by full path, and that path is
  // also part of the expected messages.
  const std::string path = dir + "/run.yaml";
  const Case cases[] = {
      {"missing file", "", "**Error** cannot read " + path + ": No such file or directory\n"},
      {"no id", "log_output_path: " + logs + "\n", "**Error** The configuration " + path + " has no id\n"},
      {"unknown id", "id: nosuchmode\nlog_output_path: " + logs + "\n",
       "**Error** No handler for the mode id 'nosuchmode' of " + path + ", expecting one of " +
           registeredModeIds() + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the file, so the missing-file case does not depend on its place in
    // the list.
    fs::remove(path);
    if (!c.yaml.empty()) write("run.yaml", c.yaml);
    const auto result = testing::runProcess(
        kProgram, {"--yaml_file", path, "--controller-password", "s3cr3t", "--revert"});
    EXPECT_EQ(result.status, 1);
    // Comparing both streams whole also shows that the password given above is not printed.
    EXPECT_EQ(result.out, c.line);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists(logs));
  }
}

TEST_F(CorvaneProcessTest, GatewaySizeTableIsCheckedFirst) {
  const std::string table = write("sizes.yaml", "id: ostrelun\n");
  // Both files are unusable here. The table's error being the only output shows that it is checked
  // before the configuration is opened.
  const auto result = testing::runProcess(
      kProgram, {"--yaml_file", dir + "/absent.yaml", "--gateway_size_table", table});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "**Error** YAML id attribute is NOT set to \"gateway_size_table\"\n");
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace corvane::app::test
