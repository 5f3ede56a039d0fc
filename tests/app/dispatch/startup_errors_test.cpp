// A configuration the start-up cannot use ends the run with status 1 and one
// "**Error**" line on the standard output, before any log is placed and
// before any handler runs.
#include <gmock/gmock.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "app/dispatch/dispatch_fixture.hpp"
#include "commands/ulvesta.hpp"
#include "core/Globals.hpp"

namespace corvane::app::test {
namespace {

namespace fs = std::filesystem;

TEST_F(DispatchTest, UnusableConfigurationEndsWithStatus1AndTheReason) {
  struct Case {
    const char* name;
    const char* yaml;  // no file when null
    const char* line;
  };
  const Case cases[] = {
      {"missing file", nullptr, "**Error** cannot read run.yaml: No such file or directory\n"},
      {"no id", "log_output_path: out\n", "**Error** The configuration run.yaml has no id\n"},
      {"empty id", "id:\nlog_output_path: out\n", "**Error** The configuration run.yaml has no id\n"},
      {"unknown id", "id: nosuchmode\nlog_output_path: out\n",
       "**Error** No handler for the mode id 'nosuchmode' of run.yaml, expecting one of MODES\n"},
      {"id that is not text", "id: [probemode]\nlog_output_path: out\n",
       "**Error** No handler for the mode id ['probemode'] of run.yaml, expecting one of MODES\n"},
      {"not a mapping", "- id: probemode\n",
       "**Error** run.yaml: the migration configuration must be a mapping, not a list\n"},
      {"no log location", "id: probemode\n",
       "**Error** Cannot place the logs from run.yaml: missing key 'log_output_path'\n"},
      {"multi-account without accounts", "id: fennimar\nterraform: {terraform_output: out}\n",
       "**Error** Cannot place the logs from run.yaml: missing key 'account_info'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshProcess();
    fs::remove("run.yaml");
    if (c.yaml) write("run.yaml", c.yaml);
    EXPECT_EQ(run({"--yaml_file", "run.yaml", "--clear_s3"}), 1);
    // MODES: every registered mode id, the program's own and the probes.
    std::vector<std::string> ids;
    for (const auto& [id, handler] : commands::BaseCaseHandler::map()) ids.push_back(id);
    std::string line = c.line;
    if (const auto at = line.find("MODES"); at != std::string::npos) line.replace(at, 5, core::modeIdsText(ids));
    EXPECT_EQ(out_.str(), line);
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(fs::exists("out/log/corvane.log"));
    EXPECT_EQ(console(), "");
  }
}

TEST_F(DispatchTest, InvalidYamlEndsWithStatus1) {
  write("run.yaml", "id: probemode\nlog_output_path: [out\n");
  EXPECT_EQ(run({"--yaml_file", "run.yaml"}), 1);
  EXPECT_THAT(out_.str(), ::testing::StartsWith("**Error** "));
  EXPECT_THAT(out_.str(), ::testing::HasSubstr("run.yaml"));
  EXPECT_TRUE(calls().empty());
}

// --yaml_file and --gateway_size_table name regular files of at most 4 MiB:
// anything else is refused at once with its reason (a FIFO would block the
// run, /dev/zero be read until memory runs out), before any log or handler.
TEST_F(DispatchTest, InputFileThatIsNoRegularFileWithinTheLimitIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::string reason;
  };
  const Case cases[] = {
      {"a folder", [](const std::string& p) { fs::create_directories(p); }, "it is a folder"},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "it is a FIFO, not a regular file"},
      {"/dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
       "it is a character device, not a regular file"},
      {"larger than 4 MiB",
       [this](const std::string& p) { write(p, std::string(4 << 20, '#') + "\nid: probemode\n"); },
       "it is larger than 4 MiB"},
  };
  for (const char* option : {"--yaml_file", "--gateway_size_table"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(option) + ": " + c.name);
      freshProcess();
      fs::remove_all("input.yaml");
      c.make("input.yaml");
      const std::vector<std::string> words =
          std::string(option) == "--yaml_file"
              ? std::vector<std::string>{"--yaml_file", "input.yaml"}
              : std::vector<std::string>{"--yaml_file", "absent.yaml", option, "input.yaml"};
      EXPECT_EQ(run(words), 1);
      EXPECT_EQ(out_.str(), "**Error** cannot read input.yaml: " + c.reason + "\n");
      EXPECT_TRUE(calls().empty());
      EXPECT_EQ(console(), "");
    }
  }
  fs::remove_all("input.yaml");
}

}  // namespace
}  // namespace corvane::app::test
