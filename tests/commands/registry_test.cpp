/*
 * Exercises the registry of handler classes and the logging wrapper around their operations, using
 * small handlers that do nothing but note their calls in one shared list. A test registers handler
 * classes, looks one up by the last part of its module name and calls an operation with a
 * configuration. It then checks the call list, the per-VPC log file, the captured log records and
 * an in-memory S3 store. Registration has to come before lookup, and the fixture resets process
 * state so that each test starts with an empty registry.
 */
#include <gtest/gtest.h>

#include <regex>

#include "commands/ulvesta.hpp"
#include "fakes/s3mem/mem_s3_client.hpp"
#include "lib/haverlock.hpp"
#include "platform/base/process_state.hpp"
#include "support.hpp"

namespace corvane::commands::test {
namespace {

using V = std::vector<std::string>;

// Handler operations are static and have no instance to record into, so they share this
// function-local list. It outlives a single test, which is why SetUp clears it.
std::vector<std::string>& trail() {
  static std::vector<std::string> calls;
  return calls;
}

// execute and revert go through with_logging and so write a banner, while cleanup only notes its
// call. Tests can therefore tell the effect of the wrapper from that of the operation.
struct Manager : BaseCaseHandler {
  static constexpr const char* kModule = "corvane.commands.testmode";
  static constexpr const char* kClassName = "Manager";
  static void execute(const Json& config) {
    with_logging<Manager>("execute", config, [&] {
      trail().push_back("execute");
      // Logged under the handler's own module name from inside the wrapped body, so the line must
      // land in the per-VPC log after the banner.
      log::getLogger("corvane.commands.testmode").info("- step of the handler");
    });
  }
  static void revert(const Json& config) {
    with_logging<Manager>("revert", config, [&] {
      trail().push_back("revert");
      // Thrown after the call is noted, so a test can see both that the body ran and that the
      // error passed through the wrapper.
      throw Error("revert failed");
    });
  }
  static void cleanup(const Json&) { trail().push_back("cleanup"); }
};

// A second handler class of the same module: the one entered last wins.
struct LaterManager : BaseCaseHandler {
  static constexpr const char* kModule = "corvane.commands.testmode";
  static constexpr const char* kClassName = "LaterManager";
  static void execute(const Json&) { trail().push_back("later"); }
};

// Derived from a handler of another module, defined in its own module, with
// its own download.
struct DerivedManager : Manager {
  // Only the module is redefined. The class name, execute, revert and cleanup are inherited from
  // Manager, so this entry has its own key but still runs Manager's cleanup.
  static constexpr const char* kModule = "corvane.commands.derivedmode";
  static void s3_download(const Json&) { trail().push_back("own download"); }
};

// Its module name has no dot, so the whole name serves as the lookup key. It defines no operations
// of its own.
struct DotlessManager : BaseCaseHandler {
  static constexpr const char* kModule = "dotless";
  static constexpr const char* kClassName = "Manager";
};

class RegistryTest : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    trail().clear();
    // The start-up's log set-up: main log and the level DETAIL.
    logs.stop();
    // The capture is stopped around the reset and the log set-up, then started again, so it works
    // on the logging state the test will use.
    resetProcessState();
    lib::Common::initLogLocation(Json{{"log_output_path", dir + "/run"}});
    logs.start();
    s3 = std::make_shared<fakes::MemS3Client>();
    s3->createBucket("backups");
    BaseCaseHandler::setS3ClientSource([this](const Json& config) {
      // Each request for a client is recorded with its configuration, so an empty list proves that
      // S3 was not asked for. The lambda holds this fixture's address and must not be called once
      // the test is over.
      seenConfigs.push_back(config);
      return s3;
    });
  }

  // The id defaults to a name that no handler here is registered under. Operations accept it all
  // the same, whereas "nomode" is refused.
  Json config(const std::string& id = "ostrelun") const {
    return Json{{"id", id},
                {"log_output_path", dir + "/run"},
                {"vpc",
                 {{"vpc_id", "vpc-1"},
                  {"aws_account_id", "123456789012"},
                  {"aws_account_name", "acct"},
                  {"role_name", "migration"},
                  {"region", "eu-west-1"}}},
                {"controller", {{"controller_ip", "10.1.1.1"}}},
                {"backup",
                 {{"backup_folder", dir + "/backups"},
                  {"s3_bucket", "backups"},
                  {"natgw_backup_dir", "natgw"}}},
                {"test", Json::object()}};
  }
  std::string vpcFolder() const { return dir + "/backups/natgw/123456789012/vpc-1"; }

  // The per-VPC log's lines without their time stamps.
  V perVpcLog() const {
    V out;
    std::istringstream in(slurp(vpcFolder() + "/corvane.log"));
    // Strips a leading stamp such as "2024-01-02 03:04:05,678 ", leaving "- step of the handler".
    // A line without a stamp passes through unchanged.
    const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} )");
    for (std::string line; std::getline(in, line);) out.push_back(std::regex_replace(line, stamp, ""));
    return out;
  }

  std::shared_ptr<fakes::MemS3Client> s3;
  std::vector<Json> seenConfigs;
};

TEST_F(RegistryTest, HandlersAreFoundByTheShortNameOfTheirModule) {
  EXPECT_TRUE(BaseCaseHandler::map().empty());
  BaseCaseHandler::register_handler<Manager>();
  BaseCaseHandler::register_handler<DotlessManager>();
  BaseCaseHandler::register_handler<DerivedManager>();
  EXPECT_EQ(BaseCaseHandler::map().size(), 3u);

  const auto& h = BaseCaseHandler::get("testmode");
  EXPECT_EQ(h.module, "corvane.commands.testmode");
  EXPECT_EQ(h.className, "Manager");
  h.cleanup(config());
  EXPECT_EQ(BaseCaseHandler::get("dotless").module, "dotless");
  EXPECT_FALSE(BaseCaseHandler::get("dotless").execute) << "an operation it does not define";
  EXPECT_THROW(BaseCaseHandler::get("ostrelun"), KeyError);

  BaseCaseHandler::get("derivedmode").s3_download(config());
  BaseCaseHandler::get("derivedmode").cleanup(config());
  // The first cleanup came from testmode; the second is the one derivedmode inherits, called after
  // its own download.
  EXPECT_EQ(trail(), (V{"cleanup", "own download", "cleanup"}));

  BaseCaseHandler::register_handler<LaterManager>();
  BaseCaseHandler::get("testmode").execute(config());
  EXPECT_EQ(trail().back(), "later");
  // LaterManager has the same key as Manager, so it replaces that entry and the count stays at
  // three.
  EXPECT_EQ(BaseCaseHandler::map().size(), 3u);
}

TEST_F(RegistryTest, LoggedOperationWritesTheBannerFirstInThePerVpcLog) {
  BaseCaseHandler::register_handler<Manager>();
  BaseCaseHandler::get("testmode").execute(config());
  EXPECT_EQ(trail(), V{"execute"});
  const std::string rule(45, '-');
  EXPECT_EQ(perVpcLog(), (V{"", rule, "", "corvane.commands.testmode.Manager.execute", "", rule, "",
                            "- step of the handler"}));
}

TEST_F(RegistryTest, FailingOperationLeavesTheLogOpenAndTheBannerWritten) {
  BaseCaseHandler::register_handler<Manager>();
  EXPECT_THROW(BaseCaseHandler::get("testmode").revert(config()), Error);
  EXPECT_EQ(trail(), V{"revert"});
  // The banner is seven lines with the operation's name in the fourth, hence index 3.
  EXPECT_EQ(perVpcLog().at(3), "corvane.commands.testmode.Manager.revert");
  log::getLogger("corvane.commands.testmode").info("- later line");
  // The exception must not close the per-VPC log: a line logged after it still reaches the same
  // file.
  EXPECT_EQ(perVpcLog().back(), "- later line");
}

TEST_F(RegistryTest, RefusedConfigurationStopsBeforeTheLogAndTheOperation) {
  EXPECT_THROW(Manager::execute(config("nomode")), Error);
  EXPECT_TRUE(trail().empty());
  // A missing folder shows that the configuration was refused before the per-VPC log was opened,
  // since opening it creates the folder.
  EXPECT_FALSE(fs::exists(vpcFolder()));
}

TEST_F(RegistryTest, WrappedOperationResultComesBackUnchanged) {
  const int got = with_logging<Manager>("size", config(), [] { return 42; });
  EXPECT_EQ(got, 42);
  auto op = logged<Manager>("cleanup", [](const Json&) { trail().push_back("wrapped"); });
  op(config());
  EXPECT_EQ(trail(), V{"wrapped"});
  // Two wrapped calls wrote two banners to one file and neither body logged anything. The second
  // name is therefore at 7 + 3 = 10, which also shows that the second call appends.
  EXPECT_EQ(perVpcLog().at(3 + 7), "corvane.commands.testmode.Manager.cleanup");
}

TEST_F(RegistryTest, ClearS3EmptiesOnlyTheVpcFolderOfTheMirror) {
  const std::string pre = "natgw/123456789012/vpc-1/";
  s3->put("backups", pre + "history.json", "h");
  s3->put("backups", pre + "rt/a/rtb-1.txt", "r");
  // "vpc-10" begins with "vpc-1", so a prefix match without the closing slash would delete this
  // object too.
  s3->put("backups", "natgw/123456789012/vpc-10/history.json", "sibling");
  BaseCaseHandler::register_handler<Manager>();
  BaseCaseHandler::get("testmode").clear_s3(config());
  EXPECT_EQ(s3->keys("backups"), V{"natgw/123456789012/vpc-10/history.json"});
  EXPECT_EQ(logs.messages("corvane.commands.ulvesta"),
            V{"- Clear S3 backups/natgw/123456789012/vpc-1"});
  EXPECT_EQ(logs.messages("corvane.lib.s3"),
            (V{"  " + pre + "history.json", "  " + pre + "rt/a/rtb-1.txt"}));
  // The client source is asked exactly once, with the caller's configuration unchanged.
  EXPECT_EQ(seenConfigs, std::vector<Json>{config()});
}

TEST_F(RegistryTest, S3DownloadFillsTheVpcFolderAndLogsNothingOfItsOwn) {
  s3->put("backups", "natgw/123456789012/vpc-1/memento.json", "[]\n");
  BaseCaseHandler::s3_download(config());
  EXPECT_EQ(slurp(vpcFolder() + "/memento.json"), "[]\n");
  EXPECT_TRUE(logs.messages("corvane.commands.ulvesta").empty());
  // Index 3 is again the name line of a banner, here the one logged by the download command
  // itself.
  EXPECT_EQ(logs.messages("corvane.lib.haverlock").at(3), "S3BackupCmdV2");
}

TEST_F(RegistryTest, RefusedConfigurationStopsClearS3BeforeItsLine) {
  EXPECT_THROW(BaseCaseHandler::clear_s3(config("nomode")), Error);
  EXPECT_TRUE(logs.records().empty());
  // No client was requested, so the refusal came before any access to S3.
  EXPECT_TRUE(seenConfigs.empty());
}

}  // namespace
}  // namespace corvane::commands::test
