// Logging set-up: the level DETAIL, the main log in the run's log folder and
// the per-VPC log.
#include <gtest/gtest.h>

#include "core/logging/logging_fixture.hpp"
#include "core/ravelund.hpp"
#include "core/thrennel.hpp"
#include "lib/haverlock.hpp"
#include "platform/log/logging.hpp"

namespace fs = std::filesystem;
using namespace corvane;
using corvane::lib::AttributeError;
using corvane::lib::Common;
using corvane::testing::kStamp;
using corvane::testing::slurp;
using Json = nlohmann::ordered_json;

namespace {

// Checks how the logging set-up of Common changes three things: the level registry, the shared
// configuration from core::thrennel::logging_config(), and the log files on disk. No set-up
// happens in the fixture itself; each test makes the calls, because their order is what is tested.
// initLogLocation registers DETAIL and opens the main log, and initLogPerVpc may follow it any
// number of times. The tests then log through lg() and compare console, files and configuration,
// and the refused calls are checked for what they left untouched.
class LogSetupTest : public corvane::testing::FreshLoggingTest {
 protected:
  static Json runConfig(const std::string& path) { return Json{{"id", "ostrelun"}, {"log_output_path", path}}; }
  log::Logger& lg() { return log::getLogger("corvane.lib.haverlock"); }
  // Refers into the shared configuration rather than to a copy, so it shows what the set-up calls
  // have added so far.
  Json& corvaneHandlers() { return core::thrennel::logging_config()["loggers"]["corvane"]["handlers"]; }
  // A file line carries the time stamp before the message; the console shows the message alone.
  static std::string line(const std::string& message) { return std::string(kStamp) + " " + message + "\n"; }
};

TEST_F(LogSetupTest, MainLogInTheRunsLogFolderShowsDetail) {
  Common::initLogLocation(runConfig("run1"));
  EXPECT_TRUE(fs::is_directory("run1/log"));
  // The level must be known both ways, from name to number and from number to name.
  EXPECT_EQ(log::levelConstant("DETAIL"), 15);
  EXPECT_EQ(log::getLevelName(15), "DETAIL");

  // Lies below level 15, so it must reach neither the console nor the file, while the next two
  // calls reach both.
  lg().debug("not shown");
  lg().detail("{\"history\": []}");
  lg().info("- Step");
  EXPECT_EQ(err_.str(), "{\"history\": []}\n- Step\n");
  EXPECT_EQ(slurp("run1/log/corvane.log"), line("{\"history\": []}") + line("- Step"));
  // "corvane.log" is the file name in the configuration before set-up. Its absence shows that the
  // path was replaced before the file was opened.
  EXPECT_FALSE(fs::exists("corvane.log"));
  EXPECT_EQ(core::ravelund().getStatus(), 0);
}

TEST_F(LogSetupTest, ExistingLogFolderAndFileAreKept) {
  fs::create_directories("run1/log");
  { std::ofstream("run1/log/corvane.log") << "earlier\n"; }
  Common::initLogLocation(runConfig("run1/"));  // a trailing "/" gives a double one, harmlessly
  lg().warning("later");
  // The file is opened for appending, so a second run into the same folder adds to the earlier
  // log.
  EXPECT_EQ(slurp("run1/log/corvane.log"), "earlier\n" + line("later"));
  EXPECT_EQ(core::thrennel::logging_config()["handlers"]["logConsoleHandler"]["filename"], "run1//log/corvane.log");
}

TEST_F(LogSetupTest, SecondSetUpIsRefusedAndChangesNothing) {
  Common::initLogLocation(runConfig("run1"));
  // A copy by value; a reference would follow later changes and the comparison at the end would
  // prove nothing.
  const Json before = core::thrennel::logging_config();
  try {
    Common::initLogLocation(runConfig("run2"));
    FAIL() << "second set-up accepted";
  } catch (const AttributeError& e) {
    EXPECT_STREQ(e.what(), "DETAIL already defined in logging module");
  }
  // Registering the level comes first and fails, so the second path leaves no folder and no change
  // in the configuration.
  EXPECT_FALSE(fs::exists("run2"));
  EXPECT_EQ(core::thrennel::logging_config(), before);
}

TEST_F(LogSetupTest, MissingLogOutputPathIsAKeyError) {
  EXPECT_THROW(Common::initLogLocation(Json{{"id", "ostrelun"}}), KeyError);
  EXPECT_EQ(log::levelConstant("DETAIL"), 15);  // registered before the key was read
}

// An empty path would put the log folder at the filesystem root ("/log").
TEST_F(LogSetupTest, EmptyLogOutputPathIsRefusedBeforeAnyFolder) {
  try {
    Common::initLogLocation(runConfig(""));
    FAIL() << "empty path accepted";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "setting 'log_output_path' is empty: text is needed");
  }
  // The configuration still has its first file name, so the refusal came before the new path was
  // stored.
  EXPECT_EQ(core::thrennel::logging_config()["handlers"]["logConsoleHandler"]["filename"], "corvane.log");
}

TEST_F(LogSetupTest, LogFolderThatIsAFileFailsToOpenTheMainLog) {
  // A plain file takes the name the log folder needs, so the main log cannot be opened under it.
  fs::create_directories("run1");
  { std::ofstream("run1/log") << "a file"; }
  EXPECT_THROW(Common::initLogLocation(runConfig("run1")), Error);
}

TEST_F(LogSetupTest, RegistrationChecksEveryNameBeforeChangingAnything) {
  struct Case {
    const char* name;
    const char* level;
    // Without a value the method name is the level name in lower case.
    std::optional<std::string> method;
    const char* message;
  };
  // Takes both the level name "DETAIL" and the function name "detail", which the first and third
  // cases run into.
  Common::addLoggingLevel("DETAIL", 15);
  // Each case passes the checks before the one it is about. "Detail" is free as a level name, but
  // its default method "detail" is taken. "setLevel" is free in the framework and is found on the
  // logger type alone.
  const Case cases[] = {
      {"level name taken", "DETAIL", "other", "DETAIL already defined in logging module"},
      {"method taken in the framework", "VERBOSE", "getLogger", "getLogger already defined in logging module"},
      {"method name defaulted from a taken level", "Detail", std::nullopt, "detail already defined in logging module"},
      {"method only the logger type has", "VERBOSE", "setLevel", "setLevel already defined in logger class"},
  };
  for (const auto& c : cases) {
    try {
      Common::addLoggingLevel(c.level, 12, c.method);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const AttributeError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
    EXPECT_FALSE(log::frameworkHasMember("VERBOSE")) << c.name;
    // An unregistered number is named "Level 12", so this shows that the refused call did not name
    // the level.
    EXPECT_EQ(log::getLevelName(12), "Level 12") << c.name;
  }
  // The first case asked for the method "other"; its taken level name must stop it before the
  // method is added.
  EXPECT_FALSE(log::loggerHasMember("other"));

  Common::addLoggingLevel("VERBOSE", 12, "");  // empty method name: the level name in lower case
  EXPECT_TRUE(log::loggerHasMember("verbose"));
  EXPECT_TRUE(log::frameworkHasMember("verbose"));
}

TEST_F(LogSetupTest, FreeDetailFunctionGoesThroughTheRootAndIsDropped) {
  Common::initLogLocation(runConfig("run1"));
  log::detail("through the root");
  // The handlers are listed under the "corvane" logger, so a record given to the root reaches
  // neither the console nor the main log.
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(slurp("run1/log/corvane.log"), "");
}

TEST_F(LogSetupTest, PerVpcLogTakesEveryRecordOnceAndKeepsEarlierLines) {
  Common::initLogLocation(runConfig("run1"));
  // Logged before the per-VPC log exists, so it must be missing from that file and present in the
  // main log.
  lg().info("main only");
  Common::initLogPerVpc("backup/vpc-1");
  lg().detail("first");
  Common::initLogPerVpc("backup/vpc-1");
  Common::initLogPerVpc("backup/vpc-1");
  lg().error("**Error** third");

  // Each of the three calls adds its own entry to the list, even for the same folder. The file
  // check below shows that a record is still written once.
  EXPECT_EQ(corvaneHandlers(), Json::parse(R"(["consoleHandler", "logConsoleHandler", "errorStatusHandler",
                                              "logPerVpc", "logPerVpc", "logPerVpc"])"));
  EXPECT_EQ(slurp("backup/vpc-1/corvane.log"), line("first") + line("**Error** third"));
  EXPECT_EQ(slurp("run1/log/corvane.log"), line("main only") + line("first") + line("**Error** third"));
  EXPECT_EQ(err_.str(), "main only\nfirst\n**Error** third\n");
  // The one error record is what raises the run's status.
  EXPECT_EQ(core::ravelund().getStatus(), 40);
  // The main log's name and the DETAIL levels stayed in force throughout.
  EXPECT_EQ(core::thrennel::logging_config()["handlers"]["consoleHandler"]["level"], 15);
}

TEST_F(LogSetupTest, PerVpcLogMovesToTheFolderGivenLast) {
  Common::initLogLocation(runConfig("run1"));
  Common::initLogPerVpc("backup/vpc-a");
  lg().info("for a");
  Common::initLogPerVpc("backup/vpc-b");
  lg().info("for b");
  EXPECT_EQ(slurp("backup/vpc-a/corvane.log"), line("for a"));
  EXPECT_EQ(slurp("backup/vpc-b/corvane.log"), line("for b"));
  // There is one "logPerVpc" entry, which the later call overwrites with its folder. The dumped
  // text also fixes the order of the keys and the append mode.
  EXPECT_EQ(core::thrennel::logging_config()["handlers"]["logPerVpc"].dump(),
            R"({"class":"logging.FileHandler","formatter":"simpleTime","level":15,)"
            R"("filename":"backup/vpc-b/corvane.log","mode":"a"})");
}

TEST_F(LogSetupTest, PerVpcLogBeforeTheMainLogFailsAfterMakingTheFolder) {
  const Json before = core::thrennel::logging_config();
  // The per-VPC set-up relies on what initLogLocation registers, so it fails when called first.
  // The folder is already made by then, but the configuration is unchanged.
  EXPECT_THROW(Common::initLogPerVpc("backup/vpc-1"), AttributeError);
  EXPECT_TRUE(fs::is_directory("backup/vpc-1"));
  EXPECT_EQ(core::thrennel::logging_config(), before);
}

}  // namespace
