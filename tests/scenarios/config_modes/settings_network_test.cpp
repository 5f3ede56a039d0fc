// Whole runs with no network to reach: AWS, instance metadata and the
// controller all point at a tripwire that counts connections. A setting
// that names no folder, a region too long for a host name, a controller
// address that would change the URL's meaning and a YAML file that is not
// UTF-8 each stop the run with one line naming the key or file before any
// connection is tried. The host names DNS takes are taken and go out to the
// network.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "fakes/loopback.hpp"
#include "scenarios/config_modes/config_modes_support.hpp"

namespace corvane::scenarios {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

class NoNetwork : public ConfigModeScenario {
 protected:
  void SetUp() override {
    ConfigModeScenario::SetUp();
    envOverrides_["AWS_ENDPOINT_URL"] = tripwire_.endpoint();
    envOverrides_["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = tripwire_.endpoint();
  }

  // What the run's working folder holds, but the files every run of a test
  // program gets (its standard input, output and error).
  std::set<std::string> workingFolder() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name != "stdin" && name != "stdout" && name != "stderr") names.insert(name);
    }
    return names;
  }

  fakes::Tripwire tripwire_;
};

// Edits of one setting in its section ("" for the top level).
std::function<void(Json&)> put(const char* section, const char* key, Json value) {
  return [=](Json& c) { (*section ? c[section] : c)[key] = value; };
}
std::function<void(Json&)> terraformOutput(Json value) {
  return [=](Json& c) { c["terraform"]["terraform_output"] = value; };
}

TEST_F(NoNetwork, RefusalsComeBeforeAnyConnection) {
  const ConfigVpc v = seed(natsInOwnAzs(2, {1e6, 2e6}));
  const std::string longRegion(300, 'a');
  struct Row {
    const char* mode;
    const char* name;
    std::function<void(Json&)> edit;
    // The line the run must print; "<yaml>" stands for the file's path,
    // "<line>" for the number of the line that holds "<FF>".
    std::string line;
    // "<FF>" in the written file becomes the byte 0xFF.
    bool rawByte = false;
  };
  const Row rows[] = {
      // Folders: what names no folder is refused, naming the key.
      {"garbisk", "log folder of no value", put("", "log_output_path", nullptr),
       "**Error** Cannot place the logs from <yaml>: setting 'log_output_path' holds no value: text or a number "
       "is needed"},
      {"ostrelun", "log folder as a list", put("", "log_output_path", Json::array({"x"})),
       "**Error** Cannot place the logs from <yaml>: setting 'log_output_path' holds a list: text or a number is "
       "needed"},
      {"trulbeck", "log folder as a mapping", put("", "log_output_path", Json{{"x", 1}}),
       "**Error** Cannot place the logs from <yaml>: setting 'log_output_path' holds a mapping: text or a number "
       "is needed"},
      {"fennimar", "terraform output of no value", terraformOutput(nullptr),
       "**Error** Cannot place the logs from <yaml>: setting 'terraform_output' holds no value: text or a number "
       "is needed"},
      {"fennimar", "terraform output as a list", terraformOutput(Json::array({"x"})),
       "**Error** Cannot place the logs from <yaml>: setting 'terraform_output' holds a list: text or a number "
       "is needed"},
      {"fennimar", "terraform output as a mapping", terraformOutput(Json{{"x", 1}}),
       "**Error** Cannot place the logs from <yaml>: setting 'terraform_output' holds a mapping: text or a "
       "number is needed"},
      // A region is one label of the endpoint's host name.
      {"ostrelun", "region of 300 characters", put("vpc", "region", longRegion),
       "ValueError: setting 'region' is '" + longRegion +
           "': a region name (at most 63 lower-case letters, digits and hyphens) is needed"},
      // The reader would have put U+FFFD in the gateways' names.
      {"ostrelun", "a byte 0xFF in spoke_gw_name", put("vpc", "spoke_gw_name", "gw-<FF>"),
       "**Error** <yaml>, line <line>: not UTF-8 text (byte 0xFF)", true},
      // Only what changes a URL's meaning is refused in a controller address.
      {"trulbeck", "controller address with a bad port", put("controller", "controller_ip", "ctrl.example.com:0"),
       "ValueError: setting 'controller_ip' is 'ctrl.example.com:0': a host name or an IPv4 or [IPv6] address, "
       "with an optional :port, is needed"},
      {"drommick", "controller address with an escape", put("controller", "controller_ip", "ctrl%2eexample.com"),
       "ValueError: setting 'controller_ip' is 'ctrl%2eexample.com': a host name or an IPv4 or [IPv6] address, "
       "with an optional :port, is needed"},
      {"peskarin", "controller address with a backslash", put("controller", "controller_ip", "ctrl\\x.example.com"),
       "ValueError: setting 'controller_ip' is 'ctrl\\x.example.com': a host name or an IPv4 or [IPv6] address, "
       "with an optional :port, is needed"},
      {"ostrelun", "controller address with a blank", put("controller", "controller_ip", "ctrl example.com"),
       "ValueError: setting 'controller_ip' is 'ctrl example.com': a host name or an IPv4 or [IPv6] address, "
       "with an optional :port, is needed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.mode) + ": " + row.name);
    const bool multiAccount = std::string(row.mode) == "fennimar";
    Json config = multiAccount ? accountsConfig({v}) : vpcConfig(row.mode, v);
    if (multiAccount)
      config["tessaro"]["controller_ip"] = tripwire_.address();
    else
      config["controller"]["controller_ip"] = tripwire_.address();
    row.edit(config);
    const std::string yaml = writeConfig(config);
    std::string line = row.line;
    replaceAll(line, "<yaml>", yaml);
    if (row.rawByte) {
      std::string text = readText(yaml);
      const auto at = text.find("<FF>");
      ASSERT_NE(at, std::string::npos);
      replaceAll(line, "<line>", std::to_string(1 + std::count(text.begin(), text.begin() + at, '\n')));
      text.replace(at, 4, "\xff");
      std::ofstream(yaml, std::ios::binary | std::ios::trunc) << text;
    }
    fs::remove_all(outDir() + "/log");
    const std::set<std::string> before = workingFolder();

    const RunResult run = runConfig(yaml);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_THAT(textLines(run.out + run.err), Contains(line)) << run.out << run.err;
    EXPECT_EQ(tripwire_.connections(), 0) << "a connection was tried before the refusal";
    EXPECT_EQ(workingFolder(), before) << "a folder was made (\"None\", \"['x']\", ...)";
    if (line.find("Cannot place the logs") != std::string::npos) {
      EXPECT_FALSE(fs::exists(outDir() + "/log")) << "no log is placed";
    }
  }
}

// The same for the command lines of the single-VPC flow and rollback: a
// region too long for a host name ends the parse with status 2.
TEST_F(NoNetwork, ALongRegionOnTheCommandLineIsRefusedBeforeAnyConnection) {
  const std::string longRegion(64, 'a');
  for (const std::string& prog : {program(), rollbackProgram()}) {
    SCOPED_TRACE(prog);
    const RunResult run = waitProgram(startProgram(
        prog,
        {"--controller-ip", tripwire_.address(), "--controller-user", "admin", "--controller-password", "p",
         "--profile", "scenario", "--region", longRegion, "--vpc", "vpc-1", "--backupdir", dir_ + "/backups"},
        ""));
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("error: argument --region: not a region name (at most 63 lower-case letters, "
                                   "digits and hyphens): '" + longRegion + "'\n"));
    EXPECT_EQ(tripwire_.connections(), 0);
  }
}

// Host names that DNS and the HTTP library take are taken: a trailing dot,
// "_". The run gets past its settings and goes out to the network with
// them: "my_ctrl.localhost" reaches the tripwire (the HTTP library resolves
// names under "localhost" itself), "ctrl.example.com." goes to the resolver,
// which has no answer on a machine without network.
TEST_F(NoNetwork, HostNamesDnsTakesReachTheNetwork) {
  const ConfigVpc v = seed(natsInOwnAzs(2, {1e6, 2e6}));
  // AWS is moto here: the controller login is the first request to leave.
  envOverrides_.erase("AWS_ENDPOINT_URL");
  envOverrides_.erase("AWS_EC2_METADATA_SERVICE_ENDPOINT");
  const std::string underscore = "my_ctrl.localhost:" + std::to_string(tripwire_.port());
  {
    SCOPED_TRACE("controller_ip with '_'");
    Json config = vpcConfig("ostrelun", v);
    config["controller"]["controller_ip"] = underscore;
    const RunResult run = runConfig(writeConfig(config));
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("setting 'controller_ip'")));
    EXPECT_THAT(run.out + run.err, HasSubstr("https://" + underscore + "/"));
    EXPECT_GE(tripwire_.connections(), 1) << run.out << run.err;
  }
  {
    SCOPED_TRACE("controller_ip with a trailing dot");
    Json config = vpcConfig("ostrelun", v);
    config["controller"]["controller_ip"] = "ctrl.example.com.";
    const RunResult run = runConfig(writeConfig(config));
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("setting 'controller_ip'")));
    EXPECT_THAT(run.out + run.err, HasSubstr("https://ctrl.example.com./"));
  }
  for (const std::string& address : {underscore, std::string("ctrl.example.com.")}) {
    SCOPED_TRACE("corvane --controller-ip " + address);
    const int before = tripwire_.connections();
    const RunResult run = waitProgram(startProgram(
        program(),
        {"--controller-ip", address, "--controller-user", "admin", "--controller-password", "p", "--profile",
         "scenario", "--region", kMainRegion, "--vpc", v.vpcId, "--backupdir", dir_ + "/backups"},
        ""));
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("https://" + address + "/v1/api"));
    if (address == underscore) { EXPECT_GT(tripwire_.connections(), before); }
  }
}

}  // namespace
}  // namespace corvane::scenarios
